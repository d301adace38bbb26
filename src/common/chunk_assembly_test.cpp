#include "common/chunk_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/chunk_plan.h"
#include "common/chunking.h"
#include "common/sha256.h"
#include "testing/chunk_data.h"

namespace tavu::chunking {
namespace {

using testing::pseudoRandom;
std::vector<Chunk> cut(const std::string& data) { return testing::cutAll(data); }

// The disk and the blob server of one assembly, in memory: local files by number, the part file, and the
// new file's blob, served in pieces of 7001 bytes. `serve` may change the bytes of a reply.
struct Rig {
  std::vector<std::string> files;
  std::string part;
  std::string blob;
  std::vector<ByteRange> asked;
  int64_t servedBytes = 0;
  bool failWrites = false;
  // Given the range and its bytes; returns the bytes to send (and may cut them short).
  std::function<std::string(const ByteRange&, std::string)> serve;

  ChunkAssembler::Io io() {
    ChunkAssembler::Io io;
    io.read = [this](uint32_t source, int64_t offset, void* buffer, size_t size) {
      const std::string& f = source == kSelfSource ? part : files.at(source);
      if (offset < 0 || size_t(offset) + size > f.size()) return false;
      std::memcpy(buffer, f.data() + offset, size);
      return true;
    };
    io.append = [this](const void* data, size_t size) {
      if (failWrites) return false;
      part.append(static_cast<const char*>(data), size);
      return true;
    };
    return io;
  }

