// The window of requests in flight: shrinking on throttles, growing back, bounding concurrency and
// giving up a wait when the context ends.

#include "core/congestion_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlis {
namespace {

TEST(CongestionWindow, ThrottlesHalveOncePerWindowAndAnswersGrowItBack) {
  struct Step {
    const char* what;
    int answers;  // answered this many times
    bool throttled;
    std::size_t limit;  // the limit afterwards
  } steps[] = {
      {"starts at the maximum", 0, false, 16},
      {"the first throttle halves", 1, true, 8},
      {"a burst from the same window does not halve again", 7, true, 8},
      {"one answer past the window halves again", 2, true, 4},
      {"never below the minimum", 20, true, 2},
      {"a window of good answers grows it by one", 2, false, 3},
      {"then three more by one again", 3, false, 4},
      {"growth continues up to the maximum", 500, false, 16},
  };
  // The steps run in order on this one window, so each expected limit rests on every answer before
  // it. From 16, one throttle gives 8, seven more leave it at 8, and two more bring it to 4.
  // Inserting or reordering a step changes what the later rows must expect.
  CongestionWindow window(2, 16);
  for (const Step& step : steps) {
    for (int i = 0; i < step.answers; ++i)
      window.answered(step.throttled);
    EXPECT_EQ(window.limit(), step.limit) << step.what;
  }
}

TEST(CongestionWindow, BoundsTheRequestsInFlight) {
  CongestionWindow window(1, 16);
  for (int i = 0; i < 2; ++i)
    window.answered(true);  // 16 -> 8; the second is inside the same window
  // The bound checked at the end is this 8. No thread calls answered, so the limit stays put while
  // they run.
  ASSERT_EQ(window.limit(), 8u);

  const Context ctx = Context::background();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto slot = window.acquire(ctx);
        ASSERT_TRUE(slot.has_value());
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored its count
        // or another has recorded one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        // The count drops before the slot is given back at the end of the iteration. The other way
        // round, a thread taking the freed slot could push the count to 9 without the window
        // having let in too many.
        --inside;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_LE(most.load(), 8);
  EXPECT_EQ(window.inFlight(), 0u);
}

TEST(CongestionWindow, AWaitEndsWithTheContext) {
  CongestionWindow window(1, 1);
  const Context root = Context::background();
  auto held = window.acquire(root);
  ASSERT_TRUE(held.has_value());

  const Context cancelled = root.withCancel();
  // The cancel may come before or during the wait below, and both must end in the same error.
  std::thread canceller([&] { cancelled.cancel(); });
  auto waited = window.acquire(cancelled);
  canceller.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(is(waited.error(), ErrCanceled));

  const Context expired = root.withTimeout(std::chrono::milliseconds(1));
  auto timed = window.acquire(expired);
  ASSERT_FALSE(timed.has_value());
  EXPECT_TRUE(is(timed.error(), ErrDeadlineExceeded));

  { auto released = std::move(*held); }
  // The only slot is free again because the block above moved it into a local whose scope has
  // ended.
  EXPECT_TRUE(window.acquire(root).has_value());
}

}  // namespace
}  // namespace vorlis
