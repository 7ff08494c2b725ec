#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree (tests and fuzz targets alike), runs every test,
# then runs each fuzzer for a bounded number of inputs, as many fuzzers at once as there are cores,
# then the demo: the release tree a new user builds first (g++, warnings as errors) and its
# conversions of the bundled examples, and last the conversions of the old-format test fixtures
# under memory limits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
phase_start=$SECONDS
phase_done() {
  echo "$1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
phase_done "Build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
phase_done "Tests"

# One fuzzer; on failure the end of its log is printed and the status is non-zero.
fuzz_one() {
  local fuzzer=$1 name corpus work status=0
  name=$(basename "$fuzzer")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  local seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "Fuzzing $name"
  "$fuzzer" -runs=20000 -max_len=4096 -rss_limit_mb=2048 "$work" "${seeds[@]}" >"$work.log" 2>&1 || status=$?
  # One write, so that the report does not interleave with another fuzzer's lines.
  [ "$status" -eq 0 ] || echo "$(echo "$name failed:"; tail -n 40 "$work.log")"
  rm -rf "$work" "$work.log"
  return "$status"
}
export -f fuzz_one
fuzzers=(build/asan/bin/fuzz_*)
[ -x "${fuzzers[0]}" ] || { echo "No fuzz target was built" >&2; exit 1; }
printf '%s\0' "${fuzzers[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _
phase_done "Fuzzing"
bash scripts/demo.sh
phase_done "Demo"
# The demo's release converter, which runs under address-space limits as the sanitizer one cannot.
bash tests/utils/memory_limits.sh build/release/bin/zefconvert
phase_done "Memory limits"
echo "All tests, fuzz runs, the demo and the memory limits passed."
