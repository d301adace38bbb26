// Assembling a chunked file from a plan (chunk_plan.h): the new file is written in order, chunk by chunk,
// each chunk's bytes taken from a local file or from a fetched range of the new file's blob. Every chunk's
// SHA-256 is checked before it is written, so a chunk whose bytes do not match is never placed: a local
// chunk that no longer matches (its file changed since its list was made) is fetched instead, and a fetched
// chunk that does not match is asked for again, up to kChunkAttempts times. The whole file's SHA-256 is
// taken as it is written and checked at the end.
//
// Memory: one buffer of the largest chunk (256 KiB) per assembly, beside the list and the plan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/chunk_plan.h"
#include "common/chunking.h"
#include "common/sha256.h"

namespace tavu::chunking {

// How many times one chunk is fetched before the assembly gives up on the blob's bytes.
inline constexpr int kChunkAttempts = 3;

class ChunkAssembler {
 public:
  struct Io {
    // Reads `size` bytes at `offset` of the file numbered `source` (kSelfSource: the new file, of which
    // every byte before written() is there) into `buffer`. False when they cannot all be read.
    std::function<bool(uint32_t source, int64_t offset, void* buffer, size_t size)> read;
    // Appends bytes to the new file. False when the write failed: the assembly stops (Status::ioError).
    std::function<bool(const void* data, size_t size)> append;
  };

  enum class Status {
    need,     // a range is to be fetched: give its bytes to take()
    done,     // every chunk is written and the whole file's hash matches
    badFile,  // every chunk matched its list, yet the whole file's hash does not: the list is not this file's
    lying,    // a chunk's fetched bytes did not match kChunkAttempts times
    ioError,  // a write failed
  };

  // `list`: the new file's sound chunk list; `plan`: planChunks() of it; `fileSha256`: the whole file's hash
  // (64 lowercase hexadecimal characters).
  ChunkAssembler(std::vector<Chunk> list, ChunkPlan plan, std::string fileSha256, Io io);
  ~ChunkAssembler();
  ChunkAssembler(const ChunkAssembler&) = delete;
  ChunkAssembler& operator=(const ChunkAssembler&) = delete;

  // Before anything else, for a new file of which `have` bytes are already written (a continued part file):
  // reads them back and keeps the longest run of whole chunks from the start that match the list. Returns
  // the bytes kept; the caller cuts the part file to that length before appending.
  int64_t resume(int64_t have);

  // Writes the chunks that come from the disk, up to the next chunk to fetch or the end. `need` gets the
  // range to fetch next (from the next chunk to the end of its run of fetched chunks).
  Status advance(ByteRange& need);

  // Bytes of the range advance() asked for, in order from its start, in pieces of any size. False when a
  // chunk in them did not match its hash (it is not written), when bytes come past the range, or when a
  // write failed: stop this transfer and call advance() again (it asks for the rest, from that chunk on).
  // Bytes of a chunk that was cut short by the end of a transfer are dropped at the next advance().
  bool take(const void* data, size_t size);

  int64_t written() const { return written_; }   // bytes of the new file written so far
  int64_t fetched() const { return fetched_; }   // of which came from fetched ranges (matching chunks)
  int64_t reused() const { return reused_; }     // of which came from the disk
  int64_t fileSize() const { return fileSize_; }
  const ChunkPlan& plan() const { return plan_; }

 private:
  bool place(const uint8_t* data, uint32_t size);  // appends a checked chunk and hashes it into the whole
  bool matches(size_t i, const uint8_t* data);     // the chunk's bytes hash to list_[i]
  Status finishFile();

  std::vector<Chunk> list_;
  ChunkPlan plan_;
  std::string fileSha256_;
  Io io_;
  int64_t fileSize_ = 0;

  size_t next_ = 0;        // the next chunk to write
  int64_t written_ = 0;    // its offset
  int64_t fetched_ = 0, reused_ = 0;
  int64_t rangeEnd_ = -1;  // the end of the range being taken; -1 when none
  std::vector<uint8_t> buffer_;
  uint32_t buffered_ = 0;  // bytes of chunk next_ in buffer_
  std::vector<uint8_t> attempts_;  // per chunk: fetched copies that did not match
  Sha256 whole_;
  Sha256 chunkHash_;
  bool finished_ = false;
  Status final_ = Status::need;
};

}  // namespace tavu::chunking
