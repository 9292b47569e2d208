#include "core/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace vorlis {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
constexpr std::int64_t kUnixToInternal = 62'135'596'800;
constexpr std::int64_t kSecondsPerDay = 86'400;

struct Civil {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool isLeap(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string format(Time t, bool withFraction) {
  const std::int64_t unix = t.unixSeconds();
  const std::int64_t days = floorDiv(unix, kSecondsPerDay);
  const std::int64_t secs = unix - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, secs / 3600,
                                secs / 60 % 60, secs % 60);
  if (withFraction && t.nanosecond() != 0) {
    std::string frac = fmt::format("{:09}", t.nanosecond());
    while (!frac.empty() && frac.back() == '0')
      frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

// Parses exactly `width` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::fromUnix(std::int64_t seconds, std::int64_t nanos) {
  seconds = saturatingAdd(seconds, floorDiv(nanos, kNanosPerSecond));
  nanos -= floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  Time t;
  t.seconds_ = saturatingAdd(seconds, kUnixToInternal);
  t.nanos_ = static_cast<std::int32_t>(nanos);
  return t;
}

Time Time::fromSystem(std::chrono::system_clock::time_point point) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
  return fromUnix(floorDiv(ns, kNanosPerSecond), ns - floorDiv(ns, kNanosPerSecond) * kNanosPerSecond);
}

std::int64_t Time::unixSeconds() const noexcept {
  return seconds_ - kUnixToInternal;
}

std::chrono::system_clock::time_point Time::toSystem() const {
  using Sys = std::chrono::system_clock;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Sys::duration::max()).count() - 1;
  const std::int64_t s = std::clamp<std::int64_t>(unixSeconds(), -limit, limit);
  return Sys::time_point(
      std::chrono::duration_cast<Sys::duration>(std::chrono::seconds(s) + std::chrono::nanoseconds(nanos_)));
}

Time Time::add(Duration d) const {
  const std::int64_t n = d.count();
  const std::int64_t secs = n / kNanosPerSecond;
  std::int64_t nanos = nanos_ + n % kNanosPerSecond;
  Time t;
  t.seconds_ = saturatingAdd(seconds_, secs);
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    t.seconds_ = saturatingAdd(t.seconds_, -1);
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    t.seconds_ = saturatingAdd(t.seconds_, 1);
  }
  t.nanos_ = static_cast<std::int32_t>(nanos);
  return t;
}

Time::Duration Time::sub(Time other) const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t secs = 0;
  std::int64_t ns = 0;
  std::int64_t total = 0;
  if (__builtin_sub_overflow(seconds_, other.seconds_, &secs) ||
      __builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(nanos_) - other.nanos_, &total)) {
    return Duration(*this > other ? kMax : kMin);
  }
  return Duration(total);
}

std::string formatRFC3339Nano(Time t) {
  return format(t, true);
}

std::string formatRFC3339(Time t) {
  return format(t, false);
}

Result<Time> parseRFC3339(std::string_view text) {
  auto bad = [&](std::string_view why) { return fail("parse RFC 3339 time {:?}: {}", text, why); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return bad("want the form 2006-01-02T15:04:05Z07:00");
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > daysInMonth(year, month)) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = kNanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start < 9) {
        scale /= 10;
        nanos += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return bad("fractional second without digits");
  }
  std::int64_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = 0, om = 0;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om))
      return bad("invalid time zone offset");
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("missing time zone");
  }
  if (pos != text.size()) return bad("extra text after the time zone");
  const std::int64_t unix =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return Time::fromUnix(unix, nanos);
}

Status Clock::sleepUntil(const Context& ctx, Time deadline) const {
  // The clock may be set back meanwhile: the wait ends only when it reads the deadline.
  for (Time now = this->now(); now.before(deadline); now = this->now()) {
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

template <class Ready>
bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx, Ready ready) const {
  // The cancellation callback takes `mutex_`, so the context is only consulted with it released.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  lock.unlock();
  auto wake = ctx.onCancel([this, ended] {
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
        if (done) return ready();
      }
    } else {
      changed_.wait(lock);
    }
  }
}

Status ManualClock::sleep(const Context& ctx, Time::Duration duration) const {
  VORLIS_TRY(ctx.check());
  std::unique_lock lock(mutex_);
  ++sleeps_;
  if (autoAdvance_) {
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
  return sleepLocked(lock, ctx, deadline);
}

Status ManualClock::sleepLocked(std::unique_lock<std::mutex>& lock, const Context& ctx, Time until) const {
  ++sleepers_;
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
  changed_.notify_all();
}

void ManualClock::set(Time t) {
  {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  changed_.notify_all();
}

void ManualClock::setAutoAdvance(bool on) {
  std::lock_guard lock(mutex_);
  autoAdvance_ = on;
}

Status ManualClock::waitForSleepers(const Context& ctx, int n) const {
  std::unique_lock lock(mutex_);
  if (waitUntil(lock, ctx, [&] { return sleepers_ >= n; })) return {};
  lock.unlock();
  return ctx.check();
}

std::int64_t ManualClock::sleepCount() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace vorlis
