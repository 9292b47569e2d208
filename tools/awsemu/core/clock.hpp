#pragma once
// The emulator's clock: wall time plus an offset that the control API can advance. Every
// time-dependent behaviour (LastModified, key propagation, deployment and validation delays) reads
// it, so tests move time forward instead of sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace awsemu {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  TimePoint now() const;
  // The real wall time, without the offset: signature dates are checked against it, since clients
  // sign with their own clock.
  TimePoint wallNow() const;
  void advance(Duration by);
  Duration offset() const;
  void setOffset(Duration offset);

 private:
  std::atomic<std::int64_t> offsetNanos_{0};
};

// Milliseconds since the epoch, the form of times in a state directory.
std::int64_t toMillis(Clock::TimePoint time);
Clock::TimePoint fromMillis(std::int64_t millis);

// RFC 3339 / ISO 8601 with milliseconds in UTC: "2024-05-01T12:00:00.000Z".
std::string iso8601(Clock::TimePoint time);
// IMF-fixdate: "Wed, 01 May 2024 12:00:00 GMT".
std::string httpDate(Clock::TimePoint time);
// Parses an HTTP date in any of its three forms (vorlis::parseHttpDate); false when malformed.
bool parseHttpDate(std::string_view text, Clock::TimePoint& out);

}  // namespace awsemu
