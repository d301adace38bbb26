#include "install/write_pipeline.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "platform/files.h"

namespace tavu::install {

namespace {

// Hands a file's written bytes to the disk on a thread of its own, step by step, while the writes go on:
// each step is started and the one before it waited for, and every few steps the file is flushed. A large
// file then reaches the disk during its transfer, the flush before its rename has only the last part
// left, and the writing thread never waits for the disk unless it runs more than a few steps ahead.
class Flusher {
 public:
  explicit Flusher(std::FILE* file) : thread_([this, file] { run(file); }) {}
  ~Flusher() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The `length` bytes from `offset` are written; with `flush`, the file is flushed after their step.
  // Waits while kStepsAhead steps are still queued.
  void step(int64_t offset, int64_t length, bool flush) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return steps_.size() < kStepsAhead; });
    steps_.push_back({offset, length, flush});
    changed_.notify_all();
  }

 private:
  static constexpr size_t kStepsAhead = 2;
  struct Step {
    int64_t offset, length;
    bool flush;
  };

  void run(std::FILE* file) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !steps_.empty() || ending_; });
      // Once the writes end, the flush before the rename follows; steps left here would only add to it.
      if (ending_) return;
      Step s = steps_.front();
      lock.unlock();
      platform::startWriteback(file, s.offset, s.length);
      if (s.flush) platform::flushWritten(file);  // a failure shows again in the flush before the rename
      lock.lock();
      steps_.pop_front();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest exists
};
}  // namespace

WritePipeline::WritePipeline(std::FILE* file, Sha256* hash, int64_t start)
    : thread_([this, file, hash, start] { run(file, hash, start); }) {}

WritePipeline::~WritePipeline() { close(); }

bool WritePipeline::push(std::vector<char>& buffer) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < 2 || failed_; });
  if (failed_) return false;
  queue_.push_back(std::move(buffer));
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  } else {
    buffer = std::vector<char>();
    buffer.reserve(kBlobBuffer);
  }
  changed_.notify_all();
  return true;
}

bool WritePipeline::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return !failed_;
}

std::string WritePipeline::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

platform::FileFault WritePipeline::fault() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

bool WritePipeline::next(std::vector<char>& piece) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
  if (queue_.empty()) return false;
  piece = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void WritePipeline::done(std::vector<char>& piece, bool wrote, const std::string& why, platform::FileFault fault) {
  {
    std::lock_guard lock(mutex_);
    if (!wrote && !failed_) {
      failed_ = true;
      failure_ = why;
      fault_ = fault;
    }
    piece.clear();
    spare_.push_back(std::move(piece));
  }
  changed_.notify_all();
}

void WritePipeline::run(std::FILE* file, Sha256* hash, int64_t start) {
  // Written bytes go to the disk in steps as they come, and are flushed every few steps beside the
  // writes, so the flush before the rename waits only for the last of them instead of the whole file.
  int64_t written = start, handedOver = start;
  Flusher flusher(file);
  for (std::vector<char> piece; next(piece);) {
    hash->update(piece.data(), piece.size());
    bool wrote = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    const platform::FileFault fault = wrote ? platform::FileFault::other : platform::lastFileFault();
    std::string why = wrote ? "" : std::strerror(errno);
    written += int64_t(piece.size());
    if (wrote && written - handedOver >= kWritebackStep) {
      flusher.step(handedOver, written - handedOver, handedOver / kFlushStep != written / kFlushStep);
      handedOver = written;
    }
    done(piece, wrote, why, fault);
  }
}

}  // namespace tavu::install
