#pragma once
// The bounded pool tool calls and dry runs run on, off the caller's thread. A fixed number of
// threads take jobs in order; a job abandoned by its caller still runs to its end on its thread
// (it rolls its own session back), so the pool is sized for a few of those at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tools {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // runs the queued jobs to their end, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's pool for tool calls (8 threads).
WorkerPool& tool_workers();

}  // namespace tools
