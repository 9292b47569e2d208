/*
 * Exercises how an end, by cancel or by deadline, travels from a context to those derived from it,
 * and how waits and callbacks react. The tests build short chains from Context::background(), end
 * one link and read done(), err() or the result of a sleep. The last test leaves contexts behind
 * and tries the signal watch in a forked process, which reports through its exit status.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace vorlis {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsWithTheFirstCause) {
  Context root = Context::background().withCancel();
  Context child = root.withCancel();
  Context grandchild = child.withTimeout(1h);
  Error lost("lease lost");
  EXPECT_FALSE(grandchild.done());
  root.cancel(lost);
  root.cancel(Error("second cause is ignored"));
  // The cancel was made two levels up, so it has to pass through child to get here.
  ASSERT_TRUE(grandchild.done());
  EXPECT_TRUE(is(*grandchild.err(), lost));
  EXPECT_TRUE(is(child.check().error(), lost));
  // A context derived after the end starts ended.
  EXPECT_TRUE(is(*root.withCancel().err(), lost));
}

TEST(Context, ChildCancelLeavesParentRunning) {
  Context root = Context::background().withCancel();
  Context child = root.withCancel();
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(is(*child.err(), ErrCanceled));
  EXPECT_FALSE(root.done());
}

TEST(Context, DeadlineEndsWaitsAndIsInherited) {
  Context parent = Context::background().withTimeout(30ms);
  Context child = parent.withTimeout(1h);
  ASSERT_TRUE(child.deadline().has_value());
  // The child asked for an hour but takes the earlier bound, 30 ms, from its parent; the 10 s
  // sleep below ends then.
  EXPECT_EQ(*child.deadline(), *parent.deadline());
  auto status = child.sleepFor(10s);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(is(status.error(), ErrDeadlineExceeded));
  EXPECT_TRUE(parent.done());
  EXPECT_EQ(*child.remaining(), Context::Clock::duration::zero());
}

TEST(Context, SleepWakesOnCancellationFromAnotherThread) {
  Context ctx = Context::background().withCancel();
  std::atomic<int> calls{0};
  auto registration = ctx.onCancel([&] { calls++; });
  {
    // Adds 100 rather than 1, so a callback that outlived its registration would show as 101 in
    // the count below.
    auto dropped = ctx.onCancel([&] { calls += 100; });
  }  // unregistered before the cancel
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  auto status = ctx.sleepFor(1h);
  canceller.join();
  EXPECT_TRUE(is(status.error(), ErrCanceled));
  EXPECT_EQ(calls.load(), 1);
  // Registering on an ended context calls at once.
  auto late = ctx.onCancel([&] { calls++; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, SleepReturnsSuccessWhenNothingEnds) {
  Context ctx = Context::background();
  EXPECT_TRUE(ctx.sleepFor(1ms).has_value());
  EXPECT_FALSE(ctx.deadline().has_value());
}

// A process whose output reader went away keeps running (and can still release what it holds): the
// write fails with EPIPE. Checked in a child, since the watch is process-wide.
TEST(SignalWatch, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit and so never runs the rest of the test program. Status 3 means the
  // pipe failed, 1 that the write did not give EPIPE.
  if (child == 0) {
    installSignalWatch();
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(3);
    ::close(fds[0]);
    const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
    ::_exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by SIGPIPE would show here, before an exit status can be read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vorlis
