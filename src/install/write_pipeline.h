// The writing side of a large blob: its pieces are hashed and written on a thread of their own while the
// transfer goes on, and the written bytes are handed to the disk in steps beside the writes.
#pragma once

#include "platform/file_fault.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"

namespace tavu::install {

inline constexpr size_t kBlobBuffer = 256 * 1024;
// A pipelined blob's written bytes are handed to the disk in steps of this size, and flushed beside the
// writes after each kFlushStep.
inline constexpr int64_t kWritebackStep = int64_t(8) << 20;
inline constexpr int64_t kFlushStep = int64_t(64) << 20;

// Hashes and writes the pieces of one blob on a thread of its own, in order, so that receiving goes on
// beside them: the transfer and the hash each get a core. At most two pieces wait, so memory stays at a
// few pieces per blob.
class WritePipeline {
 public:
  // `start`: where in the file the first piece goes. `file` and `hash` outlive the pipeline.
  WritePipeline(std::FILE* file, Sha256* hash, int64_t start);
  ~WritePipeline();
  WritePipeline(const WritePipeline&) = delete;
  WritePipeline& operator=(const WritePipeline&) = delete;

  // Hands a full piece over and gives `buffer` back empty, for the next one. Waits while two pieces are
  // queued. False once a write has failed.
  bool push(std::vector<char>& buffer);
  // Waits until every queued piece is hashed and written; false when a write failed.
  bool close();
  // The first failed write's reason, and its kind.
  std::string failure() const;
  platform::FileFault fault() const;

 private:
  void run(std::FILE* file, Sha256* hash, int64_t start);
  // Takes the next queued piece; false once closing and nothing is queued.
  bool next(std::vector<char>& piece);
  // A piece is written (or not): its buffer goes back to the spares.
  void done(std::vector<char>& piece, bool wrote, const std::string& why, platform::FileFault fault);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  bool closing_ = false;
  bool failed_ = false;
  std::string failure_;
  platform::FileFault fault_ = platform::FileFault::other;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace tavu::install
