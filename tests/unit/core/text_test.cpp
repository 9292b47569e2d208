/*
 * Checks the byte-level text helpers: ASCII case folding and comparison, hex digits, and UTF-8
 * decoding. The tables concentrate on the edges of each accepted range, where a wrong bound would
 * show. Folding leaves bytes outside A to Z alone, so these helpers work on any bytes, including
 * NUL and invalid UTF-8.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vorlis::text {
namespace {

TEST(Text, LowerAsciiFoldsOnlyAsciiLetters) {
  // The last entry gives its length explicitly, because a literal without one would end at the
  // NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"X-AMZ-META-Vorlis-SHA256", "x-amz-meta-vorlis-sha256"},
      {"@[`{", "@[`{"},  // the bytes around the letter ranges
      {"GR\xc3\x9c\xc3\x9f"
       "E",
       "gr\xc3\x9c\xc3\x9f"
       "e"},  // UTF-8 bytes stay as they are
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(lowerAscii(input), want) << input;
  EXPECT_TRUE(equalsIgnoreCaseAscii("ETag", "etag"));
  EXPECT_TRUE(equalsIgnoreCaseAscii("", ""));
  EXPECT_FALSE(equalsIgnoreCaseAscii("ETag", "ETtag"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("\xc3\x9c", "\xc3\xbc"));  // no Unicode folding
}

TEST(Text, LessIgnoreCaseAsciiOrdersAsLowerCaseBytes) {
  struct Case {
    std::string a, b;
    bool less;
  };
  // Equal strings must compare false both ways, as a strict ordering for sorted containers
  // requires. "X-Amz-Date" and "x-amz-meta" agree up to 'd' against 'm'. Bytes must be compared as
  // unsigned: where char is signed, 0xc3 is negative and would sort before 'a'.
  const std::vector<Case> cases = {
      {"content-type", "Content-Type", false},
      {"Content-Type", "content-type", false},
      {"ETag", "etag-x", true},  // a prefix sorts first
      {"etag-x", "ETag", false},
      {"X-Amz-Date", "x-amz-meta", true},
      {"Z", "a", false},        // 'z' after 'a', whatever the case
      {"_", "a", true},         // '_' (0x5f) sorts before 'a', though after 'A'
      {"a", "\xc3\xa4", true},  // bytes above 0x7f sort after ASCII
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lessIgnoreCaseAscii(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Text, HexValueOfEveryByte) {
  // The counter is an int because a char could not reach 256 to end the loop. Bytes from 0x80 up
  // turn into negative chars on some platforms and must still give -1.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(hexValue(c), want) << "byte " << b;
  }
  EXPECT_EQ(hexValue('F'), 15);
  EXPECT_EQ(hexValue('g'), -1);
}

TEST(Text, DecodeUtf8AcceptsOnlyShortestFormScalarValues) {
  struct Case {
    std::string input;
    std::optional<char32_t> codePoint;  // nullopt: refused
    // Bytes used by the first character; it stays 0 and unchecked for refused input.
    std::size_t length = 0;
  };
  // The accepted rows sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800,
  // 0xFFFF and 0x10000. 0xD7FF and 0xE000 enclose the surrogates. For c3 a9 the payload bits are 3
  // and 0x29, so the value is 3 * 64 + 0x29 = 0xE9, and the "x" after it is not counted.
  const std::vector<Case> cases = {
      {"a", U'a', 1},
      {std::string("\0", 1), U'\0', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc3\xa9x", 0xE9, 2},  // only the first character
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"", std::nullopt},
      {"\x80", std::nullopt},  // a continuation byte first
      {"\xbf", std::nullopt},
      {"\xc0\xaf", std::nullopt},          // overlong '/'
      {"\xc1\xbf", std::nullopt},          // overlong
      {"\xe0\x9f\xbf", std::nullopt},      // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", std::nullopt},  // overlong U+FFFF
      {"\xed\xa0\x80", std::nullopt},      // surrogate U+D800
      {"\xed\xbf\xbf", std::nullopt},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", std::nullopt},  // U+110000
      {"\xf5\x80\x80\x80", std::nullopt},
      {"\xf8\x88\x80\x80\x80", std::nullopt},
      {"\xff", std::nullopt},
      {"\xc3", std::nullopt},  // truncated
      {"\xe2\x80", std::nullopt},
      {"\xf0\x90\x80", std::nullopt},
      {"\xc3(", std::nullopt},  // a continuation byte missing
      {"\xe2(\xa8", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decodeUtf8(c.input);
    if (!c.codePoint) {
      // Reading index 0 is valid even for the empty input, where std::string yields a NUL.
      EXPECT_FALSE(got) << "input of " << c.input.size() << " bytes starting " << int(uint8_t(c.input[0]));
      continue;
    }
    // This must stop the test on failure, since the next lines dereference the result.
    ASSERT_TRUE(got) << "code point " << static_cast<std::uint32_t>(*c.codePoint);
    EXPECT_EQ(got->codePoint, *c.codePoint);
    EXPECT_EQ(got->length, c.length);
  }
}

}  // namespace
}  // namespace vorlis::text
