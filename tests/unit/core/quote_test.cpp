/*
 * Checks that quote yields one double-quoted line, with escapes for whatever would break or hide
 * in it.
 */
#include "core/quote.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlis
