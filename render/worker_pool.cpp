#include "render/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(__linux__)
#include <sched.h>
#endif

namespace rasterout::render {

int DefaultThreadCount() {
#if defined(__linux__)
  // A job pinned to a few cores should not start a thread per core of the
  // machine: the extra threads would only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

WorkerPool::WorkerPool(int threads) {
  try {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    {
      const std::lock_guard<std::mutex> held(lock_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &worker : workers_) worker.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock<std::mutex> held(lock_);
    idle_.wait(held, [this] { return tasks_.empty() && running_ == 0; });
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread &worker : workers_) worker.join();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    queued_.wait(held, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    held.unlock();
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    task = nullptr;  // lets go of what the task held before it counts as ended
    held.lock();
    if (thrown && !failure_) failure_ = thrown;
    --running_;
    if (tasks_.empty() && running_ == 0) idle_.notify_all();
  }
}

void WorkerPool::Submit(std::function<void()> task) {
  if (workers_.empty()) {
    try {
      task();
    } catch (...) {
      const std::lock_guard<std::mutex> held(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
    return;
  }
  {
    const std::lock_guard<std::mutex> held(lock_);
    tasks_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void WorkerPool::Wait() {
  std::unique_lock<std::mutex> held(lock_);
  idle_.wait(held, [this] { return tasks_.empty() && running_ == 0; });
  std::exception_ptr thrown = failure_;
  failure_ = nullptr;
  held.unlock();
  if (thrown) std::rethrow_exception(thrown);
}

namespace {

// What the calling thread and its helpers share in one ParallelFor.  A
// helper that starts after the caller closed the loop touches nothing but
// this record, which it keeps alive, so the caller never waits for a helper
// still sitting in the queue behind a long task.
struct SharedLoop {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)> *body = nullptr;
  std::mutex lock;
  std::condition_variable ended;
  int helping = 0;  // helpers inside the loop
  bool closed = false;
  std::exception_ptr failure;

  void RunIndices() {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        (*body)(i);
      } catch (...) {
        next = count;
        const std::lock_guard<std::mutex> held(lock);
        if (!failure) failure = std::current_exception();
      }
    }
  }
};

}  // namespace

void WorkerPool::ParallelFor(std::size_t count, const std::function<void(std::size_t)> &body) {
  if (count == 0) return;
  auto loop = std::make_shared<SharedLoop>();
  loop->count = count;
  loop->body = &body;
  const std::size_t helpers = std::min(workers_.size(), count - 1);
  if (helpers > 0) {
    {
      const std::lock_guard<std::mutex> held(lock_);
      for (std::size_t k = 0; k < helpers; ++k) {
        tasks_.push_back([loop] {
          {
            const std::lock_guard<std::mutex> inner(loop->lock);
            if (loop->closed) return;
            ++loop->helping;
          }
          loop->RunIndices();
          const std::lock_guard<std::mutex> inner(loop->lock);
          if (--loop->helping == 0) loop->ended.notify_all();
        });
      }
    }
    for (std::size_t k = 0; k < helpers; ++k) queued_.notify_one();
  }
  loop->RunIndices();
  std::unique_lock<std::mutex> held(loop->lock);
  loop->closed = true;
  loop->ended.wait(held, [&] { return loop->helping == 0; });
  if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace rasterout::render
