// The publisher's one read of a release file: its size and SHA-256 and, for a file of at least
// chunking::kChunkThreshold bytes, its chunks (common/chunking.h) and their list. The chunks are cut and
// hashed on a thread of their own while the whole file is hashed and its next piece read, so cutting
// costs little more time than hashing alone where a second core is free.
#pragma once

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/chunking.h"
#include "common/manifest.h"
#include "core/error.h"

namespace tavu::publish {

class FilePass {
 public:
  FilePass();
  ~FilePass();
  FilePass(const FilePass&) = delete;
  FilePass& operator=(const FilePass&) = delete;

  // Reads the file at `p` once, in pieces. Sets entry.size and entry.sha256, and for a chunked file
  // entry.chunks (the list's hash) and `chunkList` (the list's blob); for any other file both empty. Gives
  // the file system's failure (disk) when the file cannot be opened or read. One call at a time. With
  // `cut` false no file is chunked: the pass only reads and hashes, as before chunk lists.
  Error run(const std::filesystem::path& p, FileEntry& entry, std::string& chunkList, bool cut = true);

 private:
  void cutLoop();
  // Hands one piece to the cutting thread, once it has finished the one before.
  void submit(chunking::Chunker* chunker, const char* data, size_t size);
  // Waits until the cutting thread is idle; rethrows what it threw.
  void idle();

  std::vector<char> pieces_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  chunking::Chunker* chunker_ = nullptr;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool busy_ = false, stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tavu::publish