  // Runs the assembly to its end, at most `transfers` requests.
  ChunkAssembler::Status run(ChunkAssembler& a, int transfers = 100) {
    for (int t = 0; t < transfers; t++) {
      ByteRange need;
      const auto status = a.advance(need);
      if (status != ChunkAssembler::Status::need) return status;
      asked.push_back(need);
      std::string bytes = blob.substr(size_t(need.offset), size_t(need.length));
      if (serve) bytes = serve(need, std::move(bytes));
      for (size_t at = 0; at < bytes.size(); at += 7001) {
        const size_t n = std::min<size_t>(7001, bytes.size() - at);
        servedBytes += int64_t(n);
        if (!a.take(bytes.data() + at, n)) break;
      }
    }
    ByteRange need;
    return a.advance(need);
  }
};

struct Pair {
  std::vector<Chunk> list;
  ChunkPlan plan;
};

Pair planFor(const std::string& newFile, const std::vector<std::string>& locals) {
  ChunkIndex index;
  for (size_t i = 0; i < locals.size(); i++) index.addFile(uint32_t(i), cut(locals[i]));
  index.seal();
  Pair p;
  p.list = cut(newFile);
  p.plan = planChunks(p.list, index);
  return p;
}

// Assembly from an old version, from another file, after an insertion and a removal: the new file comes
// out whole, fetching only the planned ranges.
TEST(ChunkAssembly, BuildsTheNewFileFromLocalChunksAndFetchedRanges) {
  const std::string old = pseudoRandom(3 << 20, 11);
  std::string inserted = old;
  inserted.insert(2000000, pseudoRandom(3000, 12));
  std::string edited = old;
  edited.erase(100000, 777);
  edited.replace(2500000, 4000, pseudoRandom(4000, 13));
  const std::string assets = pseudoRandom(1 << 20, 14) + old.substr(0, 1 << 20);
  const std::string fromOther = old.substr(0, 1 << 20) + pseudoRandom(300000, 15);
  const std::string zeros = std::string(3 << 20, '\0') + "end";

  struct Case {
    const char* name;
    std::string newFile;
    std::vector<std::string> locals;
  };
  const std::vector<Case> cases = {
      {"an insertion into the old version", inserted, {old}},
      {"a removal and a replacement", edited, {old}},
      {"from another file", fromOther, {pseudoRandom(2 << 20, 16), assets}},
      {"the same file", old, {old}},
      {"nothing local", pseudoRandom(2 << 20, 17), {}},
      {"one chunk repeated", zeros, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = planFor(c.newFile, c.locals);
    Rig rig;
    rig.files = c.locals;
    rig.blob = c.newFile;
    const ChunkPlan plan = p.plan;
    ChunkAssembler a(p.list, p.plan, sha256Hex(c.newFile), rig.io());
    ASSERT_EQ(rig.run(a), ChunkAssembler::Status::done);
    EXPECT_TRUE(rig.part == c.newFile);
    EXPECT_EQ(rig.asked, plan.ranges);  // exactly the planned ranges, each once
    EXPECT_EQ(rig.servedBytes, plan.fetchBytes);
    EXPECT_EQ(a.fetched(), plan.fetchBytes);
    EXPECT_EQ(a.reused(), plan.reusedBytes);
    EXPECT_EQ(a.written(), int64_t(c.newFile.size()));
  }
}

// A fetched chunk whose bytes do not match is never written and is asked for again; a server that keeps
// lying ends the assembly without placing its bytes.
TEST(ChunkAssembly, ALyingChunkIsFetchedAgainAndNeverPlaced) {
  const std::string old = pseudoRandom(2 << 20, 21);
  std::string changed = old;
  changed.replace(1000000, 200000, pseudoRandom(200000, 22));
  Pair p = planFor(changed, {old});
  ASSERT_FALSE(p.plan.ranges.empty());
  const ByteRange first = p.plan.ranges.front();

  for (int lies : {1, kChunkAttempts - 1, kChunkAttempts, 100}) {
    SCOPED_TRACE(lies);
    Rig rig;
    rig.files = {old};
    rig.blob = changed;
    int told = 0;
    // The first `lies` replies flip one byte of the first chunk they carry.
    rig.serve = [&](const ByteRange&, std::string bytes) {
      if (told++ < lies) bytes[10] ^= 0x40;
      return bytes;
    };
    ChunkAssembler a(p.list, p.plan, sha256Hex(changed), rig.io());
    const auto status = rig.run(a);
    if (lies < kChunkAttempts) {
      EXPECT_EQ(status, ChunkAssembler::Status::done);
      EXPECT_TRUE(rig.part == changed);
      EXPECT_EQ(rig.asked.size(), p.plan.ranges.size() + size_t(lies));
      EXPECT_EQ(rig.asked[1], first);  // the same range again, from the chunk that lied
    } else {
      EXPECT_EQ(status, ChunkAssembler::Status::lying);
      EXPECT_EQ(rig.asked.size(), size_t(kChunkAttempts));
      // Nothing past the lying chunk, and every written byte is the new file's.
      EXPECT_EQ(int64_t(rig.part.size()), first.offset);
      EXPECT_TRUE(changed.compare(0, rig.part.size(), rig.part) == 0);
    }
  }
}

// A local file that changed since its list was made: its chunk does not match and is fetched instead.
TEST(ChunkAssembly, ALocalChunkThatNoLongerMatchesIsFetched) {
  const std::string old = pseudoRandom(2 << 20, 31);
  std::string changed = old;
  changed.replace(1500000, 1000, pseudoRandom(1000, 32));
  Pair p = planFor(changed, {old});
  Rig rig;
  rig.files = {old};
  rig.files[0][20] ^= 1;          // the first chunk on the disk is damaged
  rig.files[0].resize(1900000);   // and the file is cut short: its last chunks cannot be read
  rig.blob = changed;
  ChunkAssembler a(p.list, p.plan, sha256Hex(changed), rig.io());
  ASSERT_EQ(rig.run(a), ChunkAssembler::Status::done);
  EXPECT_TRUE(rig.part == changed);
  EXPECT_EQ(rig.asked.front().offset, 0);
  EXPECT_EQ(rig.asked.front().length, p.list[0].size);
  EXPECT_GT(a.fetched(), p.plan.fetchBytes);
  EXPECT_EQ(a.fetched() + a.reused(), int64_t(changed.size()));
}

// A transfer cut mid-range, then a new assembly continuing the part file: the whole chunks in it are
// kept (a damaged or partial tail is dropped) and only the rest is fetched.
TEST(ChunkAssembly, ResumesMidFileFromThePartFile) {
  const std::string newFile = pseudoRandom(3 << 20, 41);
  const std::vector<Chunk> list = cut(newFile);
  ASSERT_GT(list.size(), 8u);
  ChunkIndex none;
  const ChunkPlan plan = planChunks(list, none);
  ASSERT_EQ(plan.ranges.size(), 1u);

  struct Case {
    const char* name;
    int64_t cutAt;          // bytes served before the connection drops
    int64_t damageAt;       // a byte of the part file flipped before resuming; -1: none
    int64_t keptAtMost;     // the part file kept is at most this long
  };
  const int64_t boundary = int64_t(list[0].size) + list[1].size + list[2].size;
  const std::vector<Case> cases = {
      {"cut at a chunk boundary", boundary, -1, boundary},
      {"cut inside a chunk", boundary + 1000, -1, boundary},
      {"a damaged chunk in the part file", boundary, int64_t(list[0].size) + 5, int64_t(list[0].size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.blob = newFile;
    rig.serve = [&](const ByteRange&, std::string bytes) { return bytes.substr(0, size_t(c.cutAt)); };
    {
      ChunkAssembler first(list, plan, sha256Hex(newFile), rig.io());
      rig.run(first, 1);
      EXPECT_EQ(first.written(), boundary);  // only whole chunks were written
    }
    // The part file as a crash may leave it: the written chunks plus some bytes of the next.
    rig.part += newFile.substr(rig.part.size(), 500);
    if (c.damageAt >= 0) rig.part[size_t(c.damageAt)] ^= 1;
    rig.serve = nullptr;
    rig.asked.clear();
    ChunkAssembler again(list, plan, sha256Hex(newFile), rig.io());
    const int64_t kept = again.resume(int64_t(rig.part.size()));
    EXPECT_EQ(kept, c.keptAtMost);
    rig.part.resize(size_t(kept));
    ASSERT_EQ(rig.run(again), ChunkAssembler::Status::done);
    EXPECT_TRUE(rig.part == newFile);
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_EQ(rig.asked[0].offset, kept);
    EXPECT_EQ(rig.asked[0].length, int64_t(newFile.size()) - kept);
  }
}

// A list whose chunks all match, yet whose file is not the entry's (a list of another file): refused at
// the end. A failed write stops the assembly.
TEST(ChunkAssembly, TheWholeFileHashAndWriteFailuresEndIt) {
  const std::string newFile = pseudoRandom(2 << 20, 51);
  Pair p = planFor(newFile, {});
  {
    Rig rig;
    rig.blob = newFile;
    ChunkAssembler a(p.list, p.plan, sha256Hex(newFile + "x"), rig.io());
    EXPECT_EQ(rig.run(a), ChunkAssembler::Status::badFile);
  }
  {
    Rig rig;
    rig.blob = newFile;
    rig.failWrites = true;
    ChunkAssembler a(p.list, p.plan, sha256Hex(newFile), rig.io());
    EXPECT_EQ(rig.run(a), ChunkAssembler::Status::ioError);
    EXPECT_EQ(rig.asked.size(), 1u);  // not asked again
  }
}

}  // namespace
}  // namespace tavu::chunking
