#include "common/chunking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/chunk_list.h"
#include "common/sha256.h"
#include "testing/chunk_data.h"

namespace tavu::chunking {
namespace {

// The known-answer data: bytes, not text.
std::vector<uint8_t> pseudoRandom(size_t size, uint64_t seed) { return testing::pseudoRandom<std::vector<uint8_t>>(size, seed); }

// The cutting rule exactly as documented, one byte at a time: the reference the fast cutter must match.
std::vector<size_t> referenceCuts(const ChunkParams& p, const std::vector<uint8_t>& data) {
  std::vector<size_t> lengths;
  size_t start = 0;
  while (start < data.size()) {
    uint64_t fp = 0;
    size_t length = 0;
    for (;;) {
      if (start + length == data.size()) break;
      if (length < p.minSize) {
        length++;
        continue;
      }
      fp = (fp << 1) + kGear[data[start + length]];
      length++;
      uint64_t mask = length <= p.avgSize ? p.maskS : p.maskL;
      if ((fp & mask) == 0 || length == p.maxSize) break;
    }
    lengths.push_back(length);
    start += length;
  }
  return lengths;
}

std::vector<size_t> lengthsOf(const std::vector<Chunk>& chunks) {
  std::vector<size_t> out;
  for (const auto& c : chunks) out.push_back(c.size);
  return out;
}

// The file cut by a Chunker fed in pieces of the given sizes (repeated).
std::vector<Chunk> cutInPieces(const ChunkParams& p, const std::vector<uint8_t>& data, std::vector<size_t> pieces) {
  Chunker chunker(p);
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t n = std::min(pieces[k++ % pieces.size()], data.size() - at);
    chunker.update(data.data() + at, n);
    at += n;
  }
  chunker.finish();
  return chunker.takeChunks();
}

std::vector<Chunk> cut(const ChunkParams& p, const std::vector<uint8_t>& data) {
  return cutInPieces(p, data, {1 << 20});
}

TEST(Chunking, GearTableIsSha256OfEachByte) {
  for (int b = 0; b < 256; b++) {
    unsigned char byte = uint8_t(b);
    std::string hex = sha256Hex(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    EXPECT_EQ(kGear[b], std::stoull(hex.substr(0, 16), nullptr, 16)) << b;
  }
}

TEST(Chunking, RegisteredSetFollowsTheRule) {
  const ChunkParams& p = currentParams();
  EXPECT_EQ(p.id, kParamsId);
  EXPECT_EQ(&p, paramsById(1));
  EXPECT_EQ(paramsById(0), nullptr);
  EXPECT_EQ(paramsById(2), nullptr);
  ChunkParams rule = paramsForAverage(p.avgSize);
  EXPECT_EQ(p.minSize, rule.minSize);
  EXPECT_EQ(p.maxSize, rule.maxSize);
  EXPECT_EQ(p.maskS, rule.maskS);
  EXPECT_EQ(p.maskL, rule.maskL);
  // Set 1 as the README documents it.
  EXPECT_EQ(p.minSize, 16u << 10);
  EXPECT_EQ(p.avgSize, 64u << 10);
  EXPECT_EQ(p.maxSize, 256u << 10);
  EXPECT_EQ(p.maskS, 0x7fffe00000000000ull);  // bits 62..45
  EXPECT_EQ(p.maskL, 0x7ffe000000000000ull);  // bits 62..49
  EXPECT_THROW(paramsForAverage(3000), std::invalid_argument);
}

// The cut points of set 1 on a fixed input, pinned: any change to the gear table, the masks, the sizes
// or the scan changes them, and would make every published list unusable for launchers that cut alike.
TEST(Chunking, KnownAnswer) {
  const auto data = pseudoRandom(4 << 20, 0x5441565543444331ull);  // "TAVUCDC1"
  const auto chunks = cut(currentParams(), data);
  const std::vector<size_t> pinned = {
      70810, 68834, 79290, 109511, 71951, 72219, 68243, 102749, 65568, 72500,
      103225, 65814, 96410, 121703, 82259, 83389, 109499, 76396, 74115, 112443,
      66646, 96813, 27011, 70626, 78323, 77158, 94540, 74008, 108063, 41071,
      77705, 71344, 74925, 67652, 98283, 67961, 36144, 66160, 68962, 97913,
      77496, 27900, 94632, 76737, 45669, 68412, 123914, 80997, 84029, 115838,
      73274, 99913, 57257,
  };
  EXPECT_EQ(lengthsOf(chunks), pinned);
  // The list blob pins every chunk's hash as well.
  EXPECT_EQ(sha256Hex(chunkListBlob(kParamsId, chunks)), "91610c2cab84f757ed2968a65da4846642c94e19c6011a3cfc088961680316af");
}

TEST(Chunking, FastScanMatchesTheRuleByteForByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> zeros(3 << 20, 0);
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < (3u << 20); i++) {
    std::string line = "asset " + std::to_string(i * 7919 % 100003) + " frame " + std::to_string(i) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<uint8_t> mixed = pseudoRandom(5 << 20, 7);
  std::fill(mixed.begin() + (1 << 20), mixed.begin() + (2 << 20), 0xab);
  const Case cases[] = {
      {"random", pseudoRandom(6 << 20, 42)},
      {"zeros", zeros},
      {"text", text},
      {"random with a run", mixed},
      {"shorter than the minimum", pseudoRandom(1000, 3)},
      {"one byte over the minimum", pseudoRandom((16 << 10) + 1, 4)},
      {"empty", {}},
  };
  const ChunkParams sets[] = {currentParams(), paramsForAverage(256 << 10), paramsForAverage(4 << 10)};
  for (const auto& c : cases) {
    for (const auto& p : sets) {
      SCOPED_TRACE(std::string(c.name) + ", average " + std::to_string(p.avgSize));
      const auto reference = referenceCuts(p, c.data);
      EXPECT_EQ(lengthsOf(cut(p, c.data)), reference);
      // Pieces of odd sizes split pairs and cross every region of a chunk.
      EXPECT_EQ(cutInPieces(p, c.data, {1, 3, 4093, 65537, 7}), cut(p, c.data));
      // cutLength gives the first chunk.
      if (!c.data.empty()) { EXPECT_EQ(cutLength(p, c.data.data(), c.data.size()), reference.front()); }
    }
  }
}

TEST(Chunking, ChunksAreWithinTheSizesAndHashTheirBytes) {
  const ChunkParams& p = currentParams();
  const auto data = pseudoRandom(40 << 20, 99);
  const auto chunks = cut(p, data);
  size_t at = 0;
  for (size_t i = 0; i < chunks.size(); i++) {
    const auto& c = chunks[i];
    if (i + 1 < chunks.size()) {
      EXPECT_GT(c.size, p.minSize) << i;
    }
    EXPECT_LE(c.size, p.maxSize) << i;
    std::string bytes(reinterpret_cast<const char*>(data.data() + at), c.size);
    EXPECT_EQ(hexText(c.sha256.data(), 32), sha256Hex(bytes)) << i;
    at += c.size;
  }
  EXPECT_EQ(at, data.size());
  // The average lands near the set's: within a quarter either way over 40 MiB.
  double mean = double(data.size()) / double(chunks.size());
  EXPECT_GT(mean, p.avgSize * 0.75);
  EXPECT_LT(mean, p.avgSize * 1.25);
  // Repeated content gives repeated chunks, cut at the maximum.
  std::vector<uint8_t> zeros(5 * p.maxSize + 10, 0);
  auto z = cut(p, zeros);
  ASSERT_EQ(z.size(), 6u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(z[i], z[0]);
  EXPECT_EQ(z[0].size, p.maxSize);
  EXPECT_EQ(z[5].size, 10u);
}

// Chunks that the old and new versions share, counted by bytes of the new version.
size_t sharedBytes(const std::vector<Chunk>& before, const std::vector<Chunk>& after) {
  auto have = distinctChunks(before);
  size_t shared = 0;
  for (const auto& c : after)
    if (std::binary_search(have.begin(), have.end(), c, [](const Chunk& a, const Chunk& b) {
          int d = std::memcmp(a.sha256.data(), b.sha256.data(), 32);
          return d != 0 ? d < 0 : a.size < b.size;
        }))
      shared += c.size;
  return shared;
}

TEST(Chunking, BoundariesSurviveInsertionsAndRemovals) {
  const ChunkParams& p = currentParams();
  const auto data = pseudoRandom(16 << 20, 5);
  const auto chunks = cut(p, data);
  struct Edit {
    const char* name;
    size_t at, remove, insert;
  };
  const Edit edits[] = {
      {"one byte inserted", 3 << 20, 0, 1},
      {"100 KiB inserted", 5 << 20, 0, 100 << 10},
      {"7 bytes removed", 9 << 20, 7, 0},
      {"300 KiB replaced by 1 KiB", 2 << 20, 300 << 10, 1 << 10},
      {"at the very start", 0, 0, 13},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> changed(data.begin(), data.begin() + e.at);
    auto fresh = pseudoRandom(e.insert, 1000 + e.at);
    changed.insert(changed.end(), fresh.begin(), fresh.end());
    changed.insert(changed.end(), data.begin() + e.at + e.remove, data.end());
    const auto after = cut(p, changed);
    // Chunks before the edit are the same ones; after it, the cuts find the content again within a
    // few chunks. What must be fetched is the edit and at most a few chunks around it.
    size_t before = 0;
    while (before < chunks.size() && before < after.size() && chunks[before] == after[before]) before++;
    size_t offset = 0;
    for (size_t i = 0; i < before; i++) offset += chunks[i].size;
    EXPECT_LE(offset, e.at);
    EXPECT_GT(offset + p.maxSize, e.at);
    size_t differing = changed.size() - sharedBytes(chunks, after);
    EXPECT_LE(differing, e.insert + 4 * size_t(p.maxSize)) << differing;
    // Fixed-size pieces would lose everything after a shift: content-defined ones keep nearly all.
    EXPECT_GT(sharedBytes(chunks, after), changed.size() - e.insert - (2u << 20));
  }
}

}  // namespace
}  // namespace tavu::chunking
