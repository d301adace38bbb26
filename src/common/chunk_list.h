// Chunk lists: the chunks of one release file (chunking.h), in order, as a blob of their own that the
// file's manifest entry names by its SHA-256 (FileEntry::chunks). A format, documented in the README
// ("Chunked files"):
//
//   bytes 0-3    magic "TVCL"
//   byte  4      format version: 1
//   byte  5      parameter set id (chunking.h): the rule the file was cut by
//   bytes 6-7    zero
//   bytes 8-11   number of chunks, unsigned 32-bit little-endian
//   then, for each chunk in file order, 36 bytes: its size (unsigned 32-bit little-endian) and its SHA-256
//   (32 raw bytes). Nothing follows the last chunk.
//
// A list is sound for a file of `size` bytes when its header is as above with a known parameter set, the
// file is not empty, it has at most ceil(size / minimum) + 1 chunks, every chunk has 1 to `maximum` bytes,
// and the chunk sizes sum to `size`. The same chunk may appear many times (a file of zeros is one chunk
// repeated). Nothing here reads the file: whether the chunks hold the file's bytes is for whoever fetches
// them to check, chunk by chunk and for the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunking.h"

namespace tavu::chunking {

inline constexpr size_t kListHeaderBytes = 12;
inline constexpr size_t kListEntryBytes = 36;
inline constexpr uint8_t kListVersion = 1;

// The list blob of `chunks`, cut by the parameter set `paramsId`.
std::string chunkListBlob(uint8_t paramsId, const std::vector<Chunk>& chunks);

// Why a list is not sound; none when it is.
enum class ListFault {
  none,
  malformed,   // not this format: wrong magic, version, header, or length
  params,      // an unknown parameter set id
  emptyFile,   // a list for a file of no bytes
  tooMany,     // more chunks than the file's size allows
  chunkSize,   // a chunk of 0 bytes, or over the set's maximum
  sum,         // chunk sizes that do not sum to the file's size
};

// A short English reason, for logs and tests.
const char* faultText(ListFault fault);

// The most chunks a sound list may have for a file of `size` bytes: ceil(size / minimum) + 1.
int64_t maxChunkCount(const ChunkParams& params, int64_t size);

// Checks a list given piece by piece, so that a large list is never held whole, and (when asked) keeps its
// chunks. The first fault found stays; once there is one, further bytes are ignored.
class ChunkListReader {
 public:
  // `fileSize`: the size of the file the list describes. `keep`: where the chunks go, or nullptr.
  explicit ChunkListReader(int64_t fileSize, std::vector<Chunk>* keep = nullptr);

  // The next piece of the list. False once the list is known not to be sound.
  bool update(const void* data, size_t size);
  // The list has ended: the outcome.
  ListFault finish();

  ListFault fault() const { return fault_; }
  // The parameter set of a list whose header has been read, else nullptr.
  const ChunkParams* params() const { return params_; }

 private:
  bool fail(ListFault f);
  void readHeader();
  void readEntry();

  const int64_t fileSize_;
  std::vector<Chunk>* keep_;
  ListFault fault_ = ListFault::none;
  const ChunkParams* params_ = nullptr;
  uint8_t buffer_[kListEntryBytes] = {};
  size_t have_ = 0;            // bytes in buffer_
  bool headerRead_ = false;
  uint32_t count_ = 0, seen_ = 0;
  int64_t sum_ = 0;
};

// The whole list in memory, checked; its chunks go to `out` when sound.
ListFault readChunkList(std::string_view blob, int64_t fileSize, std::vector<Chunk>& out);

// The distinct chunks of a list, sorted by hash (then size): a list that names one chunk a million times
// gives one. A sorted array, so a large list costs 36 bytes a chunk and is searched by binary search.
std::vector<Chunk> distinctChunks(std::vector<Chunk> chunks);

}  // namespace tavu::chunking
