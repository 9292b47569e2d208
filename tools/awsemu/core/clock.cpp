#include "awsemu/core/clock.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace awsemu {

Clock::TimePoint Clock::now() const {
  return std::chrono::system_clock::now() + offset();
}

Clock::TimePoint Clock::wallNow() const {
  return std::chrono::system_clock::now();
}

void Clock::advance(Duration by) {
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

namespace {
std::tm utc(Clock::TimePoint time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string iso8601(Clock::TimePoint time) {
  std::tm tm = utc(time);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string httpDate(Clock::TimePoint time) {
  std::tm tm = utc(time);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool parseHttpDate(std::string_view text, Clock::TimePoint& out) {
  std::tm tm{};
  std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return false;
  out = std::chrono::system_clock::from_time_t(timegm(&tm));
  return true;
}

}  // namespace awsemu
