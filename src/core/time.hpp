#pragma once
// Wall-clock instants with nanosecond precision, and the clock that every time-dependent step reads.
// `Time` spans years 1 to 9999 and has a zero value (0001-01-01T00:00:00Z) that stands for "not set",
// as a JSON record that lacks a timestamp decodes to it; arithmetic that would leave the span stops
// at its first or last instant. Its text forms (RFC 3339, HTTP dates, epoch seconds) are in
// core/time_text.hpp. A `Clock` gives the current time and sleeps under a `Context`; the manual clock
// lets tests move time by hand.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis {

class Time {
 public:
  using Duration = std::chrono::nanoseconds;

  // The zero time, 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  // `seconds` since 1970-01-01T00:00:00Z plus `nanos` (normalised into [0, 1e9)).
  static Time fromUnix(std::int64_t seconds, std::int64_t nanos = 0);
  static Time fromSystem(std::chrono::system_clock::time_point point);
  // The last instant of the span, 9999-12-31T23:59:59.999999999Z.
  static Time max();

  bool isZero() const noexcept { return *this == Time(); }
  std::int64_t unixSeconds() const noexcept { return seconds_.time_since_epoch().count(); }
  // The whole second, as a calendar-ready time point.
  std::chrono::sys_seconds sysSeconds() const noexcept { return seconds_; }
  // Nanoseconds within the second, in [0, 1e9).
  std::int32_t nanosecond() const noexcept { return nanos_; }
  // Clamped to what the system clock can hold (about 1678 to 2262).
  std::chrono::system_clock::time_point toSystem() const;

  // Saturating arithmetic: results stay within the span.
  Time add(Duration d) const;
  // this - other, saturated to the range of `Duration`.
  Duration sub(Time other) const;

  bool before(Time other) const noexcept { return *this < other; }
  bool after(Time other) const noexcept { return *this > other; }
  friend constexpr auto operator<=>(const Time&, const Time&) = default;

 private:
  static constexpr std::chrono::sys_seconds kFirst{
      std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

  // The time `seconds` + `nanos` (nanos in [0, 1e9)), clamped to the span.
  static Time clamped(std::chrono::seconds sinceEpoch, std::int32_t nanos);

  std::chrono::sys_seconds seconds_ = kFirst;
  std::int32_t nanos_ = 0;
};

// The source of the current time and of waiting. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
  // Waits for `duration` unless `ctx` ends first; then fails with the context's cause.
  virtual Status sleep(const Context& ctx, Time::Duration duration) const = 0;
  // Waits until the clock reads `deadline` or later, unless `ctx` ends first. This is the timer of a
  // background task (a periodic renewal): a manual clock never moves itself for it, even in
  // auto-advance mode, so it fires only once time is moved past `deadline` by other means.
  virtual Status sleepUntil(const Context& ctx, Time deadline) const;
};

// The system's clock; sleeping waits for real.
class SystemClock final : public Clock {
 public:
  Time now() const override;
  Status sleep(const Context& ctx, Time::Duration duration) const override;
};

// A clock for tests. In auto-advance mode (the default) every sleep moves the time forward by its
// duration at once, so that bounded polls and waits finish without waiting. In manual mode a sleep
// blocks until `advance`/`set` moves the time past its end, or its context ends; `waitForSleepers`
// lets a test synchronise with a background task (a heartbeat) before moving time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time::fromUnix(1'700'000'000), bool autoAdvance = true);

  Time now() const override;
  Status sleep(const Context& ctx, Time::Duration duration) const override;
  // Blocks in either mode until `advance`, `set` or an auto-advancing sleep reaches `deadline`;
  // counts as a sleep and, while it waits, as a sleeper.
  Status sleepUntil(const Context& ctx, Time deadline) const override;

  void advance(Time::Duration d);
  void set(Time t);
  // Blocks until at least `n` sleeps are waiting (manual mode) or `ctx` ends.
  Status waitForSleepers(const Context& ctx, int n) const;
  // Total number of sleep calls so far.
  std::int64_t sleepCount() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable Time now_;  // a sleep moves it in auto-advance mode
  bool autoAdvance_;
  mutable int sleepers_ = 0;
  mutable std::int64_t sleeps_ = 0;

  // Counted as a sleeper, waits until the time reaches `until` or the context ends; unlocks `lock`.
  Status sleepLocked(std::unique_lock<std::mutex>& lock, const Context& ctx, Time until) const;
  // Waits on `changed_` until `ready` holds or the context ends; false when the context ended.
  template <class Ready>
  bool waitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx, Ready ready) const;
};

}  // namespace vorlis
