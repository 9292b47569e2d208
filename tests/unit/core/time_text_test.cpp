/*
 * Checks the conversions between Time and its text forms: RFC 3339, the more lenient ISO 8601
 * reading, HTTP dates, the compact basic form and epoch seconds as text or as a double. The tests
 * are tables of input and expected text, and a parsed value is mostly compared by printing it with
 * formatRFC3339Nano. The first test therefore carries the others, since it checks that formatter
 * against literal text and then parses its output back. The tests share no state and do not depend
 * on their order.
 */
#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorlis {
namespace {

using namespace std::chrono_literals;

// Both formatters print UTC. The nano form drops trailing zeros, so 120'000'000 ns prints as .12,
// and it leaves out the point when the fraction is zero. The seconds form cuts the fraction
// without rounding: 23:59:59.999999999 stays at 23:59:59 and does not spill into the next day.
TEST(TimeText, FormatsRFC3339NanoInUTC) {
  struct Case {
    Time t;
    std::string nano;
    std::string seconds;
  };
  // A default Time is the start of year 1, not the Unix epoch. Nanoseconds count forward from the
  // given second even before 1970, so fromUnix(-1, 999'999'999) is one nanosecond before the epoch
  // and not almost two seconds before it.
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::fromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(0, 500'000'000), "1970-01-01T00:00:00.5Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(0, 1), "1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(1714558830, 120'000'000), "2024-05-01T10:20:30.12Z", "2024-05-01T10:20:30Z"},
      {Time::fromUnix(1709164800, 123'456'789), "2024-02-29T00:00:00.123456789Z", "2024-02-29T00:00:00Z"},
      {Time::fromUnix(-1, 999'999'999), "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
      {Time::fromUnix(253402300799, 999'999'999), "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRFC3339(c.t), c.seconds);
    // Only the nano text is read back, because the seconds text has lost the fraction and could
    // not give the same Time again.
    auto back = parseRFC3339(c.nano);
    ASSERT_TRUE(back) << c.nano;
    EXPECT_EQ(*back, c.t) << c.nano;
  }
  EXPECT_TRUE(Time().isZero());
  // From 0001-01-01 to 1970-01-01 there are 719162 days, and 719162 * 86400 = 62135596800, so this
  // second is the same instant as a default Time.
  EXPECT_TRUE(Time::fromUnix(-62135596800).isZero());
}

TEST(TimeText, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::string utc;
  };
  // The offset is subtracted to reach UTC: 12:20:30+02:00 is 10:20:30Z, and 04:50:30-05:30 is
  // 10:20:30Z as well. The subtraction may cross a day, month and year, as in the third row. A
  // tenth fractional digit is accepted but dropped, since a Time is compared here to the
  // nanosecond.
  const std::vector<Case> cases = {
      {"2024-05-01T12:20:30+02:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T04:50:30-05:30", "2024-05-01T10:20:30Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
      {"2024-05-01T10:20:30.100Z", "2024-05-01T10:20:30.1Z"},
      {"2024-05-01T10:20:30.1234567891Z", "2024-05-01T10:20:30.123456789Z"},
      {"2024-05-01T10:20:30.000000000+00:00", "2024-05-01T10:20:30Z"},
  };
  for (const Case& c : cases) {
    auto t = parseRFC3339(c.text);
    // This has to be an ASSERT: the next line dereferences t, which holds no value when parsing
    // failed. The streamed t.error() is evaluated only on that failing path.
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.text;
  }
}

TEST(TimeText, RejectsNonRFC3339Text) {
  // The strict grammar wants a capital T and Z, two-digit fields, a point before the fraction with
  // at least one digit after it, and a zone that is either Z or an offset with a colon. Fields are
  // checked against the calendar too: 29 February 2023 and 31 April do not exist, and hour 24,
  // second 60, offset hour 24 and offset minute 60 are out of range. Nothing may follow the zone,
  // not even a space.
  const std::vector<std::string> cases = {
      "",
      "2024-05-01",
      "2024-05-01t10:20:30Z",
      "2024-05-01T10:20:30z",
      "2024-05-01 10:20:30Z",
      "2024-05-01T10:20:30",
      "2024-5-01T10:20:30Z",
      "2024-05-01T1:20:30Z",
      "2023-02-29T10:20:30Z",
      "2024-13-01T10:20:30Z",
      "2024-04-31T10:20:30Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:20:60Z",
      "2024-05-01T10:20:30.Z",
      "2024-05-01T10:20:30,5Z",
      "2024-05-01T10:20:30+24:00",
      "2024-05-01T10:20:30+01:60",
      "2024-05-01T10:20:30+0100",
      "2024-05-01T10:20:30Z ",
      "2024-05-01T10:20:30ZZ",
  };
  for (const std::string& text : cases)
    EXPECT_FALSE(parseRFC3339(text)) << text;
}

// Texts as AWS answers carry them and the official SDKs accept them, in UTC.
TEST(TimeText, ParsesIso8601AsTheSdksDo) {
  struct Case {
    std::string text;
    std::string utc;
  };
  // A leap second is counted as the second after :59, so 23:59:60 on 31 December becomes midnight
  // of the new year. Extra fractional digits are cut, not rounded: rounding 23:59:59.9999999999
  // would carry 29 February into March. The +01:00 row steps back over a month end and has to land
  // on 29 February, because 2024 is a leap year.
  const std::vector<Case> cases = {
      {"2015-08-30T12:36:00Z", "2015-08-30T12:36:00Z"},
      {"2015-08-30T12:36:00.250Z", "2015-08-30T12:36:00.25Z"},
      {"2015-08-30T12:36:00+00:00", "2015-08-30T12:36:00Z"},
      {"2015-08-30T12:36:00+02:00", "2015-08-30T10:36:00Z"},
      {"2015-08-30T12:36:00-09:30", "2015-08-30T22:06:00Z"},
      {"2015-08-30t12:36:00z", "2015-08-30T12:36:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2024-02-29T23:59:59.9999999999Z", "2024-02-29T23:59:59.999999999Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},  // a leap second
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    auto t = parseIso8601(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.text;
  }
  // The strict parser refuses what only the SDKs' leniency admits.
  for (const char* lenientOnly : {"2015-08-30t12:36:00Z", "2015-08-30T12:36:00z", "2016-12-31T23:59:60Z"})
    EXPECT_FALSE(parseRFC3339(lenientOnly)) << lenientOnly;
}

TEST(TimeText, RefusesMalformedOrOutOfRangeIso8601) {
  struct Case {
    std::string text;
    std::string why;
  };
  // Shape, zone and field ranges have their own reasons, so the table pins which one a text gets.
  // Second 60 is allowed as a leap second, but 61 is not. The year limit applies to the UTC
  // instant and not to the written year: 0001-01-01T00:30+01:00 falls at 23:30 in year 0, and
  // 9999-12-31T23:30-01:00 at 00:30 in year 10000. Year 2100 is divisible by 100 but not by 400,
  // so it has no 29 February.
  const std::vector<Case> cases = {
      {"x", "want the form 2006-01-02T15:04:05Z07:00"},
      {"2015-08-30", "want the form 2006-01-02T15:04:05Z07:00"},
      {"2015-08-30 12:36:00Z", "want the form 2006-01-02T15:04:05Z07:00"},
      {"2015-08-30T12:36Z", "want the form 2006-01-02T15:04:05Z07:00"},
      {"2015-08-30T12:36:00", "missing time zone"},
      {"2015-08-30T12:36:00+0200", "invalid time zone offset"},
      {"2015-08-30T12:36:00+2:00", "invalid time zone offset"},
      {"2015-08-30T12:36:00+24:00", "time zone offset out of range"},
      {"2015-08-30T12:36:00.Z", "fractional second without digits"},
      {"2015-08-30T12:36:00ZZ", "extra text after the time zone"},
      {"2015-13-30T12:36:00Z", "month out of range"},
      {"2015-00-30T12:36:00Z", "month out of range"},
      {"2015-02-29T12:36:00Z", "day out of range"},
      {"2100-02-29T12:36:00Z", "day out of range"},
      {"2015-04-31T12:36:00Z", "day out of range"},
      {"2015-08-00T12:36:00Z", "day out of range"},
      {"2015-08-30T24:00:00Z", "hour out of range"},
      {"2015-08-30T12:60:00Z", "minute out of range"},
      {"2015-08-30T12:36:61Z", "second out of range"},
      {"0000-12-31T23:00:00Z", "outside years 1 to 9999"},
      {"0001-01-01T00:30:00+01:00", "outside years 1 to 9999"},
      {"9999-12-31T23:30:00-01:00", "outside years 1 to 9999"},
  };
  for (const Case& c : cases) {
    auto t = parseIso8601(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), "parse ISO 8601 time \"" + c.text + "\": " + c.why);
  }
  EXPECT_TRUE(parseIso8601("2000-02-29T12:36:00Z"));  // divisible by 400: a leap year
  // The expected text is a raw literal, so its \n is a backslash and an n. The message must quote
  // a control character in escaped form, which keeps the error on one line.
  EXPECT_EQ(parseIso8601("2015-08-30T12:36:00\n").error().message(),
            R"(parse ISO 8601 time "2015-08-30T12:36:00\n": missing time zone)");
}

TEST(TimeText, ParsesTheThreeHttpDateForms) {
  // A fixed reading time makes the two-digit-year rows independent of the day the test runs.
  const Time now = Time::fromUnix(1'714'558'830);  // 2024-05-01
  struct Case {
    std::string text;
    std::string utc;
  };
  // The rows cover the form with a four-digit year, the dashed form with a two-digit year, and the
  // form that ends with the year and pads a one-digit day with a space. With a reading in 2024,
  // year 74 becomes 2074, 50 years ahead, while 75 would be 51 ahead and so becomes 1975. Calendar
  // years are compared, not elapsed time: November 2074 is more than 50 full years after May 2024
  // and still passes.
  const std::vector<Case> cases = {
      {"Sun, 30 Aug 2015 12:36:00 GMT", "2015-08-30T12:36:00Z"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Thu, 29 Feb 2024 8:49:37.125 GMT", "2024-02-29T08:49:37.125Z"},
      {"Sat, 31 Dec 2016 23:59:60 GMT", "2017-01-01T00:00:00Z"},
      {"Mon, 30 Aug 2015 12:36:00 GMT", "2015-08-30T12:36:00Z"},  // the day name is not checked
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Monday, 06-Nov-74 08:49:37 GMT", "2074-11-06T08:49:37Z"},  // 50 years ahead at most
      {"Monday, 06-Nov-75 08:49:37 GMT", "1975-11-06T08:49:37Z"},
      {"Friday, 01-Mar-24 00:00:00 GMT", "2024-03-01T00:00:00Z"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
      {"Sun Nov 16 08:49:37 1994", "1994-11-16T08:49:37Z"},
      {"Thu Feb 29 23:59:59.5 2024", "2024-02-29T23:59:59.5Z"},
  };
  for (const Case& c : cases) {
    auto t = parseHttpDate(c.text, now);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.text;
  }
  // Two-digit years resolve against the reading's own time.
  EXPECT_EQ(
      formatRFC3339(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", Time::fromUnix(4'102'444'800)).value()),
      "2094-11-06T08:49:37Z");  // read in 2100
  // The reading time may be left out. It has no bearing here, because this year has four digits.
  EXPECT_TRUE(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
}

TEST(TimeText, RefusesMalformedHttpDates) {
  // The form is matched before the ranges, so an unknown month name is a form error while day 31
  // in April is a range error. Letter case counts in the day name, the month name and GMT. The
  // form message names the same preferred form whichever of the three the text resembles. "Sun Nov
  // 6" fails for its single space, since a one-digit day needs the padding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 30 Foo 2015 12:36:00 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 30 Aug 2015 12:36:00 gmt", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"sun, 30 Aug 2015 12:36:00 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 30 aug 2015 12:36:00 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 6 Nov 1994 08:49:37 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 06 Nov 94 08:49:37 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 06 Nov 1994 08:49:37 +0000", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 06-Nov-94 08:49:37 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun Nov 6 08:49:37 1994", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun Nov  6 08:49:37 1994 GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun, 06 Nov 1994 08:49:37. GMT", "want the form Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Thu, 29 Feb 2023 08:49:37 GMT", "day out of range"},
      {"Thu, 31 Apr 2023 08:49:37 GMT", "day out of range"},
      {"Sun, 06 Nov 1994 24:00:00 GMT", "hour out of range"},
      {"Sun, 06 Nov 1994 08:60:00 GMT", "minute out of range"},
      {"Sun, 06 Nov 1994 08:49:61 GMT", "second out of range"},
      {"Sun Nov  0 08:49:37 1994", "day out of range"},
      {"Sun, 01 Jan 0000 00:00:00 GMT", "outside years 1 to 9999"},
  };
  for (const auto& [text, why] : cases) {
    auto t = parseHttpDate(text, Time::fromUnix(1'714'558'830));
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().message(), "parse HTTP date \"" + text + "\": " + why);
  }
}

TEST(TimeText, FormatsHttpDatesAndTheBasicForm) {
  struct Case {
    Time t;
    std::string http;
    std::string basic;
  };
  // The weekday is worked out from the date, back to Monday, 1 January of year 1. Time::max() lies
  // in the last second of year 9999, so the year fits four digits at both ends.
  const std::vector<Case> cases = {
      {Time::fromUnix(1'440'938'160), "Sun, 30 Aug 2015 12:36:00 GMT", "20150830T123600Z"},
      {Time::fromUnix(1'709'164'800, 999'000'000), "Thu, 29 Feb 2024 00:00:00 GMT", "20240229T000000Z"},
      {Time::fromUnix(-1), "Wed, 31 Dec 1969 23:59:59 GMT", "19691231T235959Z"},
      {Time(), "Mon, 01 Jan 0001 00:00:00 GMT", "00010101T000000Z"},
      {Time::max(), "Fri, 31 Dec 9999 23:59:59 GMT", "99991231T235959Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatHttpDate(c.t), c.http);
    EXPECT_EQ(formatIso8601Basic(c.t), c.basic);
    // Neither text carries a fraction, so the round trip can only return the whole second. The row
    // with 999'000'000 ns must come back as exactly 00:00:00.
    const Time whole = Time::fromUnix(c.t.unixSeconds());
    EXPECT_EQ(parseHttpDate(c.http).value(), whole) << c.http;
    EXPECT_EQ(parseIso8601Basic(c.basic).value(), whole) << c.basic;
  }
  // The basic form is strict: capital T and Z, no separators, seconds present, nothing after the
  // Z. Second 60 is refused here, although parseIso8601 and parseHttpDate accept it.
  for (const char* bad : {"20150830T123600", "20150830t123600Z", "2015-08-30T12:36:00Z", "20150830T123600Z ",
                          "20150230T123600Z", "20150830T123660Z", "20150830T1236Z"})
    EXPECT_FALSE(parseIso8601Basic(bad)) << bad;
}

TEST(TimeText, ReadsEpochSecondsExactly) {
  struct Case {
    std::string text;
    std::string utc;
  };
  // Working on the decimal digits keeps .138 exact where a double could not. The exponent shifts
  // the point, so 171455883025E-2 is 1714558830.25. A huge negative exponent leaves nothing above
  // a nanosecond and gives the epoch itself, without overflowing the exponent. Negative values
  // borrow from the second: -1.5 is 23:59:58.5.
  const std::vector<Case> cases = {
      {"0", "1970-01-01T00:00:00Z"},
      {"1714558830", "2024-05-01T10:20:30Z"},
      {"1714558830.25", "2024-05-01T10:20:30.25Z"},
      {"1797304678.138", "2026-12-15T03:17:58.138Z"},
      {"1.71455883e9", "2024-05-01T10:20:30Z"},
      {"171455883025E-2", "2024-05-01T10:20:30.25Z"},
      {"0.0000000019", "1970-01-01T00:00:00.000000001Z"},  // digits past the nanosecond dropped
      {"1e-100000000000", "1970-01-01T00:00:00Z"},
      {"-1.5", "1969-12-31T23:59:58.5Z"},
      {"-62135596800", "0001-01-01T00:00:00Z"},
      {"253402300799.999999999", "9999-12-31T23:59:59.999999999Z"},
      {"000000000000001714558830", "2024-05-01T10:20:30Z"},
  };
  for (const Case& c : cases) {
    auto t = parseEpochSeconds(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.text;
  }
  // These are well-formed numbers, so they must get the range error and not the form error, even
  // with an exponent far beyond a 32-bit integer. 253402300800 is the first second of year 10000,
  // one past the last accepted one.
  for (const char* outside : {"253402300800", "-62135596800.5", "1e12", "1e100000000000"}) {
    auto t = parseEpochSeconds(outside);
    ASSERT_FALSE(t) << outside;
    EXPECT_EQ(t.error().message(),
              fmt::format("parse epoch seconds \"{}\": outside years 1 to 9999", outside));
  }
  // Digits are needed on both sides of the point and after the exponent sign. A leading plus,
  // surrounding spaces, hexadecimal and the names of special values are refused.
  for (const char* bad :
       {"", "-", "+1", "1.", ".5", "1e", "1e+", "0x10", "1 ", " 1", "1,5", "NaN", "Infinity"}) {
    auto t = parseEpochSeconds(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_TRUE(t.error().message().ends_with("want a decimal number of seconds such as 1714558830.25"))
        << bad;
  }
}

TEST(TimeText, RoundsEpochDoublesToTheMicrosecond) {
  struct Case {
    double seconds;
    std::string utc;
  };
  // Near 1.7e9 neighbouring doubles are 2^-22 s apart, about 0.24 microseconds, so digits below a
  // microsecond are noise. The second row is stored as roughly .00000048, which is under half a
  // microsecond and rounds to zero.
  const std::vector<Case> cases = {
      {1797304678.138, "2026-12-15T03:17:58.138Z"},  // the double lies just below .138
      {1714558830.0000004, "2024-05-01T10:20:30Z"},
      {-0.25, "1969-12-31T23:59:59.75Z"},
      {0, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    auto t = timeFromEpochSeconds(c.seconds);
    ASSERT_TRUE(t) << c.seconds;
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.seconds;
  }
  // NaN, infinity and 1e300 fit no integer, and converting them would be undefined behaviour, so
  // they must be refused before any conversion. 253402300800.0 is the first second past year 9999.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, 253402300800.0, -1e13})
    EXPECT_FALSE(timeFromEpochSeconds(bad)) << bad;
}

}  // namespace
}  // namespace vorlis
