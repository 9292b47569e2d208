/*
 * Runs small tasks through mapIndexed and forEachIndexed and checks what the pool promises about
 * their results. Results are stored by task index, and firstError then picks the failure with the
 * lowest index, however the threads interleave. The tests cover the limit on concurrency,
 * cancellation, skipping after a failure, exceptions, and a system that grants too few threads.
 * Where the exact set of tasks run matters, a single worker makes the order fixed.
 */
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace vorlis {
namespace {

TEST(WorkerPool, ReportsTheLowestFailingIndexWhateverTheTiming) {
  const std::set<std::size_t> failing = {31, 12, 57};
  for (int round = 0; round < 20; ++round) {
    // The seed is the round number, so the rounds differ from one another but a failing one can be
    // repeated with the same delays.
    std::mt19937 rng(static_cast<unsigned>(round));
    std::vector<int> delays(64);
    for (int& d : delays)
      d = static_cast<int>(rng() % 500);
    auto results = mapIndexed<std::size_t>(
        Context::background(), delays.size(),
        [&](const Context&, std::size_t i) -> Result<std::size_t> {
          // Later indices tend to finish first.
          std::this_thread::sleep_for(std::chrono::microseconds(delays[i] + (64 - static_cast<int>(i)) * 20));
          if (failing.contains(i)) return fail("task {} failed", i);
          return i * 10;
        },
        {.workers = 8});
    ASSERT_EQ(results.size(), 64u);
    auto first = firstError(results);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "task 12 failed") << "round " << round;
    // Tasks below the lowest failing index must have run and kept their values. Nothing is
    // asserted for the other tasks above 12, as their outcome may depend on timing.
    for (std::size_t i = 0; i < 12; ++i) {
      ASSERT_TRUE(results[i]);
      EXPECT_EQ(*results[i], i * 10);
    }
  }
}

TEST(WorkerPool, RunsEveryTaskWithBoundedConcurrency) {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> ran{0};
  auto st = forEachIndexed(Context::background(), 100, [&](const Context&, std::size_t) -> Status {
    const int now = ++running;
    int seen = peak.load();
    // Raises the peak without a lock. A failed exchange reloads seen, so with now = 5 and seen =
    // 3, if another task stores 6 meanwhile, seen becomes 6 and the loop ends without lowering the
    // peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // The pause makes tasks overlap; without it they could finish so fast that too many workers
    // would go unnoticed.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --running;
    ++ran;
    return {};
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(ran.load(), 100);
  EXPECT_LE(peak.load(), static_cast<int>(kDefaultPoolWorkers));
  // With zero tasks the callback must not run, as its failure would turn the status into an error.
  EXPECT_TRUE(forEachIndexed(Context::background(), 0,
                             [](const Context&, std::size_t) -> Status { return fail("never called"); }));
}

TEST(WorkerPool, StopsStartingTasksOnceCancelled) {
  auto ctx = Context::background().withCancel();
  const Error stop("interrupted");
  auto results = mapIndexed<int>(ctx, 10,
                                 [&](const Context&, std::size_t i) -> Result<int> {
                                   // With one worker, tasks 0 to 3 start in order before the
                                   // cancellation. Task 3 cancels the context and still returns
                                   // normally, so its value is kept. The tasks from 4 on never
                                   // start and carry the cancellation's own error.
                                   if (i == 3) ctx.cancel(stop);
                                   return static_cast<int>(i);
                                 },
                                 {.workers = 1});
  for (std::size_t i = 0; i <= 3; ++i)
    EXPECT_TRUE(results[i]) << i;
  for (std::size_t i = 4; i < 10; ++i) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_TRUE(is(results[i].error(), stop)) << i;
  }
}

TEST(WorkerPool, SkipsLaterTasksAfterAFailureUnlessAskedToContinue) {
  struct Case {
    bool stopOnError;
    int wantRan;
  };
  // A single worker runs tasks in index order, so the counts are exact: 0, 1 and 2 run before the
  // stop, giving 3, or all 6 run when the pool continues.
  for (const Case& c : {Case{true, 3}, Case{false, 6}}) {
    std::atomic<int> ran{0};
    auto results = mapIndexed<int>(Context::background(), 6,
                                   [&](const Context&, std::size_t i) -> Result<int> {
                                     ++ran;
                                     // An exception must not escape a worker thread, which would
                                     // end the program. The pool turns it into that task's error,
                                     // with the index put before the text.
                                     if (i == 2) throw std::runtime_error("boom");
                                     return 1;
                                   },
                                   {.workers = 1, .stopOnError = c.stopOnError});
    EXPECT_EQ(ran.load(), c.wantRan);
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(results[2].error().message(), "task 2 failed: boom");
    if (c.stopOnError) {
      EXPECT_TRUE(is(results[5].error(), ErrTaskSkipped));
    }
  }
}

TEST(WorkerPool, RunsEveryTaskWhenTheSystemRefusesThreads) {
  // The system grants `granted` threads and refuses the rest, as std::thread does under a thread
  // limit: the pool must neither crash nor drop a task, and keeps its lowest-failing-index rule.
  for (std::size_t granted : {0u, 1u, 3u}) {
    std::atomic<std::size_t> started{0};
    std::set<std::thread::id> threads;
    // Tasks on different threads insert into the set, which is not safe for concurrent writes.
    std::mutex threadsMutex;
    auto results = mapIndexed<std::size_t>(
        Context::background(), 50,
        [&](const Context&, std::size_t i) -> Result<std::size_t> {
          {
            std::lock_guard lock(threadsMutex);
            threads.insert(std::this_thread::get_id());
          }
          // The higher failing index is tested along with the lower one, so that firstError has a
          // choice to make; with stopOnError off, the other 48 tasks must all succeed.
          if (i == 41 || i == 17) return fail("task {} failed", i);
          return i;
        },
        {.workers = 8, .stopOnError = false, .startThread = [&](std::function<void()> work) {
           if (started >= granted)
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
           ++started;
           return std::thread(std::move(work));
         }});
    ASSERT_EQ(results.size(), 50u) << granted;
    for (std::size_t i = 0; i < 50; ++i) {
      if (i == 41 || i == 17) continue;
      ASSERT_TRUE(results[i]) << "granted " << granted << " task " << i;
      EXPECT_EQ(*results[i], i);
    }
    auto first = firstError(results);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "task 17 failed") << granted;
    // The pool must have used up what it was granted: it asked for threads until the first refusal
    // at least, and did not give up sooner.
    EXPECT_EQ(started.load(), granted);
    // With no thread granted, the caller's own thread runs every task.
    if (granted == 0)
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    else
      EXPECT_LE(threads.size(), granted);
  }
}

}  // namespace
}  // namespace vorlis
