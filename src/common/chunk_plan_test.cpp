#include "common/chunk_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/chunk_list.h"
#include "common/chunking.h"
#include "common/sha256.h"
#include "testing/chunk_data.h"

namespace tavu::chunking {
namespace {

using testing::pseudoRandom;
std::vector<Chunk> cut(const std::string& data) { return testing::cutAll(data); }

// A chunk of `size` bytes whose hash is named by `tag` (the planner never reads bytes).
Chunk chunk(uint32_t size, uint16_t tag) {
  Chunk c;
  c.size = size;
  c.sha256.fill(0);
  c.sha256[0] = uint8_t(tag >> 8);
  c.sha256[1] = uint8_t(tag);
  return c;
}

std::string actions(const ChunkPlan& plan) {
  std::string s;
  for (const auto& c : plan.chunks) s += c.action == ChunkAction::copy ? 'c' : c.action == ChunkAction::self ? 's' : 'f';
  return s;
}

TEST(ChunkIndex, KeepsOneEntryPerChunkAtItsFirstPlace) {
  ChunkIndex index;
  index.addFile(3, {chunk(100, 1), chunk(200, 2), chunk(100, 1)});
  index.addFile(1, {chunk(50, 9), chunk(200, 2)});
  EXPECT_FALSE(index.sealed());
  EXPECT_EQ(index.find(chunk(100, 1)), nullptr);  // not sealed yet: nothing is found
  index.seal();
  EXPECT_EQ(index.size(), 3u);
  const ChunkRef* two = index.find(chunk(200, 2));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->source, 1u);  // the lowest source holding it
  EXPECT_EQ(two->offset, 50);
  const ChunkRef* one = index.find(chunk(100, 1));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->source, 3u);
  EXPECT_EQ(one->offset, 0);
  EXPECT_EQ(index.find(chunk(101, 1)), nullptr);  // same hash, other size: another chunk
  EXPECT_EQ(index.find(chunk(100, 7)), nullptr);
}

// Synthetic lists: which chunks are copied, repeated or fetched, and how the fetched runs are joined.
TEST(ChunkPlan, DecidesEachChunkAndJoinsCloseRanges) {
  const uint32_t K = 1024;
  ChunkIndex local;
  // The old file (source 0) holds tags 1..4, another file (source 5) holds tag 20.
  local.addFile(0, {chunk(64 * K, 1), chunk(64 * K, 2), chunk(64 * K, 3), chunk(64 * K, 4)});
  local.addFile(5, {chunk(32 * K, 19), chunk(100 * K, 20)});
  local.seal();

  struct Case {
    const char* name;
    std::vector<Chunk> list;
    int64_t gap;
    std::string actions;
    std::vector<ByteRange> ranges;
    int64_t reused;
  };
  const std::vector<Case> cases = {
      {"the same file", {chunk(64 * K, 1), chunk(64 * K, 2), chunk(64 * K, 3), chunk(64 * K, 4)}, kRangeJoinGap,
       "cccc", {}, 256 * K},
      {"a chunk changed", {chunk(64 * K, 1), chunk(70 * K, 50), chunk(64 * K, 3), chunk(64 * K, 4)}, kRangeJoinGap,
       "cfcc", {{64 * K, 70 * K}}, 192 * K},
      {"from another file", {chunk(100 * K, 20), chunk(64 * K, 2)}, kRangeJoinGap, "cc", {}, 164 * K},
      {"all new", {chunk(64 * K, 51), chunk(64 * K, 52)}, kRangeJoinGap, "ff", {{0, 128 * K}}, 0},
      // Two fetched runs 64 KiB apart are joined (the copy between is fetched too); 65 KiB apart are not.
      {"a gap at the threshold is joined", {chunk(20 * K, 51), chunk(64 * K, 2), chunk(20 * K, 52)}, kRangeJoinGap,
       "fff", {{0, 104 * K}}, 0},
      {"a gap over the threshold is not", {chunk(20 * K, 51), chunk(32 * K, 19), chunk(64 * K, 3), chunk(20 * K, 52)},
       kRangeJoinGap, "fccf", {{0, 20 * K}, {116 * K, 20 * K}}, 96 * K},
      {"no joining", {chunk(20 * K, 51), chunk(64 * K, 2), chunk(20 * K, 52)}, 0, "fcf",
       {{0, 20 * K}, {84 * K, 20 * K}}, 64 * K},
      // A chunk the new file repeats is copied from its first place; the first is fetched once.
      {"repeats in the new file", {chunk(64 * K, 51), chunk(64 * K, 1), chunk(64 * K, 1), chunk(200 * K, 40),
       chunk(200 * K, 40), chunk(200 * K, 40), chunk(64 * K, 51)}, kRangeJoinGap, "fccfsss",
       {{0, 64 * K}, {192 * K, 200 * K}}, 592 * K},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkPlan plan = planChunks(c.list, local, c.gap);
    EXPECT_EQ(actions(plan), c.actions);
    EXPECT_EQ(plan.ranges, c.ranges);
    int64_t total = 0, inRanges = 0;
    for (const auto& ch : c.list) total += ch.size;
    for (const auto& r : plan.ranges) inRanges += r.length;
    EXPECT_EQ(plan.reusedBytes, c.reused);
    EXPECT_EQ(plan.fetchBytes, inRanges);
    EXPECT_EQ(plan.fetchBytes + plan.reusedBytes, total);
    // The ranges are exactly the runs of fetched chunks.
    EXPECT_EQ(fetchRuns(c.list, plan.chunks), plan.ranges);
  }
}

