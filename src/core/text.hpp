#pragma once
// Byte-level text helpers shared across the tree: ASCII case folding (protocol names, header names,
// host names: never locale-dependent), white space trimming, comma-separated lists, hexadecimal
// digits, and strict UTF-8 decoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlis::text {

// 'A'..'Z' become 'a'..'z'; every other byte, including bytes of multi-byte UTF-8 sequences, stays.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);
// Equal after lowerAscii.
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);
// `a` sorts before `b` after lowerAscii (byte order): the ordering of case-blind maps and sets.
bool lessIgnoreCaseAscii(std::string_view a, std::string_view b);

// Surrounding white space (space, tab, line ends, vertical tab, form feed) removed.
std::string_view trimSpace(std::string_view text);
// A view into a temporary would dangle: trim temporaries with `trimmed`.
std::string_view trimSpace(std::string&& text) = delete;
// An owned copy of the trimmed text.
std::string trimmed(std::string_view text);

// The pieces between the commas, untouched ("a,,b," gives "a", "", "b", "").
std::vector<std::string_view> splitCommas(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hexValue(char c);

// One UTF-8 encoded character: its code point and the number of bytes it takes.
struct Utf8Char {
  char32_t codePoint;
  std::size_t length;
};

// The character at the start of `text`, or nullopt when `text` is empty or does not start with a
// whole, shortest-form UTF-8 sequence of a Unicode scalar value (RFC 3629): overlong forms,
// surrogates (U+D800..U+DFFF), code points above U+10FFFF, stray continuation bytes and truncated
// sequences are all refused.
std::optional<Utf8Char> decodeUtf8(std::string_view text);

}  // namespace vorlis::text
