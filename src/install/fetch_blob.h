// Fetching one blob of the release from the service into its part file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

// The steady clock in milliseconds.
int64_t steadyMillis();

// Ends transfers that will not end by themselves: a reply that has sent every byte of its blob but
// never ends (a wrong length, a connection held open) is cut kTailWait after its last byte, and the
// blob is judged by its bytes; and every transfer ends soon after the status' halt flag turns true. One
// thread for a whole download; each transfer runs in a slot of its own.
class TransferWatch {
 public:
  static constexpr std::chrono::milliseconds kTailWait{1000};
  struct Slot {
    std::atomic<bool> cancel{false};  // the transfer's cancel flag
    std::atomic<int64_t> wholeAt{0};  // when the blob's last byte came (steady clock, ms); 0: not yet
    std::mutex mutex;                 // a new transfer's reset against the watch's look at the slot
    // Before each transfer: nothing came yet, nothing is cancelled.
    void reset() {
      std::lock_guard lock(mutex);
      wholeAt = 0;
      cancel = false;
    }
  };
  // `tick`, when given, runs on the watch's thread every kTick.
  static constexpr std::chrono::milliseconds kTick{50};
  TransferWatch(const std::atomic<bool>& halt, size_t slots, std::function<void()> tick = {});
  ~TransferWatch();
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;
  Slot& slot(size_t i) { return slots_[i]; }

 private:
  void run();
  const std::atomic<bool>& halt_;
  std::vector<Slot> slots_;
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable ending_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

// Fetches one blob into its part file while checking its size and SHA-256, then renames it into place.
// A part file already there is continued with a range request. `progress` gets the bytes of the blob
// held so far (a continued part file's included). Every transfer draws from the status' throttle; when
// the status' halt flag turns true the transfer stops (paused), keeping its part file.
// With `leaveSealed`, the verified part file is left closed beside the target, unflushed (seal()), for
// the caller to flush and place. With `watch`, the transfer runs in that slot (see TransferWatch).
// `beforePlace`, when given, runs just before the rename (BlobWriter::finish).
Error fetchBlob(const TaskContext& context, const FileEntry& entry, const std::function<void(int64_t)>& progress,
                bool leaveSealed = false, TransferWatch::Slot* watch = nullptr,
                const std::function<void()>& beforePlace = {});

// Makes `entry`'s file from `source`, a file of the same content already in place, through a part file
// like a fetched blob: checked, flushed, renamed (`beforePlace` as for fetchBlob).
Error copyInPlace(const TaskContext& context, const std::filesystem::path& source, const FileEntry& entry,
                  const std::function<void()>& beforePlace = {});

}  // namespace tavu::install