TEST(ChunkPlan, CopiesPointAtTheChunksBytes) {
  const uint32_t K = 1024;
  ChunkIndex local;
  local.addFile(0, {chunk(64 * K, 1), chunk(64 * K, 2)});
  local.addFile(1, {chunk(30 * K, 7), chunk(100 * K, 3)});
  local.seal();
  const ChunkPlan plan = planChunks({chunk(100 * K, 3), chunk(64 * K, 2), chunk(100 * K, 3)}, local, 0);
  ASSERT_EQ(actions(plan), "ccc");
  EXPECT_EQ(plan.chunks[0].source, 1u);
  EXPECT_EQ(plan.chunks[0].from, 30 * K);
  EXPECT_EQ(plan.chunks[1].source, 0u);
  EXPECT_EQ(plan.chunks[1].from, 64 * K);
  EXPECT_EQ(plan.chunks[2].source, 1u);  // a local chunk is copied from the disk, not from the new file
}

// With the real cutting rule: an insertion into a file, or the same assets in another file, cost only
// the chunks around the change.
TEST(ChunkPlan, RealFilesFetchOnlyAroundTheChange) {
  const std::string old = pseudoRandom(3 << 20, 7);
  std::string inserted = old;
  inserted.insert(1500000, pseudoRandom(1000, 8));
  std::string removed = old;
  removed.erase(700000, 5000);
  const std::string other = pseudoRandom(1 << 20, 9) + old.substr(1 << 20, 1 << 20);

  ChunkIndex local;
  local.addFile(0, cut(old));
  local.seal();
  for (const std::string* changed : {&inserted, &removed}) {
    const ChunkPlan plan = planChunks(cut(*changed), local);
    EXPECT_GT(plan.fetchBytes, 0);
    // One change: one range of at most the chunks around it (maximum chunk 256 KiB, joined neighbours).
    EXPECT_EQ(plan.ranges.size(), 1u);
    EXPECT_LT(plan.fetchBytes, 600 * 1024);
    EXPECT_EQ(plan.fetchBytes + plan.reusedBytes, int64_t(changed->size()));
  }
  // The old file found in another: its second MiB, minus the chunks cut across its ends.
  const ChunkPlan plan = planChunks(cut(other), local);
  EXPECT_GT(plan.reusedBytes, 1 << 19);
  // Renamed (the same bytes): nothing fetched.
  const ChunkPlan same = planChunks(cut(old), local);
  EXPECT_EQ(same.fetchBytes, 0);
  EXPECT_TRUE(same.ranges.empty());
}

// A file of one byte value is one chunk many times over: fetched once, then copied from itself.
TEST(ChunkPlan, AListNamingOneChunkManyTimesFetchesItOnce) {
  const std::string zeros((5 << 20) + 1000, '\0');
  const std::vector<Chunk> list = cut(zeros);
  ASSERT_GT(list.size(), 10u);
  ASSERT_NE(list.front(), list.back());
  ChunkIndex none;
  const ChunkPlan plan = planChunks(list, none);
  EXPECT_EQ(plan.ranges.size(), 2u);  // the repeated chunk, and the last (shorter) one
  EXPECT_EQ(plan.fetchBytes, int64_t(list.front().size + list.back().size));
}

TEST(ChunkPlan, ListBlobsAreCheckedBeforeAnyByteIsFetched) {
  const std::string data = pseudoRandom(2 << 20, 3);
  const std::vector<Chunk> chunks = cut(data);
  const std::string blob = chunkListBlob(kParamsId, chunks);
  const std::string hash = sha256Hex(blob);
  std::string flipped = blob;
  flipped.back() ^= 1;
  std::string unknownParams = blob;
  unknownParams[5] = char(0x7f);
  const std::string emptyFileList = chunkListBlob(kParamsId, {});

  struct Case {
    const char* name;
    std::string blob;
    std::string expected;
    int64_t size;
    bool hashMatches;
    ListFault fault;
  };
  const std::vector<Case> cases = {
      {"sound", blob, hash, int64_t(data.size()), true, ListFault::none},
      {"a byte changed", flipped, hash, int64_t(data.size()), false, ListFault::none},
      {"another list's hash", blob, sha256Hex(flipped), int64_t(data.size()), false, ListFault::none},
      {"a hash that is not one", blob, "ABC", int64_t(data.size()), false, ListFault::none},
      {"sizes not summing", blob, hash, int64_t(data.size()) + 1, true, ListFault::sum},
      {"unknown parameters", unknownParams, sha256Hex(unknownParams), int64_t(data.size()), true, ListFault::params},
      {"an empty file", emptyFileList, sha256Hex(emptyFileList), 0, true, ListFault::emptyFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> out;
    const ListBlobCheck check = checkListBlob(c.blob, c.expected, c.size, out);
    EXPECT_EQ(check.hashMatches, c.hashMatches);
    if (c.hashMatches) {
      EXPECT_EQ(check.fault, c.fault);
    }
    EXPECT_EQ(check.ok(), c.hashMatches && c.fault == ListFault::none);
    if (check.ok()) {
      EXPECT_EQ(out, chunks);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace tavu::chunking
