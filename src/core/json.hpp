#pragma once
// Strict JSON reading and exact JSON writing for the records kept in the site bucket.
//
// Reading: exactly one value, within a size bound the caller gives; anything but white space after
// it, invalid UTF-8, unpaired surrogate escapes and nesting deeper than the bound are errors. The
// sentinels below let callers tell "too large" and "trailing data" from a malformed document.
//
// Writing: compact, no trailing newline; strings escaped as the records have always been written:
// `"` and `\` with a backslash, \b \f \n \r \t, other control characters as \u00XX, and <, >, &,
// U+2028, U+2029 as \u003c, \u003e, \u0026, \u2028, \u2029 so that a record is safe to embed in
// HTML. Text that is not valid UTF-8 is refused rather than altered.
//
// Records map to C++ structs through `json::Schema` (core/json_schema.hpp).

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"

namespace vorlis::json {

// The document is longer than the caller's bound.
extern const Error ErrTooLarge;
// Something other than white space follows the value.
extern const Error ErrTrailingData;
// The document is not one well-formed JSON value (wrapped with the detail and byte offset).
extern const Error ErrSyntax;

struct ParseOptions {
  // A document longer than this fails with ErrTooLarge before it is parsed.
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
  // Arrays and objects nested deeper than this are a syntax error.
  std::size_t maxDepth = 512;
};

// Parses exactly one value. Errors: ErrTooLarge, ErrTrailingData, or ErrSyntax with a detail such as
// "invalid character 'x' looking for beginning of value at offset 12".
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// The first value of `text` and the offset just past it, without looking at what follows; a
// decoder that reports its own errors before trailing data uses this with `checkTrailing`.
struct Prefix {
  Value value;
  std::size_t end = 0;
};
Result<Prefix> parsePrefix(std::string_view text, const ParseOptions& options = {});
// ErrTrailingData unless only white space follows `offset`.
Status checkTrailing(std::string_view text, std::size_t offset);

// Appends `text` as a JSON string literal with the escaping above; fails on invalid UTF-8.
Status appendQuoted(std::string& out, std::string_view text);

// Compact encoding with object members in their stored order.
Result<std::string> encode(const Value& value);
// Compact encoding with the members of every object in ascending byte order of their keys; of
// duplicate keys only the last is written.
Result<std::string> encodeSorted(const Value& value);

}  // namespace vorlis::json
