/*
 * Posted jobs wait in a deque guarded by one mutex; each worker loops in run(), taking from the
 * front, until the pool is stopping and the deque is empty.
 */
#include "tools/worker_pool.h"

#include <utility>

namespace tools {

WorkerPool::WorkerPool(std::size_t threads) {
  // With no threads, posted jobs would never run.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    // Declared outside the locked block so that the job runs with the mutex free.
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue after the wait means stopping; until then queued jobs are still taken.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();  // jobs catch their own failures
  }
}

WorkerPool& tool_workers() {
  static WorkerPool pool(8);
  return pool;
}

}  // namespace tools
