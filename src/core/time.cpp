/*
 * Does overflow-proof arithmetic on times held as whole seconds plus nanoseconds, and supplies a
 * system clock and a manually driven one. Results of `fromUnix` and `add` go through `split` and
 * `clamped`, which keep the nanoseconds in [0, 1e9) and the seconds within the supported span.
 * `ManualClock` guards its time and counters with one mutex and announces changes on one condition
 * variable; sleepers and `waitForSleepers` both block in `waitUntil`, each with its own condition.
 */
#include "core/time.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace vorlis {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

constexpr sys_seconds kLast{std::chrono::sys_days{std::chrono::year{9999} / std::chrono::December / 31} +
                            std::chrono::hours{23} + std::chrono::minutes{59} + seconds{59}};
constexpr std::int32_t kLastNanos = 999'999'999;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Beyond the span by more than any `Duration` (about 292 years), yet far from overflowing.
constexpr seconds kClampMargin{std::chrono::years{300}};

// A count of nanoseconds as whole seconds, rounded down, and the nanoseconds left in [0, 1e9). Plain
// integer arithmetic: converting the seconds back to nanoseconds could overflow near the limits.
struct Split {
  seconds whole;
  std::int32_t rest;
};

Split split(std::int64_t nanos) {
  std::int64_t whole = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  // Division truncates toward zero, so negative counts need a borrow: -1 becomes -1 s and
  // 999,999,999 ns.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --whole;
  }
  return Split{seconds(whole), static_cast<std::int32_t>(rest)};
}

}  // namespace

Time Time::clamped(seconds sinceEpoch, std::int32_t nanos) {
  Time t;
  if (sys_seconds(sinceEpoch) < kFirst) return t;
  if (sys_seconds(sinceEpoch) > kLast) return max();
  t.seconds_ = sys_seconds(sinceEpoch);
  t.nanos_ = nanos;
  return t;
}

Time Time::max() {
  Time t;
  t.seconds_ = kLast;
  t.nanos_ = kLastNanos;
  return t;
}

Time Time::fromUnix(std::int64_t unixSeconds, std::int64_t nanos) {
  // Clamping comes before the addition so that extreme seconds cannot overflow. The margin exceeds
  // what `nanos` can add, so a value clamped outside the span still ends up outside it.
  const seconds near = std::clamp(seconds(unixSeconds), kFirst.time_since_epoch() - kClampMargin,
                                  kLast.time_since_epoch() + kClampMargin);
  const Split n = split(nanos);
  return clamped(near + n.whole, n.rest);
}

Time Time::fromSystem(std::chrono::system_clock::time_point point) {
  return fromUnix(0, std::chrono::duration_cast<nanoseconds>(point.time_since_epoch()).count());
}

std::chrono::system_clock::time_point Time::toSystem() const {
  using Sys = std::chrono::system_clock;
  // One second is held back so that adding `nanos_` cannot pass the system clock's limit. Times
  // beyond its range land on the nearest limit second.
  const auto limit = std::chrono::floor<seconds>(Sys::duration::max()) - seconds(1);
  const seconds s = std::clamp(seconds_.time_since_epoch(), -limit, limit);
  return Sys::time_point(std::chrono::duration_cast<Sys::duration>(s + nanoseconds(nanos_)));
}

Time Time::add(Duration d) const {
  // Adding -0.2 s to 0.9 s splits into -1 s and 0.8 s; the fractions sum to 1.7 s, whose carry
  // cancels the -1 and leaves 0.7 s.
  const Split by = split(d.count());
  const Split sum = split(std::int64_t{nanos_} + by.rest);  // below 2e9: a carry of at most one second
  return clamped(seconds_.time_since_epoch() + by.whole + sum.whole, sum.rest);
}

Time::Duration Time::sub(Time other) const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t secs = (seconds_ - other.seconds_).count();  // within a few times 1e11
  std::int64_t ns = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(nanos_) - other.nanos_, &total)) {
    // Overflow saturates in the direction of the difference.
    return Duration(*this > other ? kMax : kMin);
  }
  return Duration(total);
}

