#pragma once
// The text forms of a `Time`, written and read in one place:
//
//   RFC 3339            2024-05-01T10:20:30.5Z   the product's own records (strict) and AWS answers
//   HTTP date           Wed, 01 May 2024 10:20:30 GMT   headers (RFC 9110 IMF-fixdate)
//   ISO 8601 basic      20240501T102030Z          SigV4's X-Amz-Date
//   epoch seconds       1714558830.5              JSON 1.0/1.1 answers
//
// The product reads its own records strictly (`parseRFC3339`), and what AWS sends as leniently as
// the official SDKs do (`parseIso8601`, `parseHttpDate`, the epoch forms): an answer that an SDK
// decodes must decode here too. Every parser refuses fields out of range (months, days of the month
// with leap years, hours, minutes, offsets) and instants outside years 1 to 9999, and gives the
// instant in UTC.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis {

// RFC 3339 in UTC with suffix "Z" and up to nine fractional digits, trailing zeros dropped (no fraction
// at all when it is zero): "2024-05-01T10:20:30.5Z".
std::string formatRFC3339Nano(Time t);
// RFC 3339 in UTC without fraction: "2024-05-01T10:20:30Z".
std::string formatRFC3339(Time t);
// IMF-fixdate, whole seconds: "Wed, 01 May 2024 10:20:30 GMT".
std::string formatHttpDate(Time t);
// ISO 8601 basic format in UTC, whole seconds: "20240501T102030Z".
std::string formatIso8601Basic(Time t);

// Strict RFC 3339, for the product's own records: "YYYY-MM-DDTHH:MM:SS", an optional "." and one or
// more digits (digits past the ninth are dropped), then "Z" or an offset "+hh:mm"/"-hh:mm" (hh below
// 24, mm below 60). "T" and "Z" must be upper case; no leap seconds.
Result<Time> parseRFC3339(std::string_view text);

// RFC 3339 as AWS answers carry it and the official SDKs read it: the strict form, except that "T"
// and "Z" may be lower case and a leap second (:60) counts as the first second of the next minute.
Result<Time> parseIso8601(std::string_view text);

// An HTTP date in any of RFC 9110's three forms, as the official SDKs read them:
//   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT"  (the two-digit year is the one within 50 years
//                                                   of `now`: never more than 50 years ahead)
//   asctime      "Sun Nov  6 08:49:37 1994"
// Names are case-sensitive; the hour may have one digit, seconds may have a fraction and may be 60
// (a leap second); the day name is not checked against the date.
Result<Time> parseHttpDate(std::string_view text, Time now);
// The same, with `now` read from the system clock.
Result<Time> parseHttpDate(std::string_view text);

// ISO 8601 basic format in UTC, exactly "YYYYMMDDTHHMMSSZ".
Result<Time> parseIso8601Basic(std::string_view text);

// Seconds since 1970-01-01T00:00:00Z written as a JSON number: an optional "-", digits, an optional
// fraction and an optional exponent ("1714558830", "1714558830.25", "1.71455883e9"). Exact to the
// nanosecond; digits past it are dropped.
Result<Time> parseEpochSeconds(std::string_view text);
// A JSON number already read as a double: rounded to the microsecond, since the double nearest a
// millisecond value ("1797304678.138") may lie just below it. Fails for NaN and infinities.
Result<Time> timeFromEpochSeconds(double seconds);

}  // namespace vorlis
