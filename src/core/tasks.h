// Background tasks (the download, the publish, one waiter per started game). The process may end while
// they run; a Launcher that is destroyed (in tests) first waits for them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavu {

class Tasks {
 public:
  ~Tasks() { waitAll(); }

  void spawn(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      running_++;
    }
    std::thread([this, task = std::move(task)] {
      task();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }

  void waitAll() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace tavu
