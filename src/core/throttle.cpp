#include "core/throttle.h"

#include <algorithm>

namespace tavu {

// A burst of at most an eighth of a second's worth keeps a limit honest over short spans too, and never
// less than one network read, so a read never waits for more than the bucket can hold.
double Throttle::capacity() const { return std::max(double(rate_) / 8, 64.0 * 1024); }

void Throttle::refill(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  if (rate_ > 0) tokens_ = std::min(capacity(), tokens_ + seconds * double(rate_));
}

void Throttle::setRate(int64_t bytesPerSecond) {
  {
    std::lock_guard lock(mutex_);
    refill(Clock::now());
    rate_ = std::max<int64_t>(0, bytesPerSecond);
    // A new limit starts from an empty bucket: what was owed at the old rate is forgiven, and no burst
    // saved up under no limit carries over.
    tokens_ = 0;
  }
  changed_.notify_all();
}

int64_t Throttle::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

bool Throttle::take(int64_t bytes, const std::atomic<bool>* halt) {
  std::unique_lock lock(mutex_);
  refill(Clock::now());
  if (rate_ <= 0) return true;
  tokens_ -= double(bytes);
  while (tokens_ < 0) {
    if (halt && halt->load()) return false;
    double wait = std::min(0.1, -tokens_ / double(rate_));
    changed_.wait_for(lock, std::chrono::duration<double>(wait));
    refill(Clock::now());
    if (rate_ <= 0) {
      tokens_ = 0;
      return true;
    }
  }
  return true;
}

}  // namespace tavu
