/*
 * Runs parseBoolean and OptionSet over tables of arguments and checks three outputs: the variables
 * bound to the options, the arguments left over, and the text on the error stream. SyncLike plays
 * the command, and each case builds a new one because a parse changes its variables. A failed
 * parse returns an error and also writes to the stream, ending with either the generated summary
 * or the usage set by setUsage.
 */
#include "core/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorlis {
namespace {

// A command with one option of each kind, as most handlers have.
struct SyncLike {
  // These initial values double as the defaults that the summary shows, so they have to be in
  // place before the constructor registers them.
  bool yes = false;
  bool keep = true;
  std::string file;
  OptionSet options{"vorlis test"};
  std::ostringstream err;

  // Each option is bound to a member of this object; a later parse stores its result straight into
  // yes, keep or file.
  SyncLike() {
    options.addBool("yes", yes, "confirm");
    options.addBool("keep", keep, "keep things");
    options.addText("file", file, "a path");
  }
  Result<std::vector<std::string>> parse(std::vector<std::string> args) { return options.parse(args, err); }
};

TEST(ParseBoolean, AcceptsExactlyTheListedTruthValues) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(parseBoolean(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(parseBoolean(f), false) << f;
  // Near misses: mixed case, a leading space and words such as "yes" or "on" give nullopt, not
  // false.
  for (const char* bad : {"", "yes", "no", "tRUE", "2", " true", "on", "y"}) {
    EXPECT_EQ(parseBoolean(bad), std::nullopt) << bad;
  }
}

TEST(OptionSet, ParsesEveryAcceptedSpelling) {
  struct Case {
    std::vector<std::string> args;
    bool yes;
    bool keep;
    std::string file;
    std::vector<std::string> rest;
  };
  // Parsing stops at the first argument that is not an option: after id, --keep=false stays in
  // rest and keep remains true. A lone - counts as such an argument, while -- ends the options and
  // is itself dropped. A text option takes the next argument whatever it looks like, so --file
  // --yes stores "--yes" and leaves yes false. The value starts after the first =, so --file=a=b
  // gives a=b.
  const std::vector<Case> cases = {
      {{}, false, true, "", {}},
      {{"-yes"}, true, true, "", {}},
      {{"--yes"}, true, true, "", {}},
      {{"--yes=false", "-keep=0"}, false, false, "", {}},
      {{"--yes=T", "--keep=False"}, true, false, "", {}},
      {{"--file=a=b"}, false, true, "a=b", {}},
      {{"--file="}, false, true, "", {}},
      {{"-file", "x.html"}, false, true, "x.html", {}},
      {{"--file", "--yes"}, false, true, "--yes", {}},
      {{"--file", "a", "--file", "b"}, false, true, "b", {}},
      {{"--yes", "id", "--keep=false"}, true, true, "", {"id", "--keep=false"}},
      {{"--yes", "--", "--keep=false"}, true, true, "", {"--keep=false"}},
      {{"-", "--yes"}, false, true, "", {"-", "--yes"}},
      {{"release-1"}, false, true, "", {"release-1"}},
  };
  for (const Case& c : cases) {
    SyncLike cmd;
    const auto rest = cmd.parse(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(rest) << label << ": " << rest.error().message();
    EXPECT_EQ(cmd.yes, c.yes) << label;
    EXPECT_EQ(cmd.keep, c.keep) << label;
    EXPECT_EQ(cmd.file, c.file) << label;
    EXPECT_EQ(*rest, c.rest) << label;
    // Success must be silent.
    EXPECT_EQ(cmd.err.str(), "") << label;
  }
}

TEST(OptionSet, FailureWritesOneComplaintThenTheSummary) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // The last case stops at --nope, so one complaint appears although more arguments follow. Names
  // are case-sensitive: -Yes is unknown, while -yes works.
  const std::vector<Case> cases = {
      {{"--dry-run"}, "unknown option --dry-run\n"},
      {{"-Yes"}, "unknown option -Yes\n"},
      {{"--yes=maybe"}, "invalid value \"maybe\" for option --yes: must be true or false\n"},
      {{"--yes="}, "invalid value \"\" for option --yes: must be true or false\n"},
      {{"--file"}, "option --file needs a value\n"},
      {{"---yes"}, "bad option syntax: ---yes\n"},
      {{"-=x"}, "bad option syntax: -=x\n"},
      {{"--yes", "--nope", "--file", "x"}, "unknown option --nope\n"},
  };
  for (const Case& c : cases) {
    SyncLike cmd;
    const auto rest = cmd.parse(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_FALSE(rest) << label;
    EXPECT_FALSE(is(rest.error(), ErrHelp)) << label;
    // The error carries the same sentence as the stream, without the line break.
    EXPECT_EQ(rest.error().message() + "\n", c.complaint) << label;
    const std::string err = cmd.err.str();
    ASSERT_TRUE(err.starts_with(c.complaint)) << label << ": " << err;
    // Searching from the end of the complaint proves the order: complaint first, summary after it.
    EXPECT_NE(err.find("Options of vorlis test:\n", c.complaint.size()), std::string::npos) << label;
  }
}

TEST(OptionSet, HelpWritesOnlyTheSummary) {
  // SyncLike registers no help option; the set answers these spellings itself and returns ErrHelp,
  // which lets a caller tell a request from a mistake.
  for (const char* help : {"-h", "--help", "-help", "--h"}) {
    SyncLike cmd;
    const auto rest = cmd.parse({help});
    ASSERT_FALSE(rest) << help;
    EXPECT_TRUE(is(rest.error(), ErrHelp)) << help;
    EXPECT_TRUE(cmd.err.str().starts_with("Options of vorlis test:\n")) << help << cmd.err.str();
  }
}

TEST(OptionSet, SummaryNamesKindHelpAndDefaultOfEveryOption) {
  SyncLike cmd;
  // The summary must still print "" for --file: the default is taken at registration, not read
  // when the usage is written.
  cmd.file = "changed after registration";
  cmd.options.writeUsage(cmd.err);
  EXPECT_EQ(cmd.err.str(),
            "Options of vorlis test:\n"
            "  --yes   boolean  confirm (default false)\n"
            "  --keep  boolean  keep things (default true)\n"
            "  --file  text     a path (default \"\")\n");
}

TEST(OptionSet, ReplacedUsageIsWrittenInsteadOfTheSummary) {
  SyncLike cmd;
  cmd.options.setUsage([](std::ostream& out) { out << "Usage: vorlis test [--yes]\n"; });
  // Help brings no complaint, so the stream holds the usage alone; the unknown option below puts
  // its complaint first.
  ASSERT_FALSE(cmd.parse({"--help"}));
  EXPECT_EQ(cmd.err.str(), "Usage: vorlis test [--yes]\n");

  SyncLike other;
  other.options.setUsage([](std::ostream& out) { out << "Usage: vorlis test [--yes]\n"; });
  ASSERT_FALSE(other.parse({"--bad"}));
  EXPECT_EQ(other.err.str(), "unknown option --bad\nUsage: vorlis test [--yes]\n");
}

TEST(OptionSet, ArgumentLeftOverFailsWithTheUsage) {
  SyncLike cmd;
  cmd.options.setUsage([](std::ostream& out) { out << "Usage: vorlis test [--yes]\n"; });
  const std::vector<std::string> extra = {"--yes", "site"};
  // Unlike an unknown option, a leftover argument puts just the usage on the stream; its message
  // is in the returned Status.
  const Status st = cmd.options.parseNoArguments(extra, cmd.err);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unexpected argument \"site\"");
  EXPECT_EQ(cmd.err.str(), "Usage: vorlis test [--yes]\n");

  SyncLike clean;
  const std::vector<std::string> flagsOnly = {"--yes"};
  EXPECT_TRUE(clean.options.parseNoArguments(flagsOnly, clean.err));
  EXPECT_TRUE(clean.yes);
  EXPECT_EQ(clean.err.str(), "");
}

TEST(OptionSet, CommandWithoutOptionsRejectsAnyOption) {
  // With nothing registered, the summary shrinks to one sentence built from the name.
  OptionSet none("vorlis status");
  std::ostringstream err;
  const std::vector<std::string> args = {"--yes"};
  ASSERT_FALSE(none.parse(args, err));
  EXPECT_EQ(err.str(), "unknown option --yes\nvorlis status takes no options.\n");
}

}  // namespace
}  // namespace vorlis
