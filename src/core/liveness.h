// The time of the page's last liveness ping, under the liveness lock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace tavu {

using Clock = std::chrono::steady_clock;

class Liveness {
 public:
  void ping() {
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
  }
  // Nothing until the first ping.
  std::optional<Clock::time_point> lastPing() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

}  // namespace tavu
