#include "publish/file_pass.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "common/chunk_list.h"
#include "common/sha256.h"
#include "platform/folders.h"
#include "platform/walk.h"

namespace tavu::publish {

namespace {

// Files are read in pieces of this size, so memory stays flat whatever a file's size. A first piece that
// comes back whole means a file of at least the chunking threshold.
constexpr size_t kPiece = 1 << 20;
static_assert(int64_t(kPiece) == chunking::kChunkThreshold);

Error fileError(const char* op, const std::filesystem::path& p) {
  return Error(ErrorKind::disk, std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

FilePass::FilePass() {
  pieces_[0].resize(kPiece);
  pieces_[1].resize(kPiece);
  thread_ = std::thread([this] { cutLoop(); });
}

FilePass::~FilePass() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FilePass::cutLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return busy_ || stop_; });
    if (!busy_) return;
    chunking::Chunker* chunker = chunker_;
    const char* data = data_;
    size_t size = size_;
    lock.unlock();
    try {
      chunker->update(data, size);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      lock.unlock();
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void FilePass::submit(chunking::Chunker* chunker, const char* data, size_t size) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  chunker_ = chunker;
  data_ = data;
  size_ = size;
  busy_ = true;
  changed_.notify_all();
}

void FilePass::idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

Error FilePass::run(const std::filesystem::path& p, FileEntry& entry, std::string& chunkList, bool cut) {
  entry.chunks.clear();
  chunkList.clear();
  std::unique_ptr<std::FILE, FileCloser> f(platform::openFile(p, "rb"));
  if (!f) return fileError("open", p);
  std::setvbuf(f.get(), nullptr, _IONBF, 0);  // reads go straight into the pieces
  Sha256 hash;
  chunking::Chunker chunker(chunking::currentParams());
  int k = 0;
  size_t n = std::fread(pieces_[k].data(), 1, kPiece, f.get());
  const bool chunked = cut && n == kPiece;
  int64_t size = 0;
  while (n > 0) {
    // The cutting thread takes this piece while this thread hashes it and then reads the next into the
    // other one (which the cutting thread finished with before it took this one).
    if (chunked) submit(&chunker, pieces_[k].data(), n);
    hash.update(pieces_[k].data(), n);
    size += int64_t(n);
    if (n < kPiece) break;
    k ^= 1;
    n = std::fread(pieces_[k].data(), 1, kPiece, f.get());
  }
  idle();
  if (std::ferror(f.get())) return fileError("read", p);
  entry.size = size;
  entry.sha256 = hash.hexDigest();
  if (chunked) {
    chunker.finish();
    chunkList = chunking::chunkListBlob(chunking::kParamsId, chunker.chunks());
    entry.chunks = sha256Hex(chunkList);
  }
  return Error();
}

}  // namespace tavu::publish
