// The content commands' option handling: usage lines, the refusals of combinations and of
// destructive variants without --yes, all decided before the configuration is loaded (so no
// "configuration error" can appear, whatever the environment).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"

namespace vorlis::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome runWith(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(Context::background(), args, Streams{in, out, err});
  return {status, out.str(), err.str()};
}

const std::string kUpload = "Usage: vorlis upload [--all | --file path]\n";
const std::string kSync = "Usage: vorlis sync [--dry-run] [--delete --yes]\n";
const std::string kReleases = "Usage: vorlis releases [--prune --yes]\n";
const std::string kRollback = "Usage: vorlis rollback --yes <release-id>\n";

TEST(ContentCommands, RefusalsBeforeAnythingIsLoaded) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"upload", "--all", "--file", "a.html"}, "--all and --file cannot be used together\n"},
      {{"upload", "--file=a.html", "-all"}, "--all and --file cannot be used together\n"},
      {{"upload", "a.html"}, kUpload},
      {{"upload", "--all", "--", "a.html"}, kUpload},
      // The upload parser prints its usage line in place of the option summary, and only once.
      {{"upload", "-h"}, kUpload},
      {{"upload", "--bogus"}, "unknown option --bogus\n" + kUpload},
      {{"upload", "--file"}, "option --file needs a value\n" + kUpload},
      {{"sync", "--delete"}, "sync --delete requires --yes, or use --dry-run first\n"},
      {{"sync", "--delete", "--yes=false"}, "sync --delete requires --yes, or use --dry-run first\n"},
      {{"sync", "--dry-run", "now"}, kSync},
      {{"releases", "--prune"}, "releases --prune requires --yes\n"},
      {{"releases", "--prune", "--yes=no"}, "invalid value \"no\" for option --yes: must be true or false\n"},
      {{"releases", "all"}, kReleases},
      {{"rollback"}, kRollback},
      {{"rollback", "0123456789abcdef"}, "rollback requires --yes\n"},
      // Parsing stops at the release id: an option after it is a second argument.
      {{"rollback", "0123456789abcdef", "--yes"}, kRollback},
      {{"rollback", "--yes", "0123456789abcdef", "fedcba9876543210"}, kRollback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome got = runWith(c.args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    if (c.err.starts_with("invalid value")) {
      // The parser's complaint, its option summary, then the command's usage line.
      EXPECT_TRUE(got.err.starts_with(c.err)) << got.err;
      EXPECT_TRUE(got.err.ends_with(kReleases)) << got.err;
    } else {
      EXPECT_EQ(got.err, c.err);
    }
  }
}

TEST(ContentCommands, ParseFailuresPrintTheSummaryThenTheUsageLine) {
  const struct {
    std::string command;
    std::string usage;
    std::vector<std::string> options;
  } cases[] = {
      {"sync", kSync, {"--delete", "--dry-run", "--yes"}},
      {"releases", kReleases, {"--prune", "--yes"}},
      {"rollback", kRollback, {"--yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const std::string& bad : {std::string("--bogus"), std::string("-h")}) {
      const Outcome got = runWith({c.command, bad});
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err.starts_with("unknown option --bogus\n"), bad == "--bogus") << got.err;
      EXPECT_TRUE(got.err.ends_with(c.usage)) << got.err;
      EXPECT_EQ(got.err.find(c.usage), got.err.size() - c.usage.size()) << "the usage line once";
      for (const std::string& option : c.options)
        EXPECT_NE(got.err.find(option), std::string::npos) << option << " in\n" << got.err;
    }
  }
}

}  // namespace
}  // namespace vorlis::cli
