#!/usr/bin/env bash
# Publishing benchmark: builds bench_publish and runs it (see bench/publish_bench.cpp for what it measures).
#   bench/publish_bench.sh [build folder] [-- publish_bench options]     (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux
if [ $# -gt 0 ] && [ "$1" != "--" ]; then build=$1; shift; fi
[ "${1:-}" = "--" ] && shift
cmake --build "$build" -j2 --target bench_publish >/dev/null
exec "$build/bench/bench_publish" "$@"
