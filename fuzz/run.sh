#!/usr/bin/env bash
# Builds the fuzzers (clang, build/fuzz) and runs one: fuzz/run.sh NAME SECONDS [libFuzzer options...]
# NAME is one of der, json, manifest, ranges, request, service_body. The committed seeds in fuzz/corpus/NAME
# are read; new inputs go to build/fuzz/corpus/NAME, so the committed corpus changes only by hand. A crash
# leaves its input in build/fuzz/crashes/ and ends non-zero.
# "fuzz/run.sh build" only builds.
set -euo pipefail
cd "$(dirname "$0")/.."

name="${1:?usage: fuzz/run.sh NAME SECONDS}"
build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTAVU_FUZZ=ON -DTAVU_TESTS=OFF >/dev/null
fi
if [ "$name" = build ]; then
  exec cmake --build "$build" -j 2 --target fuzzers
fi
seconds="${2:?usage: fuzz/run.sh NAME SECONDS}"
shift 2
cmake --build "$build" -j 2 --target "fuzz_$name"
[ -d "fuzz/corpus/$name" ] || { echo "no seed corpus fuzz/corpus/$name" >&2; exit 2; }
mkdir -p "$build/corpus/$name" "$build/crashes" "$build/tmp"
# Harnesses that need a data folder make it under the temporary folder: this one, emptied first.
rm -rf "$build/tmp/$name"
mkdir -p "$build/tmp/$name"
export TMPDIR="$PWD/$build/tmp/$name"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" "$@" "$build/corpus/$name" "fuzz/corpus/$name"
