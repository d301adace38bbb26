// Planning a chunked update: which chunks of a new file the disk already holds (in the old version of the
// file, in any other installed file, or earlier in the new file itself), and which byte ranges of the new
// file's whole-file blob must be fetched for the rest.
//
// Memory stays bounded for large releases: the index of local chunks is one sorted array of 48-byte
// entries (hash, size, source, offset), searched by binary search; a plan holds 16 bytes per chunk of the
// new file and one entry per fetched range. No maps, no strings per chunk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunk_list.h"
#include "common/chunking.h"

namespace tavu::chunking {

// Fetched ranges that are at most this many bytes apart are joined into one range, the bytes between them
// fetched along: one request fewer costs a reply delay (20 ms at 10 MB/s is about 200 KB), and a gap of
// 64 KiB is one average chunk. Every chunk but a file's last is over 16 KiB, so a gap this size is one to
// three chunks.
inline constexpr int64_t kRangeJoinGap = 64 * 1024;

// The source number that names the new file itself (its part file): a chunk repeated in the new file is
// copied from where it was first written.
inline constexpr uint32_t kSelfSource = 0xffffffffu;

// One chunk that is on the disk: where its bytes are.
struct ChunkRef {
  std::array<uint8_t, 32> sha256{};
  uint32_t size = 0;
  uint32_t source = 0;  // the caller's number of the file that holds it
  int64_t offset = 0;   // where in that file it starts
};

// The chunks on the disk, from the lists of the installed files (or from cutting them). Add every file,
// then seal(); find() works on a sealed index. A chunk held by many files (or many times by one) is kept
// once, at its first place in (source, offset) order.
class ChunkIndex {
 public:
  // The chunks of one file, in order, as `source`: the first starts at offset 0.
  void addFile(uint32_t source, const std::vector<Chunk>& chunks);
  // Room for `n` entries in all, when the caller knows the count before adding (one allocation).
  void reserve(size_t n) { refs_.reserve(n); }
  // One chunk at `offset` of `source`.
  void add(const Chunk& chunk, uint32_t source, int64_t offset);
  // Sorts the entries and drops repeats. More files may be added afterwards; seal() again before find().
  void seal();
  // Where a chunk of this hash and size is, or nullptr.
  const ChunkRef* find(const Chunk& chunk) const;
  size_t size() const { return refs_.size(); }
  bool sealed() const { return sealed_; }

 private:
  std::vector<ChunkRef> refs_;
  bool sealed_ = true;
};

// Where one chunk of the new file comes from.
enum class ChunkAction : uint8_t {
  copy,   // from a local file: source, from
  self,   // from the new file's own earlier bytes: from is the offset there (source is kSelfSource)
  fetch,  // in a fetched range
};

struct PlannedChunk {
  int64_t from = 0;  // offset in the source (copy, self)
  uint32_t source = 0;
  ChunkAction action = ChunkAction::fetch;
};

// A byte range of the new file's whole-file blob: [offset, offset + length).
struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct ChunkPlan {
  std::vector<PlannedChunk> chunks;  // one per chunk of the new file's list, in order
  std::vector<ByteRange> ranges;     // in order, disjoint, never touching (joined when closer than the gap)
  int64_t fetchBytes = 0;            // the bytes of the ranges
  int64_t reusedBytes = 0;           // the bytes taken from the disk (copy and self)
};

// Plans the new file of `list` (a sound list, chunk_list.h) against the sealed index `local`. A chunk found
// locally is copied; a chunk that repeats an earlier chunk of the new file is copied from there; the rest
// is fetched. Fetched runs at most `joinGap` bytes apart become one range, and the chunks between them are
// fetched too (their bytes come anyway).
ChunkPlan planChunks(const std::vector<Chunk>& list, const ChunkIndex& local, int64_t joinGap = kRangeJoinGap);

// The ranges of consecutive fetched chunks of `plan` (without joining): what planChunks makes ranges of.
std::vector<ByteRange> fetchRuns(const std::vector<Chunk>& list, const std::vector<PlannedChunk>& chunks);

// A fetched list blob, checked before any byte of its file is fetched: its SHA-256 must be `expectedHex`
// (the manifest entry's "chunks"), then it must be a sound list for a file of `fileSize` bytes. The
// chunks go to `out` when both hold.
struct ListBlobCheck {
  bool hashMatches = false;
  ListFault fault = ListFault::none;  // when the hash matches
  bool ok() const { return hashMatches && fault == ListFault::none; }
};
ListBlobCheck checkListBlob(std::string_view blob, std::string_view expectedHex, int64_t fileSize,
                            std::vector<Chunk>& out);

}  // namespace tavu::chunking
