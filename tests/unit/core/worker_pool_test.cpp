#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlis {
namespace {

TEST(WorkerPool, ReportsTheLowestFailingIndexWhateverTheTiming) {
  const std::set<std::size_t> failing = {31, 12, 57};
  for (int round = 0; round < 20; ++round) {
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
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --running;
    ++ran;
    return {};
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(ran.load(), 100);
  EXPECT_LE(peak.load(), static_cast<int>(kDefaultPoolWorkers));
  EXPECT_TRUE(forEachIndexed(Context::background(), 0,
                             [](const Context&, std::size_t) -> Status { return fail("never called"); }));
}

TEST(WorkerPool, StopsStartingTasksOnceCancelled) {
  auto ctx = Context::background().withCancel();
  const Error stop("interrupted");
  auto results = mapIndexed<int>(ctx, 10,
                                 [&](const Context&, std::size_t i) -> Result<int> {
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
  for (const Case& c : {Case{true, 3}, Case{false, 6}}) {
    std::atomic<int> ran{0};
    auto results = mapIndexed<int>(Context::background(), 6,
                                   [&](const Context&, std::size_t i) -> Result<int> {
                                     ++ran;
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

}  // namespace
}  // namespace vorlis
