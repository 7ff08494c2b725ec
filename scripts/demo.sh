#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the program on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/bin/scenepress ]; then
  build/release/bin/scenepress -game examples/game -i examples/game/models/example.qsk -o build/example.zef
else
  echo "The converter program is not built yet; running the platform smoke tests instead."
  build/release/bin/platform_tests --gtest_brief=1
fi
