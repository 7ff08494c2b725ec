#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree, runs every test, then runs each fuzzer for a bounded number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for fuzzer in build/fuzz/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "Fuzzing $name"
  "$fuzzer" -runs=20000 -max_len=4096 -rss_limit_mb=2048 "$work" "${seeds[@]}" >"$work.log" 2>&1 || { tail -n 40 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
echo "All tests and fuzz runs passed."
