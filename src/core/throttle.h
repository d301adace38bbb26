// The download speed limit: one token bucket that every transfer of a download draws from, so the limit
// holds for all of them together. The rate may change at any time, also while transfers wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavu {

class Throttle {
 public:
  // Bytes per second; 0 means no limit. Waiting transfers see the new rate at once.
  void setRate(int64_t bytesPerSecond);
  int64_t rate() const;

  // Lets `bytes` pass, waiting as long as the rate asks. A wait ends early (false) when `halt` turns
  // true. Safe to call from several threads at once.
  bool take(int64_t bytes, const std::atomic<bool>* halt = nullptr);

 private:
  using Clock = std::chrono::steady_clock;
  void refill(Clock::time_point now);
  double capacity() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t rate_ = 0;
  double tokens_ = 0;  // negative while transfers owe the bucket
  Clock::time_point last_ = Clock::now();
};

}  // namespace tavu
