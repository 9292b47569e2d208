/*
 * Checks how text is made fit to show: quote adds quotation marks and escapes, visible escapes
 * without them, and escapeControls leaves line layout alone and escapes control characters and
 * invalid bytes. The tables pair an input with its exact output, and the remaining tests cover
 * long values, which are cut and labelled with their full size. Registered secrets are redacted
 * before the cut, so that test also goes through the process-wide secret registry.
 */
#include "core/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/secrets.hpp"

namespace vorlis {
namespace {

TEST(Quote, EscapesWhatWouldNotPrintOnOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"Deploy", R"("Deploy")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(quote(input), want) << want;
}

TEST(Visible, EscapesLikeQuoteButLeavesEveryPrintableCharacter) {
  // Quotation marks and backslashes stay as they are, so unlike the output of quote this cannot be
  // turned back into the input without doubt.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"css/site.css", "css/site.css"},
      {R"(say "hi" a\b)", R"(say "hi" a\b)"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"x\nCloudFront invalidation IFAKE created for /*\n.html",
       R"(x\nCloudFront invalidation IFAKE created for /*\n.html)"},
      {"a\tb\rc", R"(a\tb\rc)"},
      {"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},
      {std::string("\x00\x7f", 2), R"(\x00\x7f)"},
      {"\xc2\x85\xc2\x9b", R"(\u0085\u009b)"},
      {"\xe2\x80\xae", R"(\u202e)"},
      {"\xff", R"(\xff)"},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(visible(input), want) << want;
}

TEST(EscapeControls, EscapesOnlyWhatATerminalActsOn) {
  // Newline and tab survive, but a carriage return is escaped because it would let later text
  // overwrite the line. The c2 9b literal is split because a hex escape would otherwise swallow
  // the digits 31.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line one\n\tindented\n", "line one\n\tindented\n"},
      {R"(say "hi" a\b)", R"(say "hi" a\b)"},
      {"caf\xc3\xa9 \xe2\x80\xae", "caf\xc3\xa9 \xe2\x80\xae"},
      {"\x1b[2J\rover\x07", R"(\x1b[2J\rover\a)"},
      {std::string("\x00\x7f", 2), R"(\x00\x7f)"},
      {"\xc2\x9b"
       "31m\xc2\x85",
       R"(\u009b31m\u0085)"},
      {"\x9b\xff", R"(\x9b\xff)"},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(escapeControls(input), want) << want;
}

TEST(Quote, LongValuesAreCutAtACharacterWithTheirSize) {
  // The two-byte character starts on the last byte inside the limit, so the cut moves back one
  // byte and keeps only the a's.
  const std::string huge = std::string(kEchoLimit - 1, 'a') + "\xc3\xa9" + std::string(8 << 20, 'b');
  const std::string quoted = quote(huge);
  EXPECT_EQ(quoted,
            "\"" + std::string(kEchoLimit - 1, 'a') + "\"\u2026(" + std::to_string(huge.size()) + " bytes)");
  // The limit counts input bytes, not escaped output: the newline and seven x's make 8 of the 21,
  // though they print as nine characters.
  EXPECT_EQ(visibleBounded("\n" + std::string(20, 'x'), 8), R"(\nxxxxxxx)"
                                                            "\u2026(21 bytes)");
  EXPECT_EQ(visibleBounded(std::string(8, 'x'), 8), std::string(8, 'x'));
  EXPECT_EQ(quote(std::string(kEchoLimit, 'z')), "\"" + std::string(kEchoLimit, 'z') + "\"");
}

TEST(Quote, ACutNeverLeavesPartOfARegisteredSecret) {
  const std::string secret = "QuoteCutSecret/0123456789abcdefghij";
  // The registry belongs to the whole process, so this value stays registered for tests that run
  // later in it.
  processSecrets().add(secret);
  // The cut would fall inside the secret: it is redacted first, so not even its prefix is left.
  const std::string value = std::string(kEchoLimit - 10, '.') + secret + std::string(100, '.');
  for (const std::string& shown : {quote(value), visibleBounded(value)}) {
    // Cutting first would have left exactly ten characters of the secret, which is the prefix
    // searched for here.
    EXPECT_EQ(shown.find(secret.substr(0, 10)), std::string::npos) << shown;
    // The marker is also ten characters long, so it just fits before the limit and appears whole.
    EXPECT_NE(shown.find("...[redacted]"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace vorlis
