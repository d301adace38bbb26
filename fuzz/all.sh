#!/usr/bin/env bash
# Builds the fuzzers and runs every one for SECONDS (default 60), two at a time (one per core), each from
# its committed seeds: fuzz/all.sh [SECONDS]. Prints each one's figures; ends non-zero when any found a
# crash (its input is left in build/fuzz/crashes/).
set -uo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
names=(request json manifest service_body ranges der)
fuzz/run.sh build || exit 1
mkdir -p build/fuzz/logs
failed=()
run() {
  if fuzz/run.sh "$1" "$seconds" >"build/fuzz/logs/$1.log" 2>&1; then
    echo "fuzz $1: ok, $(grep -E '^#[0-9]+[[:space:]]+DONE' "build/fuzz/logs/$1.log" | tail -1)"
  else
    echo "fuzz $1: FAILED" >&2
    grep -E -A30 'ERROR|property failed|runtime error' "build/fuzz/logs/$1.log" | head -60 >&2
    return 1
  fi
}
for ((i = 0; i < ${#names[@]}; i += 2)); do
  pids=()
  for n in "${names[@]:i:2}"; do
    run "$n" &
    pids+=("$!:$n")
  done
  for p in "${pids[@]}"; do
    wait "${p%%:*}" || failed+=("${p#*:}")
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
