/*
 * Tests the chunk list format in both directions: the exact bytes written, the chunks read back,
 * and each kind of fault the reader can report. The lists are built from made-up chunks, not cut
 * from data, since the reader judges sizes and counts and never what a hash stands for. Bad lists
 * come from wrong sizes, a changed header byte, or a blob cut short or extended. The last test
 * covers sorting and removing duplicates.
 */
#include "common/chunk_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavu::chunking {
namespace {

// The last hash byte follows the size, so chunks with one tag but sizes 5 and 6 get different
// hashes. Sizes that differ by a multiple of 256 would still share one.
Chunk chunk(uint32_t size, uint8_t tag) {
  Chunk c;
  c.size = size;
  c.sha256.fill(tag);
  c.sha256[31] = uint8_t(size);
  return c;
}

// Takes the blob by value, so the same good list can serve many cases.
std::string withHeader(std::string blob, size_t at, char value) {
  blob[at] = value;
  return blob;
}

TEST(ChunkList, WritesTheDocumentedBytes) {
  const std::vector<Chunk> chunks = {chunk(0x12345, 0xaa), chunk(7, 0xbb)};
  const std::string blob = chunkListBlob(kParamsId, chunks);
  ASSERT_EQ(blob.size(), 12u + 2 * 36u);
  // The length is given because the literal holds zero bytes, at which the string would otherwise
  // end.
  EXPECT_EQ(blob.substr(0, 12), std::string("TVCL\x01\x01\x00\x00\x02\x00\x00\x00", 12));
  EXPECT_EQ(blob.substr(12, 4), std::string("\x45\x23\x01\x00", 4));  // size, little-endian
  EXPECT_EQ(blob.substr(16, 32), std::string(reinterpret_cast<const char*>(chunks[0].sha256.data()), 32));
  EXPECT_EQ(blob.substr(48, 4), std::string("\x07\x00\x00\x00", 4));

  std::vector<Chunk> back;
  EXPECT_EQ(readChunkList(blob, 0x12345 + 7, back), ListFault::none);
  EXPECT_EQ(back, chunks);
  // Given a byte at a time, the same.
  std::vector<Chunk> bytewise;
  // Single bytes make the header and both entries span many update() calls, which tests that a
  // partial record is carried over.
  ChunkListReader reader(0x12345 + 7, &bytewise);
  for (char c : blob) reader.update(&c, 1);
  EXPECT_EQ(reader.finish(), ListFault::none);
  EXPECT_EQ(bytewise, chunks);
  ASSERT_NE(reader.params(), nullptr);
  EXPECT_EQ(reader.params()->id, kParamsId);
}

TEST(ChunkList, BadListsAreRefusedWithTheirReason) {
  const ChunkParams& p = currentParams();
  const uint32_t max = p.maxSize;
  const std::string good = chunkListBlob(kParamsId, {chunk(max, 1), chunk(100, 2)});
  const int64_t goodSize = int64_t(max) + 100;
  // The most chunks a file of 10 * minimum bytes may have is 11: twelve is one too many.
  std::vector<Chunk> twelve(12, chunk(p.minSize * 10 / 12, 3));
  // The division rounds down, so the last chunk takes the remainder. With a minimum of 100, twelve
  // chunks of 83 make 996 and the last grows to 87, for a sum of 1000. Only the count is then at
  // fault.
  twelve.back().size += p.minSize * 10 - twelve.size() * twelve[0].size;
  std::vector<Chunk> eleven(10, chunk(p.minSize, 4));
  eleven.push_back(chunk(p.minSize, 5));
  eleven[0].size -= 1;
  eleven.back().size = 1;  // sizes still sum to 10 * minimum: 11 chunks is the limit, not a fault
  std::vector<Chunk> repeated(400, chunk(p.minSize, 6));

  struct Case {
    const char* name;
    std::string blob;
    int64_t fileSize;
    ListFault want;
  };
  // Where a list could break two rules, the reader's order of checks decides the expected reason.
  // The empty file is settled before the header is read, a chunk's size is checked before it is
  // added to the sum, and a missing entry is noticed before the sum is compared.
  const Case cases[] = {
      {"sound", good, goodSize, ListFault::none},
      {"sizes sum to less than the file", good, goodSize + 1, ListFault::sum},
      {"sizes sum to more than the file", good, goodSize - 1, ListFault::sum},
      {"a chunk over the maximum", chunkListBlob(kParamsId, {chunk(max + 1, 1)}), int64_t(max) + 1,
       ListFault::chunkSize},
      {"a chunk of no bytes", chunkListBlob(kParamsId, {chunk(100, 1), chunk(0, 2)}), 100, ListFault::chunkSize},
      {"more chunks than the size allows", chunkListBlob(kParamsId, twelve), int64_t(p.minSize) * 10,
       ListFault::tooMany},
      {"as many chunks as the size allows", chunkListBlob(kParamsId, eleven), int64_t(p.minSize) * 10,
       ListFault::none},
      {"an unknown parameter id", chunkListBlob(0, {chunk(100, 1)}), 100, ListFault::params},
      {"another unknown parameter id", chunkListBlob(200, {chunk(100, 1)}), 100, ListFault::params},
      {"a list for an empty file", chunkListBlob(kParamsId, {}), 0, ListFault::emptyFile},
      {"a list with chunks for an empty file", good, 0, ListFault::emptyFile},
      {"no chunks for a file with bytes", chunkListBlob(kParamsId, {}), 10, ListFault::sum},
      {"the same chunk 400 times", chunkListBlob(kParamsId, repeated), int64_t(p.minSize) * 400, ListFault::none},
      {"wrong magic", withHeader(good, 0, 'X'), goodSize, ListFault::malformed},
      {"another format version", withHeader(good, 4, 2), goodSize, ListFault::malformed},
      {"reserved bytes set", withHeader(good, 7, 1), goodSize, ListFault::malformed},
      {"cut short in the header", good.substr(0, 11), goodSize, ListFault::malformed},
      {"cut short in a chunk", good.substr(0, good.size() - 1), goodSize, ListFault::malformed},
      {"a count above the chunks given", withHeader(good, 8, 3), goodSize, ListFault::malformed},
      {"bytes after the last chunk", good + "x", goodSize, ListFault::malformed},
      {"empty", "", goodSize, ListFault::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with one chunk, so that a failed read which cleared or filled it would show.
    std::vector<Chunk> out = {chunk(1, 9)};
    // The second read runs only if the expectation fails, to put the reason found into the
    // message.
    EXPECT_EQ(readChunkList(c.blob, c.fileSize, out), c.want) << faultText(readChunkList(c.blob, c.fileSize, out));
    if (c.want != ListFault::none) {
      EXPECT_EQ(out.size(), 1u);  // untouched
    }
  }
}

TEST(ChunkList, AHugeCountIsRefusedFromTheHeaderAlone) {
  // A header claiming four billion chunks for a 1 MiB file: refused before any entry is read or room
  // is made for them.
  std::string header = chunkListBlob(kParamsId, {});
  // The count field is bytes 8 to 11, so this claims 4294967295 chunks.
  header[8] = header[9] = header[10] = header[11] = char(0xff);
  std::vector<Chunk> kept;
  ChunkListReader reader(1 << 20, &kept);
  EXPECT_FALSE(reader.update(header.data(), header.size()));
  EXPECT_EQ(reader.fault(), ListFault::tooMany);
  // Capacity and not size, because size would be 0 even if room had been reserved.
  EXPECT_EQ(kept.capacity(), 0u);
}

TEST(ChunkList, DistinctChunksAreSortedAndUnique) {
  std::vector<Chunk> list = {chunk(5, 3), chunk(5, 1), chunk(5, 3), chunk(6, 3), chunk(5, 1)};
  auto d = distinctChunks(list);
  // Two of the five entries are repeats. The chunks of sizes 5 and 6 share a tag but are different
  // chunks, so both stay.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], chunk(5, 1));
  EXPECT_TRUE(d[1] == chunk(5, 3) || d[1] == chunk(6, 3));
  EXPECT_NE(d[1], d[2]);
  std::vector<Chunk> many(100000, chunk(7, 7));
  EXPECT_EQ(distinctChunks(many).size(), 1u);
}

}  // namespace
}  // namespace tavu::chunking
