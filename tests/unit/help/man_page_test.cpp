// The manual page: every command, option, configuration key and variable is in it, and nothing in
// the catalog's texts can turn into a roff request or an unescaped hyphen.

#include "help/man_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "help/catalog.hpp"

namespace vorlis::help {
namespace {

using ::testing::HasSubstr;

TEST(RoffText, EscapesHyphensAndBackslashesAndSetsQuotedCommandsInBold) {
  // Hyphens become \- so they print as plain ones that can be copied, and a backslash becomes \e.
  // A closed pair of backquotes turns into a switch to bold and back, whose own backslashes stay
  // unescaped. A backquote without a partner is kept as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--yes", "\\-\\-yes"},
      {"a\\b", "a\\eb"},
      {"run `vorlis verify --wait` now", "run \\fBvorlis verify \\-\\-wait\\fR now"},
      {"an `unclosed quote", "an `unclosed quote"},
      {"two\nlines", "two lines"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(roffText(text), want) << text;
}

TEST(ManPage, NoTextLineStartsAsARequest) {
  // roff reads a line that starts with a dot or an apostrophe as a request, and text starting that
  // way would vanish from the page. The requests listed are three characters long, which is why
  // the check compares that many.
  const std::set<std::string> requests = {".TH", ".SH", ".SS", ".PP", ".TP", ".RS",
                                          ".RE", ".nf", ".fi", ".br", ".nh", ".ad"};
  std::istringstream in(manPage("1.2.3"));
  for (std::string line; std::getline(in, line);) {
    // Lines starting with an apostrophe go on to the check too, and fail there because the set
    // holds none.
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    EXPECT_TRUE(requests.contains(line.substr(0, 3))) << line;
  }
}

TEST(ManPage, DocumentsEveryCommandOptionKeyVariableAndStatus) {
  const std::string page = manPage("1.2.3");
  // The empty third argument is the date.
  EXPECT_THAT(page, HasSubstr(".TH VORLIS 1 \"\" \"vorlis 1.2.3\""));
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "CONFIGURATION", "ENVIRONMENT",
                              "\"EXIT STATUS\"", "FILES", "EXAMPLES"})
    EXPECT_THAT(page, HasSubstr(std::string(".SH ") + section + "\n"));
  for (const Command& command : commands()) {
    // Expected text passes through roffText as well, since hyphens are escaped in the page.
    EXPECT_THAT(page, HasSubstr(".SS \"" + roffText(command.synopsis) + "\"\n"));
    for (const Option& option : command.options)
      EXPECT_THAT(page, HasSubstr("\\fB" + roffText("--" + std::string(option.name)) + "\\fR"));
    for (const Command& sub : command.subcommands)
      EXPECT_THAT(page, HasSubstr("\\fB" + roffText(sub.synopsis) + "\\fR"));
  }
  for (const Variable& variable : variables()) {
    // The term sits alone on the line after .TP, which makes it the tag of the paragraph that
    // follows.
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + roffText(variable.name) + "\\fR\n"));
    if (!variable.fileKey.empty()) {
      EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + roffText(variable.fileKey) + "\\fR ("));
    }
  }
  for (const ExitStatus& status : exitStatuses())
    EXPECT_THAT(page, HasSubstr(".TP\n" + std::to_string(status.code) + "\n"));
}

}  // namespace
}  // namespace vorlis::help
