#!/usr/bin/env bash
# Builds and runs the publishing benchmark against the Linux build's core library.
#   bench/publish_bench.sh [publish_bench options]     (build the linux preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/linux
cmake --build "$BUILD" -j2 --target tavu_core >/dev/null
OUT="$BUILD/bench"
mkdir -p "$OUT"
if [ ! -x "$OUT/publish_bench" ] || [ bench/publish_bench.cpp -nt "$OUT/publish_bench" ] ||
   [ "$BUILD/src/libtavu_core.a" -nt "$OUT/publish_bench" ]; then
  c++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Isrc bench/publish_bench.cpp "$BUILD/src/libtavu_core.a" \
    -lcurl -lcrypto -lpthread -o "$OUT/publish_bench"
fi
exec "$OUT/publish_bench" "$@"
