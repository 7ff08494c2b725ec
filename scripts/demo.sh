#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the program on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"
build/release/bin/scenepress -game examples/game -h
# The readers and the ZEF writer are not part of the program yet: this run reports that it cannot
# read the file, writes nothing and exits with 0.
build/release/bin/scenepress -game examples/game -i examples/game/models/example.qsk -o build/example.zef
