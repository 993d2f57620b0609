/*
 * Checks a thread pool that offers two kinds of work: ParallelFor, which blocks until its indices
 * are done, and Submit, whose tasks are collected by Wait. An exception inside the work comes back
 * to the calling thread, from ParallelFor itself or from Wait, and leaves the pool usable. The
 * calling thread counts as one of the pool's threads, so a pool of one still completes its work.
 */
#include "render/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace rasterout::render {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may take a while to wake a thread, and a bound
// keeps a broken pool from hanging the test.
constexpr auto kPatience = 60s;

TEST(WorkerPool, ParallelForRunsEveryIndexOnceForAnyThreadCount) {
  for (const int threads : {1, 2, 8}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " indices");
      // One counter per index, since a single total would not notice one index skipped and another
      // run twice.
      std::vector<std::atomic<int>> calls(count);
      pool.ParallelFor(count, [&](std::size_t i) { ++calls[i]; });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << "index " << i;
    }
  }
}

TEST(WorkerPool, ParallelForUsesTheWorkersAtOnce) {
  // Every index waits for all the others: it ends only if each runs on a
  // thread of its own.
  constexpr int kThreads = 4;
  WorkerPool pool(kThreads);
  std::mutex lock;
  std::condition_variable arrived;
  int waiting = 0;
  bool together = true;
  pool.ParallelFor(kThreads, [&](std::size_t) {
    std::unique_lock<std::mutex> held(lock);
    ++waiting;
    arrived.notify_all();
    // wait_for releases the lock while it sleeps, which lets the other indices in. The last to
    // arrive finds the count at 4 and does not sleep.
    if (!arrived.wait_for(held, kPatience, [&] { return waiting == kThreads; })) together = false;
  });
  EXPECT_TRUE(together);
}

TEST(WorkerPool, AThrowingIndexIsThrownAgainAndThePoolStaysUsable) {
  WorkerPool pool(4);
  std::atomic<int> calls{0};
  EXPECT_THROW(pool.ParallelFor(100,
                                [&](std::size_t i) {
                                  ++calls;
                                  if (i == 3) throw std::runtime_error("index 3");
                                }),
               std::runtime_error);
  // Only an upper bound, as indices not yet started may be dropped after the failure.
  EXPECT_LE(calls, 100);
  calls = 0;
  pool.ParallelFor(100, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 100);
}

TEST(WorkerPool, SubmittedTasksEndBeforeWaitReturnsWhichThrowsTheFirstFailureOnce) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    WorkerPool pool(threads);
    std::atomic<int> ran{0};
    for (int k = 0; k < 50; ++k) pool.Submit([&] { ++ran; });
    pool.Wait();
    EXPECT_EQ(ran, 50);
    pool.Submit([] { throw std::runtime_error("task"); });
    pool.Submit([&] { ++ran; });
    EXPECT_THROW(pool.Wait(), std::runtime_error);
    // The task queued behind the failing one has run too: 50 + 1.
    EXPECT_EQ(ran, 51);
    EXPECT_NO_THROW(pool.Wait());
  }
}

TEST(WorkerPool, ParallelForEndsWhileEveryWorkerIsBusyWithALongTask) {
  WorkerPool pool(3);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> busy{0};
  // Two tasks for a pool of three leave only the calling thread to do the loop below.
  for (int k = 0; k < pool.Threads() - 1; ++k) {
    pool.Submit([&] {
      ++busy;
      std::unique_lock<std::mutex> held(lock);
      released.wait_for(held, kPatience, [&] { return release; });
    });
  }
  std::atomic<int> calls{0};
  pool.ParallelFor(10, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 10);
  {
    // Set under the lock, so a task cannot miss the wake-up between testing the flag and going to
    // sleep.
    const std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  released.notify_all();
  pool.Wait();
  // Checked after Wait, because a task may start only after the loop has ended.
  EXPECT_EQ(busy, pool.Threads() - 1);
}

}  // namespace
}  // namespace rasterout::render