Status Clock::sleepUntil(const Context& ctx, Time deadline) const {
  // The clock may be set back meanwhile: the wait ends only when it reads the deadline.
  for (Time now = this->now(); now.before(deadline); now = this->now()) {
    // `sub` may saturate for a distant deadline; the loop then simply sleeps again for the rest.
    VORLIS_TRY(sleep(ctx, deadline.sub(now)));
  }
  return ctx.check();
}

Time SystemClock::now() const {
  return Time::fromSystem(std::chrono::system_clock::now());
}

Status SystemClock::sleep(const Context& ctx, Time::Duration duration) const {
  return ctx.sleepFor(std::chrono::duration_cast<Context::Clock::duration>(duration));
}

ManualClock::ManualClock(Time start, bool autoAdvance) : now_(start), autoAdvance_(autoAdvance) {}

Time ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Returns with `lock` held, true once `ready` holds and false once the context has ended. The lock
// is released on the way in, so state may change before the first test; `ready` is therefore
// tested before any wait, and it wins over a cancellation that arrives at the same time.
template <class Ready>
bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx, Ready ready) const {
  // The cancellation callback takes `mutex_`, so the context is only consulted with it released.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  lock.unlock();
  auto wake = ctx.onCancel([this, ended] {
    // Passing through the mutex after the store closes a gap: a waiter that has just read `ended`
    // as false is already waiting by the time the notification is sent, so it cannot miss it.
    ended->store(true);
    { std::lock_guard guard(mutex_); }
    changed_.notify_all();
  });
  lock.lock();
  for (;;) {
    if (ready()) return true;
    if (ended->load()) return false;
    if (auto deadline = ctx.deadline()) {
      if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        lock.unlock();
        const bool done = ctx.done();
        lock.lock();
        // The clock may have moved while the lock was released, so the condition gets a last look.
        if (done) return ready();
      }
    } else {
      changed_.wait(lock);
    }
  }
}

Status ManualClock::sleep(const Context& ctx, Time::Duration duration) const {
  // Checked before counting, so a call with an ended context does not show up in `sleeps_`.
  VORLIS_TRY(ctx.check());
  std::unique_lock lock(mutex_);
  ++sleeps_;
  if (autoAdvance_) {
    // Moves the clock instead of waiting; a zero or negative duration leaves it where it is.
    if (duration.count() > 0) now_ = now_.add(duration);
    lock.unlock();
    changed_.notify_all();
    return {};
  }
  return sleepLocked(lock, ctx, now_.add(duration));
}

Status ManualClock::sleepUntil(const Context& ctx, Time deadline) const {
  VORLIS_TRY(ctx.check());
  std::unique_lock lock(mutex_);
  ++sleeps_;
  // `autoAdvance_` plays no part here: the wait ends when something else moves the clock to the
  // deadline.
  return sleepLocked(lock, ctx, deadline);
}

Status ManualClock::sleepLocked(std::unique_lock<std::mutex>& lock, const Context& ctx, Time until) const {
  ++sleepers_;
  // Wakes `waitForSleepers`, which shares this condition variable and tests the count just raised.
  changed_.notify_all();
  const bool woke = waitUntil(lock, ctx, [&] { return !now_.before(until); });
  --sleepers_;
  lock.unlock();
  if (woke) return {};
  return ctx.check();
}

void ManualClock::advance(Time::Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_.add(d);
  }
  // All waiters must wake, because each one has its own deadline to compare with the new time.
  changed_.notify_all();
}

void ManualClock::set(Time t) {
  {
    std::lock_guard lock(mutex_);
    // The time may also go backwards; sleepers hold absolute deadlines and just wait longer.
    now_ = t;
  }
  changed_.notify_all();
}

// Lets a caller advance the clock only after `n` sleepers have registered, so their deadlines are
// already fixed by then.
Status ManualClock::waitForSleepers(const Context& ctx, int n) const {
  std::unique_lock lock(mutex_);
  if (waitUntil(lock, ctx, [&] { return sleepers_ >= n; })) return {};
  lock.unlock();
  return ctx.check();
}

std::int64_t ManualClock::sleepCount() const {
  std::lock_guard lock(mutex_);
  // A running total of sleeps begun, unlike `sleepers_`, which drops again as they end.
  return sleeps_;
}

}  // namespace vorlis
