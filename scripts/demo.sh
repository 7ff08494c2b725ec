#!/usr/bin/env bash
# Installs what is missing, builds the release tree and converts the bundled example model and
# animation, in the text and the binary encoding; each run prints the name of the file it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the demo runs: the converter (its modules come with it), the upgrade program and the
# process module that starts it. The test command builds everything.
cmake --build build/release -j "$(nproc)" --target scenepress zefconvert procutils
models=examples/game/models
out=build/demo
mkdir -p "$out"
# Exit status 1 means the file was written.
press() {
  local rc=0
  build/release/bin/scenepress -game examples/game -nop4 -v "$@" || rc=$?
  [ "$rc" -eq 1 ] || { echo "scenepress exited with $rc" >&2; exit 1; }
}
press -i "$models/walker.qsk" -o "$out/walker.zef"
press -binary -i "$models/walker.qsk" -o "$out/walker_binary.zef"
press -a -i "$models/walker_bend.qsk" -o "$out/walker_bend.zef"
press -a -binary -i "$models/walker_bend.qsk" -o "$out/walker_bend_binary.zef"
