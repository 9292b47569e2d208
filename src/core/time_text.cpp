/*
 * Turns a `Time` into text and text back into a `Time`. The writers split the instant into a
 * calendar date and time of day and print those. The date parsers move a cursor over the text,
 * store what they read unchecked in one set of fields, and then share a single step that checks
 * ranges, applies the zone offset and builds the instant. The two epoch-second parsers skip the
 * calendar and work out whole seconds and a remainder by themselves. Both routes end in the same
 * span check, so an instant outside the span is refused with an error and not clamped.
 */
#include "core/time_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>

#include "core/quote.hpp"

namespace vorlis {
namespace {

using std::chrono::days;
using std::chrono::hh_mm_ss;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year_month_day;

// Positions count from 0 while calendar months count from 1, so the readers add 1 after a match
// and `formatHttpDate` subtracts 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// In the order of std::chrono::weekday's C encoding, Sunday first.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

unexpected<Error> refuse(std::string_view form, std::string_view text, std::string_view why) {
  return fail("parse {} {}: {}", form, quote(text), why);
}

// The calendar date and time of day of a time's whole second.
struct Civil {
  year_month_day date;
  hh_mm_ss<seconds> time;
};

// `floor` rounds towards the past, which keeps the time of day non-negative before 1970: -1 s
// gives day -1 and 86399 s, that is 1969-12-31 23:59:59. A truncating cast would give day 0 and a
// negative time.
Civil civil(Time t) {
  const sys_days day = std::chrono::floor<days>(t.sysSeconds());
  return Civil{year_month_day(day), hh_mm_ss<seconds>(t.sysSeconds() - day)};
}

// The text being parsed; each step consumes only when it succeeds.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool atEnd() const { return rest_.empty(); }
  // The '\0' at the end matches no letter or sign the parsers look for, so callers need no `atEnd`
  // test first, and `letter` never removes a character from an empty text.
  char peek() const { return rest_.empty() ? '\0' : rest_.front(); }

