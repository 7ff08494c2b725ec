#!/usr/bin/env bash
# Converts every old-format file of the test fixtures under a series of address-space limits, from
# the least the converter starts with to the least the conversion needs (or the refusal, for a file
# the upgrade refuses). Each run must end with exit status 0 (written), 1 (not written) or 255 (fatal),
# never by a signal; a run that writes nothing says that memory ran out (or refuses the file as
# without a limit) and leaves nothing in its output directory, neither the file nor a temporary, and
# one that a fatal error ends names the input in its last line.
# Sanitizer builds reserve more address space than any limit leaves: give it a release build.
# Usage: memory_limits.sh <zefconvert> [fixtures directory]
set -uo pipefail
converter=$(realpath "$1")
fixtures=$(realpath "${2:-$(dirname "$0")/../fixtures}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export converter work

# Runs the converter under a limit (KiB) in an empty directory of its own; sets rc, log and dir.
run() {
  local limit=$1
  shift
  dir=$(mktemp -d "$work/run.XXXXXX")
  log=$( (ulimit -v "$limit" && cd "$dir" && exec "$converter" "$@") 2>&1)
  rc=$?
}

# The least limit in [lo, hi] under which the test passes, found by bisection.
least_limit() {
  local lo=$1 hi=$2 test=$3
  shift 3
  while ((lo < hi)); do
    local mid=$(((lo + hi) / 2))
    run "$mid" "$@"
    if "$test"; then hi=$mid; else lo=$((mid + 1)); fi
    rm -rf "$dir"
  done
  echo "$lo"
}

starts() { [ "$rc" -eq 1 ] && [[ $log == *Usage:* ]]; }
# As without a limit: written, or refused with the same last line (a file an upgrade step refuses).
as_unlimited() {
  if [ -z "$refusal" ]; then
    [ "$rc" -eq 0 ]
  else
    [ "$rc" -eq 1 ] && [ "$(tail -n 1 <<<"$log")" = "$refusal" ]
  fi
}

# One run's verdict: nothing when it ended as it must.
verdict() {
  local input=$1 left
  left=$(ls -A "$dir")
  case $rc in
    0) [ "$left" = out.zef ] || echo "wrote '$left'" ;;
    1 | 255)
      [[ $log == *"out of memory"* || $log == *"Cannot allocate memory"* ]] || ([ "$rc" -eq 1 ] && as_unlimited) ||
        echo "no word of memory"
      [ -z "$left" ] || echo "left '$left' behind"
      [ "$rc" -eq 1 ] || [ "$(tail -n 1 <<<"$log")" = "Error! Stopped while converting file: $input" ] ||
        echo "no line naming the input last"
      ;;
    *) echo "exit status $rc" ;;
  esac
}

# One input ("file|input encoding|format") from the least start limit up: a line per bad run.
sweep() {
  local least_start=$1 input encoding format
  IFS='|' read -r input encoding format <<<"$2"
  local args=(-i "$input" -o out.zef -oe binary -of "$format")
  [ -n "$encoding" ] && args+=(-ie "$encoding")
  # What the input gives without a limit: written (no refusal), or the line that refuses it.
  local least_done refusal=
  run unlimited "${args[@]}"
  [ "$rc" -eq 0 ] || refusal=$(tail -n 1 <<<"$log")
  rm -rf "$dir"
  least_done=$(least_limit "$least_start" $((least_start * 8)) as_unlimited "${args[@]}")
  # About 20 limits between the two, and every 8 KiB of the last 64.
  local step=$(((least_done - least_start) / 20)) limit problem runs=0
  ((step > 8)) || step=8
  for ((limit = least_start; limit <= least_done; limit += (least_done - limit > 64 ? step : 8))); do
    run "$limit" "${args[@]}"
    problem=$(verdict "$input")
    [ -z "$problem" ] || printf 'FAILED %s under %s KiB: %s\n%s\n' "$(basename "$input")" "$limit" \
      "$(echo "$problem" | paste -sd ';')" "$(echo "$log" | tail -n 4 | sed 's/^/    /')"
    rm -rf "$dir"
    runs=$((runs + 1))
  done
  echo "$(basename "$input"): $runs runs from $least_start to $least_done KiB"
}
export -f run least_limit starts as_unlimited verdict sweep

least_start=$(least_limit 1024 262144 starts)
inputs=()
for f in "$fixtures"/formats/*.zef; do inputs+=("$f||model"); done
for pair in actbusy.txt:actbusy actbusy_written.txt:actbusy commentary.txt:commentary layer.txt:entitylayer \
            map.kmf:kmf map_written.kmf:kmf material.kmt:kmt material_written.kmt:kmt; do
  inputs+=("$fixtures/kvimport/${pair%%:*}|${pair##*:}|${pair##*:}")
done
report=$(printf '%s\0' "${inputs[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'sweep "$0" "$1"' "$least_start")
echo "$report"
! grep -q '^FAILED' <<<"$report"
