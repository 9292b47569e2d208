#pragma once
// Wall-clock instants with nanosecond precision, their RFC 3339 text, and the clock that every
// time-dependent step reads. `Time` spans years 1 to 9999 and has a zero value (0001-01-01T00:00:00Z)
// that stands for "not set", as a JSON record that lacks a timestamp decodes to it. A `Clock` gives
// the current time and sleeps under a `Context`; the manual clock lets tests move time by hand.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

  bool isZero() const noexcept { return seconds_ == 0 && nanos_ == 0; }
  std::int64_t unixSeconds() const noexcept;
  // Nanoseconds within the second, in [0, 1e9).
  std::int32_t nanosecond() const noexcept { return nanos_; }
  std::chrono::system_clock::time_point toSystem() const;

  // Saturating arithmetic: results stay representable.
  Time add(Duration d) const;
  // this - other, saturated to the range of `Duration`.
  Duration sub(Time other) const;

  bool before(Time other) const noexcept { return *this < other; }
  bool after(Time other) const noexcept { return *this > other; }
  friend constexpr auto operator<=>(const Time&, const Time&) = default;

 private:
  // Seconds since 0001-01-01T00:00:00Z, so that the zero value is the zero time.
  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
};

// RFC 3339 in UTC with suffix "Z" and up to nine fractional digits, trailing zeros dropped (no fraction
// at all when it is zero): "2024-05-01T10:20:30.5Z".
std::string formatRFC3339Nano(Time t);
// RFC 3339 in UTC without fraction: "2024-05-01T10:20:30Z".
std::string formatRFC3339(Time t);

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional "." and one or more digits (digits past the
// ninth are dropped), then "Z" or an offset "+hh:mm"/"-hh:mm" (hh below 24, mm below 60). "T" and "Z"
// must be upper case; fields must be in range (leap days checked, no leap seconds). The result is the
// same instant, in UTC.
Result<Time> parseRFC3339(std::string_view text);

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
  void setAutoAdvance(bool on);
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
