// The one worker pool of the tools and the render library, and the one rule
// that picks how many threads they use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rasterout::render {

// The threads a job uses when it is not told: the processors this process
// may run on (its affinity, where the system has one), at least 1.
int DefaultThreadCount();

// A fixed set of worker threads and a queue of tasks.  `threads` counts the
// calling thread, which works too in ParallelFor: a pool of 1 has no
// worker and runs everything on the caller.
class WorkerPool {
 public:
  // Starts threads - 1 workers (none when threads < 2).  Throws
  // std::system_error, with no worker left running, when one cannot start.
  explicit WorkerPool(int threads);
  // Waits for every task submitted, then stops the workers.  A failure
  // nobody collected with Wait() is dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Workers plus the calling thread.
  int Threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs body(i) once for every i in [0, count), on the calling thread and
  // any idle workers, and returns when every call has ended.  After a call
  // throws, the indices not yet started are skipped and the first exception
  // is thrown again here.  Safe while workers are busy with long tasks: the
  // caller then does the work alone.
  void ParallelFor(std::size_t count, const std::function<void(std::size_t)> &body);

  // Queues `task` for a worker and returns; with no worker, runs it at once.
  // A task that throws has its first exception kept for Wait().
  void Submit(std::function<void()> task);
  // Waits until every task submitted so far has ended, then throws again
  // the first exception one of them threw since the last Wait().
  void Wait();

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable queued_;  // workers wait here for tasks
  std::condition_variable idle_;    // Wait() waits here
  std::deque<std::function<void()>> tasks_;
  std::size_t running_ = 0;  // tasks taken off the queue, not yet ended
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

}  // namespace rasterout::render
