// A small pool of threads with a bounded queue, for work that waits on other machines (the calls
// to Discord) and must not hold the request workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavu::svc {

class TaskPool {
 public:
  TaskPool(int threads, std::size_t maxQueued);
  // Runs the tasks already started to their end; tasks still queued are dropped unrun.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false (and `task` dropped) when the queue is full or the pool is ending.
  // Any thread may call.
  bool submit(std::function<void()> task);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t maxQueued_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavu::svc
