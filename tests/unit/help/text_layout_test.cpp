/*
 * Checks the layout of help text for a terminal. fill wraps paragraphs to a width behind an
 * indent, and definitions sets terms beside descriptions that hang in a shared column. The
 * expected strings fix each space and line end, because the help pages are built from this output.
 */
#include "help/text_layout.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorlis::help {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  // getline drops the line ends, and the final one adds no empty entry.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(Fill, BreaksBetweenWordsWithinTheWidthAndKeepsParagraphsApart) {
  // The width includes the indent: "  one two three" takes 15 of 16 columns, and four would make
  // it 20.
  const std::string got = fill("one two three four five six\n\nseven eight", "  ", 16);
  EXPECT_EQ(got, "  one two three\n  four five six\n\n  seven eight\n");
}

TEST(Fill, AWordLongerThanTheLineStandsAlone) {
  // A long word is never split, so an address can still be copied whole even though it goes past
  // the width.
  const std::string got = fill("a https://example.com/a/very/long/path b", "", 10);
  EXPECT_EQ(got, "a\nhttps://example.com/a/very/long/path\nb\n");
}

TEST(Fill, NoLineOfARealParagraphIsWiderThanThePage) {
  const std::string text =
      "Compares the configured site and its local content with what exists in AWS and prints, without "
      "changing anything, one line per action a deploy would take: ACTION, RESOURCE and DETAIL.";
  for (const std::string& line : linesOf(fill(text, "    ")))
    EXPECT_LE(line.size(), kPageWidth) << line;
}

TEST(Definitions, DescriptionsHangInOneColumnAndLongTermsGetTheirOwnLine) {
  // The column starts at 15: indent 2, the 11 characters of "--file path" and a gap of 2. The
  // longest term does not widen it but puts its text on the next line. With "upload," the line
  // reaches 32, and "relative" would make 41 of 40.
  const std::string got = definitions({{"--yes", "confirm"},
                                       {"--file path", "a file to upload, relative to the site"},
                                       {"--a-very-long-option-name path", "text"}},
                                      "  ", 40);
  EXPECT_EQ(got,
            "  --yes        confirm\n"
            "  --file path  a file to upload,\n"
            "               relative to the site\n"
            "  --a-very-long-option-name path\n"
            "      text\n");
}

}  // namespace
}  // namespace vorlis::help
