#include "aws/protocol/restxml.hpp"

#include <ctime>

#include "aws/sigv4.hpp"

namespace vorlis::aws::restxml {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::tm utc(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::chrono::system_clock::time_point fromUtc(int year, int month, int day, int hour, int minute,
                                              int second) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string encodeKey(std::string_view key) {
  return sigv4::uriEncode(key, true);
}

std::string encodeLabel(std::string_view label) {
  return sigv4::uriEncode(label, false);
}

void setOptional(http::Headers& headers, std::string_view name, const std::optional<std::string>& value) {
  if (value) headers.set(name, *value);
}

std::string formatHttpDate(std::chrono::system_clock::time_point time) {
  std::tm tm = utc(time);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  // "Sun, 30 Aug 2015 12:36:00 GMT"
  int day, year, hour, minute, second;
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      !digits(text, 5, 2, day) || !digits(text, 12, 4, year) || !digits(text, 17, 2, hour) ||
      !digits(text, 20, 2, minute) || !digits(text, 23, 2, second))
    return fail("invalid HTTP date {:?}", std::string(text));
  std::string_view mon = text.substr(8, 3);
  for (int m = 0; m < 12; ++m)
    if (mon == kMonths[m]) return fromUtc(year, m + 1, day, hour, minute, second);
  return fail("invalid HTTP date {:?}", std::string(text));
}

std::string formatIso8601(std::chrono::system_clock::time_point time) {
  std::tm tm = utc(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
  // "2015-08-30T12:36:00Z", optionally with a fraction, or "+00:00" for Z.
  int year, month, day, hour, minute, second;
  if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return fail("invalid timestamp {:?}", std::string(text));
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += std::chrono::nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
  }
  std::string_view zone = text.substr(pos);
  if (zone != "Z" && zone != "z" && zone != "+00:00")
    return fail("invalid timestamp {:?}", std::string(text));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return fail("invalid timestamp {:?}", std::string(text));
  return fromUtc(year, month, day, hour, minute, second) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

std::optional<std::string> etag(const http::Headers& headers) {
  if (auto v = headers.get("ETag")) return std::string(*v);
  if (auto v = headers.get("ETtag")) return std::string(*v);
  return std::nullopt;
}

}  // namespace vorlis::aws::restxml
