/*
 * Supplies the emulator's time and converts it to and from milliseconds and text. The shift from
 * wall time is a single atomic count of nanoseconds, so threads can read and move it without a
 * lock.
 */
#include "awsemu/core/clock.hpp"

#include <fmt/format.h>

#include "core/time_text.hpp"

namespace awsemu {

Clock::TimePoint Clock::now() const {
  return std::chrono::system_clock::now() + offset();
}

Clock::TimePoint Clock::wallNow() const {
  return std::chrono::system_clock::now();
}

void Clock::advance(Duration by) {
  // An atomic add, so simultaneous advances all count; setOffset replaces the total instead.
  offsetNanos_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

Clock::Duration Clock::offset() const {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(offsetNanos_.load()));
}

void Clock::setOffset(Duration offset) {
  offsetNanos_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(offset).count());
}

std::int64_t toMillis(Clock::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::TimePoint fromMillis(std::int64_t millis) {
  return Clock::TimePoint(std::chrono::milliseconds(millis));
}

std::string iso8601(Clock::TimePoint time) {
  // Rounding down keeps the remainder within 0 to 999 even before 1970: one millisecond before the
  // epoch is second -1 plus 999.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(time - whole);
  std::string out = vorlis::formatRFC3339(vorlis::Time::fromSystem(whole));
  // The fraction goes just before the final "Z", padded to three digits, so 7 becomes ".007".
  out.insert(out.size() - 1, fmt::format(".{:03}", millis.count()));
  return out;
}

std::string httpDate(Clock::TimePoint time) {
  return vorlis::formatHttpDate(vorlis::Time::fromSystem(time));
}

bool parseHttpDate(std::string_view text, Clock::TimePoint& out) {
  auto t = vorlis::parseHttpDate(text);
  // On malformed text, out keeps its previous value.
  if (!t) return false;
  out = t->toSystem();
  return true;
}

}  // namespace awsemu