  bool take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  // `upper`, or `lower` when lower case is allowed.
  bool letter(char upper, char lower, bool anyCase) {
    if (peek() != upper && (!anyCase || peek() != lower)) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // From `least` to `most` decimal digits, as many as there are.
  bool number(std::size_t least, std::size_t most, int& out) {
    // Stopping at `most` lets fields stand side by side: "20240501" reads as 4, 2 and 2 digits. It
    // also bounds `value`; callers ask for at most four digits, so the int cannot overflow.
    std::size_t n = 0;
    int value = 0;
    while (n < most && n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9')
      value = value * 10 + (rest_[n++] - '0');
    if (n < least) return false;
    rest_.remove_prefix(n);
    out = value;
    return true;
  }

  // One of `names`; `index` is its position.
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    // The first name that is a prefix of the text wins. "Sun" therefore also matches the start of
    // "Sunday", and it is the separator read next that tells the two forms apart.
    for (std::size_t i = 0; i < N; ++i) {
      if (take(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // One or more digits of a fraction of a second; digits past the ninth are dropped.
  bool fraction(nanoseconds& out) {
    std::size_t n = 0;
    std::int64_t value = 0;
    std::int64_t scale = 1'000'000'000;
    // Each digit is worth a tenth of the one before: "25" gives 200,000,000 + 50,000,000 ns.
    // Digits after the ninth add nothing but are still counted in `n`, so they are consumed and
    // the cursor stops at whatever follows the fraction.
    for (; n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9'; ++n) {
      if (n < 9) {
        scale /= 10;
        value += (rest_[n] - '0') * scale;
      }
    }
    if (n == 0) return false;
    rest_.remove_prefix(n);
    out = nanoseconds(value);
    return true;
  }

 private:
  std::string_view rest_;
};

// The fields of a date and time as read, before they are checked.
struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  nanoseconds fraction{0};
  minutes offset{0};  // east of UTC
};

// "H:MM:SS" or "HH:MM:SS", with an optional fraction of a second.
bool timeOfDay(Cursor& in, Fields& f) {
  if (!in.number(1, 2, f.hour) || !in.take(":") || !in.number(2, 2, f.minute) || !in.take(":") ||
      !in.number(2, 2, f.second))
    return false;
  // Without a "." the time is complete; with one, at least one digit must follow.
  return !in.take(".") || in.fraction(f.fraction);
}

// The instant `whole` + `nanos` when it lies within years 1 to 9999.
Result<Time> withinSpan(seconds whole, nanoseconds nanos, std::string_view form, std::string_view text) {
  // `nanos` may be negative or exceed a second, and flooring brings it into [0, 1e9). For -1.5 s
  // the caller passes -1 s and -500,000,000 ns; the carry is -1, which leaves -2 s and
  // +500,000,000 ns.
  const seconds carry = std::chrono::floor<seconds>(nanos);
  whole += carry;
  nanos -= carry;
  // Comparing whole seconds is enough once `nanos` is normalised: any fraction within the last
  // second still belongs to year 9999.
  if (sys_seconds(whole) < Time().sysSeconds() || sys_seconds(whole) > Time::max().sysSeconds())
    return refuse(form, text, "outside years 1 to 9999");
  return Time::fromUnix(whole.count(), nanos.count());
}

// The instant the fields name. `lastSecond` is 59, or 60 where a leap second is read as the first
// second of the next minute.
Result<Time> instant(const Fields& f, int lastSecond, std::string_view form, std::string_view text) {
  // Building a `year_month_day` checks nothing; `ok()` does. The month is tested first so that a
  // failure of the whole date can be blamed on the day, such as 30 February or 29 February outside
  // a leap year.
  const year_month_day date{std::chrono::year(f.year), std::chrono::month(static_cast<unsigned>(f.month)),
                            std::chrono::day(static_cast<unsigned>(f.day))};
  if (!date.month().ok()) return refuse(form, text, "month out of range");
  if (!date.ok()) return refuse(form, text, "day out of range");
  // Only upper limits are tested from here on, because `Cursor::number` reads no sign and so
  // yields no negative value.
  if (f.hour > 23) return refuse(form, text, "hour out of range");
  if (f.minute > 59) return refuse(form, text, "minute out of range");
  if (f.second > lastSecond) return refuse(form, text, "second out of range");
  // Plain addition carries a leap second over: 23:59:60 becomes 00:00:00 of the next day.
  const sys_seconds local = sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(f.second);
  // An offset east of UTC is subtracted: 10:20:30+02:00 is 08:20:30Z. The span is checked only
  // afterwards, so 0001-01-01T00:30:00+01:00 is refused, as it falls in year 0, while
  // 0000-12-31T23:30:00-01:00 is accepted.
  return withinSpan((local - f.offset).time_since_epoch(), f.fraction, form, text);
}

// RFC 3339; `lenient` accepts lower-case "t" and "z" and leap seconds, as the official SDKs do.
Result<Time> parseDateTime(std::string_view text, bool lenient) {
  const std::string_view form = lenient ? "ISO 8601 time" : "RFC 3339 time";
  auto bad = [&](std::string_view why) { return refuse(form, text, why); };
  Cursor in(text);
  Fields f;
  if (!in.number(4, 4, f.year) || !in.take("-") || !in.number(2, 2, f.month) || !in.take("-") ||
      !in.number(2, 2, f.day) || !in.letter('T', 't', lenient) || !in.number(2, 2, f.hour) || !in.take(":") ||
      !in.number(2, 2, f.minute) || !in.take(":") || !in.number(2, 2, f.second))
    return bad("want the form 2006-01-02T15:04:05Z07:00");
  if (in.take(".") && !in.fraction(f.fraction)) return bad("fractional second without digits");
  if (in.letter('Z', 'z', lenient)) {
    // UTC
  } else if (in.peek() == '+' || in.peek() == '-') {
    // Remembered before the sign is consumed, since `peek` then shows the first digit of the
    // offset.
    const bool west = in.peek() == '-';
    int oh = 0;
    int om = 0;
    in.take(west ? "-" : "+");
    if (!in.number(2, 2, oh) || !in.take(":") || !in.number(2, 2, om)) return bad("invalid time zone offset");
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    // "-05:30" gives (300 + 30) * -1 = -330 minutes. The sign covers hours and minutes together.
    f.offset = (hours(oh) + minutes(om)) * (west ? -1 : 1);
  } else {
    return bad("missing time zone");
  }
  if (!in.atEnd()) return bad("extra text after the time zone");
  return instant(f, lenient ? 60 : 59, form, text);
}

// The year ending in `twoDigits` that lies within 50 years of `now`, never more than 50 ahead.
int nearestYear(int twoDigits, Time now) {
  // Starts in the century of `now` and shifts by at most one. With 2024 as the current year, 94
  // gives 2094, which is past 2074 and becomes 1994, while 74 stays 2074. In 2080, 30 gives 2030,
  // exactly 50 years back, and moves to 2130; the window runs from 49 years back to 50 ahead.
  const int current = static_cast<int>(civil(now).date.year());
  int y = current - current % 100 + twoDigits;
  if (y > current + 50) {
    y -= 100;
  } else if (y <= current - 50) {
    y += 100;
  }
  return y;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool readImfFixdate(std::string_view text, Fields& f) {
  // Each reader starts from empty fields, because one tried earlier may have failed after storing
  // some values, such as a fraction that the next form would not overwrite.
  f = Fields{};
  Cursor in(text);
  int weekday = 0;
  if (!in.oneOf(kDays, weekday) || !in.take(", ") || !in.number(2, 2, f.day) || !in.take(" ") ||
      !in.oneOf(kMonths, f.month) || !in.take(" ") || !in.number(4, 4, f.year) || !in.take(" ") ||
      !timeOfDay(in, f) || !in.take(" GMT") || !in.atEnd())
    return false;
  // `oneOf` stored a position counted from 0: "Nov" is 10 and becomes 11.
  f.month += 1;
  return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool readRfc850Date(std::string_view text, Time now, Fields& f) {
  f = Fields{};
  Cursor in(text);
  int weekday = 0;
  int twoDigits = 0;
  if (!in.oneOf(kLongDays, weekday) || !in.take(", ") || !in.number(2, 2, f.day) || !in.take("-") ||
      !in.oneOf(kMonths, f.month) || !in.take("-") || !in.number(2, 2, twoDigits) || !in.take(" ") ||
      !timeOfDay(in, f) || !in.take(" GMT") || !in.atEnd())
    return false;
  f.month += 1;
  f.year = nearestYear(twoDigits, now);
  return true;
}

// "Sun Nov  6 08:49:37 1994": the day of the month is two digits or a space and one digit.
bool readAsctimeDate(std::string_view text, Fields& f) {
  f = Fields{};
  Cursor in(text);
  int weekday = 0;
  // The first space separates the month from the day; a second one is padding and means exactly
  // one digit follows. "Nov  6" and "Nov 16" are read, "Nov 6" is not.
  if (!in.oneOf(kDays, weekday) || !in.take(" ") || !in.oneOf(kMonths, f.month) || !in.take(" ") ||
      !(in.take(" ") ? in.number(1, 1, f.day) : in.number(2, 2, f.day)) || !in.take(" ") ||
      !timeOfDay(in, f) || !in.take(" ") || !in.number(4, 4, f.year) || !in.atEnd())
    return false;
  f.month += 1;
  return true;
}

}  // namespace

std::string formatRFC3339Nano(Time t) {
  std::string out = formatRFC3339(t);
  if (t.nanosecond() != 0) {
    // Padding to nine digits keeps the place value when zeros are cut from the end: 5,000,000 ns
    // is ".005000000" and then ".005". The loop stops at a non-zero digit, which exists because
    // the value is not zero.
    std::string fraction = fmt::format(".{:09}", t.nanosecond());
    while (fraction.back() == '0')
      fraction.pop_back();
    // Goes in just before the final "Z".
    out.insert(out.size() - 1, fraction);
  }
  return out;
}

std::string formatRFC3339(Time t) {
  const Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

std::string formatHttpDate(Time t) {
  const Civil c = civil(t);
  // The day name is computed from the date, and its C encoding (Sunday is 0) indexes `kDays`
  // directly.
  const std::chrono::weekday weekday{sys_days(c.date)};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday.c_encoding()],
                     static_cast<unsigned>(c.date.day()), kMonths[static_cast<unsigned>(c.date.month()) - 1],
                     static_cast<int>(c.date.year()), c.time.hours().count(), c.time.minutes().count(),
                     c.time.seconds().count());
}

std::string formatIso8601Basic(Time t) {
  const Civil c = civil(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

Result<Time> parseRFC3339(std::string_view text) {
  return parseDateTime(text, false);
}

Result<Time> parseIso8601(std::string_view text) {
  return parseDateTime(text, true);
}

Result<Time> parseHttpDate(std::string_view text, Time now) {
  constexpr std::string_view kForm = "HTTP date";
  Fields f;
  // The order of the attempts does not affect the answer, since no text fits two forms: a short
  // day name with a comma, a long one with a comma, or a short one followed by a space. `f` holds
  // what the successful reader stored.
  if (!readImfFixdate(text, f) && !readRfc850Date(text, now, f) && !readAsctimeDate(text, f))
    return refuse(kForm, text, "want the form Sun, 06 Nov 1994 08:49:37 GMT");
  return instant(f, 60, kForm, text);
}

Result<Time> parseHttpDate(std::string_view text) {
  return parseHttpDate(text, Time::fromSystem(std::chrono::system_clock::now()));
}

Result<Time> parseIso8601Basic(std::string_view text) {
  constexpr std::string_view kForm = "ISO 8601 basic time";
  Cursor in(text);
  Fields f;
  // With no separators, the fixed digit counts alone divide the text into fields. `offset` stays
  // zero, so the fields are taken as UTC.
  if (!in.number(4, 4, f.year) || !in.number(2, 2, f.month) || !in.number(2, 2, f.day) || !in.take("T") ||
      !in.number(2, 2, f.hour) || !in.number(2, 2, f.minute) || !in.number(2, 2, f.second) || !in.take("Z") ||
      !in.atEnd())
    return refuse(kForm, text, "want the form 20060102T150405Z");
  return instant(f, 59, kForm, text);
}

Result<Time> parseEpochSeconds(std::string_view text) {
  constexpr std::string_view kForm = "epoch seconds";
  auto bad = [&] { return refuse(kForm, text, "want a decimal number of seconds such as 1714558830.25"); };
  std::string_view rest = text;
  auto digitsAtFront = [&] {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
      ++n;
    std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  };
  // The sign is set aside and the digits are handled as a magnitude; it is applied again at the
  // very end.
  const bool negative = rest.starts_with('-');
  if (negative) rest.remove_prefix(1);
  const std::string_view integer = digitsAtFront();
  if (integer.empty()) return bad();
  std::string_view fraction;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    fraction = digitsAtFront();
    if (fraction.empty()) return bad();
  }
  // The cap is applied at every digit, so a very long exponent cannot overflow `long`.
  long exponent = 0;
  if (rest.starts_with('e') || rest.starts_with('E')) {
    rest.remove_prefix(1);
    const bool down = rest.starts_with('-');
    if (down || rest.starts_with('+')) rest.remove_prefix(1);
    const std::string_view power = digitsAtFront();
    if (power.empty()) return bad();
    for (char c : power)
      exponent = std::min(exponent * 10 + (c - '0'), 100'000L);  // far past any instant of the span
    if (down) exponent = -exponent;
  }
  if (!rest.empty()) return bad();

  // The digits of the number with the decimal point after `point` of them.
  std::string digits = std::string(integer) + std::string(fraction);
  // Working on digits avoids the rounding of a double. "1.71455883e9" gives the digits "171455883"
  // and point 1 + 9 = 10, so the whole part is ten digits long, the last one filled in as 0.
  long point = static_cast<long>(integer.size()) + exponent;
  // Leading zeros must not count towards the length tested below. "0.05" has digits "005" and
  // point 1, which become "5" and point -1. When all digits are zero the search finds nothing, and
  // `min` makes it erase the whole string.
  const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, zeros);
  point -= static_cast<long>(zeros);
  // The last second of year 9999 has 12 digits, so a longer whole part lies outside the span.
  // Stopping here also keeps the sum below within 64 bits; `withinSpan` makes the exact check.
  if (point > 12) return refuse(kForm, text, "outside years 1 to 9999");
  // Positions before or after the stored digits read as 0, which supplies the zeros that the
  // exponent or a short fraction implies.
  auto digitAt = [&](long i) { return i >= 0 && i < static_cast<long>(digits.size()) ? digits[i] - '0' : 0; };
  std::int64_t whole = 0;
  for (long i = 0; i < point; ++i)
    whole = whole * 10 + digitAt(i);
  std::int64_t nanos = 0;
  // Takes exactly nine places after the point: ".25" gives 250,000,000. For "0.05" the point is
  // -1, so the places read 0, 5 and seven zeros, or 50,000,000.
  for (long i = point; i < point + 9; ++i)
    nanos = nanos * 10 + digitAt(i);
  const int sign = negative ? -1 : 1;
  // Both parts get the sign, so a negative number hands over negative nanoseconds, which
  // `withinSpan` normalises.
  return withinSpan(seconds(sign * whole), nanoseconds(sign * nanos), kForm, text);
}

Result<Time> timeFromEpochSeconds(double value) {
  const std::string text = fmt::format("{}", value);
  constexpr double kOutside = 1e12;  // beyond the span either way, and small enough to convert
  // Must come before the size test, because a comparison with NaN is false and would let it
  // through to the conversion.
  if (!std::isfinite(value)) return refuse("epoch seconds", text, "not a finite number");
  if (std::fabs(value) >= kOutside) return refuse("epoch seconds", text, "outside years 1 to 9999");
  // Below the limit the count stays under 1e18 microseconds, which fits in 64 bits.
  const auto rounded = std::chrono::round<microseconds>(std::chrono::duration<double>(value));
  // Splitting after rounding lets a carry reach the seconds: 1.9999999 rounds to 2 s with nothing
  // left over. Flooring keeps the remainder non-negative: -0.25 splits into -1 s and 750,000
  // microseconds.
  const seconds whole = std::chrono::floor<seconds>(rounded);
  return withinSpan(whole, rounded - whole, "epoch seconds", text);
}

}  // namespace vorlis
