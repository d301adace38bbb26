// Test data for chunking: fixed pseudo-random bytes, and a whole buffer cut with the current parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/chunking.h"

namespace tavu::testing {

// A fixed pseudo-random file: splitmix64 from `seed`, 8 bytes little-endian per step. `Bytes` is
// std::string or std::vector<uint8_t>; both hold the same bytes for the same seed.
template <class Bytes = std::string>
Bytes pseudoRandom(size_t size, uint64_t seed) {
  Bytes out(size, typename Bytes::value_type(0));
  uint64_t x = seed;
  for (size_t i = 0; i < size; i += 8) {
    x += 0x9e3779b97f4a7c15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (size_t b = 0; b < 8 && i + b < size; b++) out[i + b] = typename Bytes::value_type(z >> (8 * b));
  }
  return out;
}

// The chunks of `data`, cut in one piece with the current parameters.
inline std::vector<chunking::Chunk> cutAll(const std::string& data) {
  chunking::Chunker chunker(chunking::currentParams());
  chunker.update(data.data(), data.size());
  chunker.finish();
  return chunker.takeChunks();
}

}  // namespace tavu::testing
