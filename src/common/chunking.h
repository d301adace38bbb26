// Content-defined chunking of release files (FastCDC in its normalized, two-byte rolling form): where a
// file is cut depends only on its bytes near the cut, so an insertion or a removal moves the cuts after it
// along with the content, and every chunk the old and new versions share keeps its bytes and its hash.
//
// This is a format: every publisher and launcher must cut the same bytes at the same places forever. A
// parameter set is named by a one-byte id that a chunk list carries (chunk_list.h); a changed rule is a new
// id, never a changed set. The format is documented in the README ("Chunked files"); in short, for set 1:
//
//   gear[b]  = the first 8 bytes, big-endian, of SHA-256 of the single byte b (b = 0..255); kGear below.
//   sizes    = minimum 16 KiB, average 64 KiB, maximum 256 KiB (minimum = average / 4, maximum = average * 4).
//   masks    = maskS: the 18 bits 62..45 (log2(average) + 2 bits), maskL: the 14 bits 62..49
//              (log2(average) - 2 bits); always the top bits just below bit 63.
//   cutting  = a chunk starts with fp = 0 and length 0. Its first `minimum` bytes are taken without looking
//              at them. Then for each further byte b: fp = (fp << 1) + gear[b] (mod 2^64), the byte joins
//              the chunk, and the chunk ends after it when fp & mask == 0, where mask is maskS while the
//              chunk (with b) is at most `average` bytes long and maskL after that. A chunk also ends at
//              `maximum` bytes, and at the end of the file. The next chunk starts at the next byte.
//
// So every chunk but a file's last is longer than `minimum` and at most `maximum` bytes long. Files shorter
// than kChunkThreshold are not chunked (they are fetched whole).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sha256.h"

namespace tavu::chunking {

// One parameter set of the cutting rule.
struct ChunkParams {
  uint8_t id = 0;  // 0: a set for measurements only, never written into a list
  uint32_t minSize = 0, avgSize = 0, maxSize = 0;
  uint64_t maskS = 0, maskL = 0;
};

// The set publishers cut with.
inline constexpr uint8_t kParamsId = 1;

// Files of at least this many bytes are chunked.
inline constexpr int64_t kChunkThreshold = int64_t(1) << 20;

// The registered set with this id, or nullptr when the id is unknown.
const ChunkParams* paramsById(uint8_t id);

// The set publishers cut with (paramsById(kParamsId)).
const ChunkParams& currentParams();

// A set built by the rule above for another average (a power of two from 4 KiB to 16 MiB), with id 0: for
// comparing averages in benchmarks, never for publishing.
ChunkParams paramsForAverage(uint32_t average);

// The gear table.
extern const std::array<uint64_t, 256> kGear;

// The length of the chunk that starts at data[0], when data[0..size) is all that is left of the file:
// at most `size`, and `size` when size <= minimum.
size_t cutLength(const ChunkParams& p, const uint8_t* data, size_t size);

// One chunk: its length and SHA-256 (raw bytes).
struct Chunk {
  uint32_t size = 0;
  std::array<uint8_t, 32> sha256{};
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Cuts a file given piece by piece, in one pass, and hashes each chunk as it goes: the pieces may be of any
// size, and the chunks are the ones cutLength gives for the whole file. Holds no copy of the data.
class Chunker {
 public:
  explicit Chunker(const ChunkParams& params);
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;

  // The next piece of the file.
  void update(const void* data, size_t size);
  // The file has ended: its last chunk, if any, is closed. Nothing may be given afterwards.
  void finish();
  // The chunks so far, in order.
  const std::vector<Chunk>& chunks() const { return chunks_; }
  std::vector<Chunk> takeChunks() { return std::move(chunks_); }

 private:
  void closeChunk();

  const ChunkParams params_;
  uint64_t fp_ = 0;
  uint32_t length_ = 0;  // bytes of the open chunk
  Sha256 hash_;          // of the open chunk's bytes
  std::vector<Chunk> chunks_;
};

}  // namespace tavu::chunking
