// `vorlis help` through the binary: alone it is the usage text, byte for byte; with a command it is
// that command's page, for every command the dispatcher knows; anything else fails. The options the
// help documents are the options each command's parser accepts, with the parser's own help texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_tree.hpp"
#include "cli/run.hpp"
#include "cli/usage.hpp"
#include "help/catalog.hpp"
#include "support/child_process.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";
constexpr std::string_view kNoSuchOption = "--zz-no-such-option";

class HelpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-help-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  // No AWS or vorlis setting at all: every run here ends before a configuration is loaded.
  ProcessOutcome vorlis(const std::vector<std::string>& args) {
    return runProcess(kVorlis, args, {"PATH=/usr/bin:/bin", "HOME=" + root_.string()}, root_);
  }

  stdfs::path root_;
};

// The words that select each command's option parser, with the options the help documents for it.
std::vector<std::pair<std::vector<std::string>, const help::Command*>> parsers() {
  std::vector<std::pair<std::vector<std::string>, const help::Command*>> out;
  for (std::string_view name : cli::commandNames()) {
    const help::Command* command = help::findCommand(name);
    if (command == nullptr) continue;  // reported by EveryCommandHasAHelpPage
    if (command->subcommands.empty()) out.push_back({{std::string(name)}, command});
    for (const help::Command& sub : command->subcommands)
      out.push_back({{std::string(name), std::string(sub.name)}, &sub});
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST_F(HelpE2E, HelpAloneIsTheUsageTextByteForByte) {
  const ProcessOutcome help = vorlis({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, cli::usageText());
  EXPECT_EQ(help.err, "");
  const ProcessOutcome bare = vorlis({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, help.out);
}

TEST_F(HelpE2E, EveryCommandHasAHelpPage) {
  for (std::string_view name : cli::commandNames()) {
    const std::string word(name);
    ASSERT_NE(help::findCommand(name), nullptr) << word << " is dispatched but has no help entry";
    const ProcessOutcome got = vorlis({"help", word});
    EXPECT_EQ(got.status, 0) << word << ": " << got.err;
    EXPECT_THAT(got.out, StartsWith("Usage: vorlis " + word)) << word;
    // A command of subcommands lists the options under each of them.
    EXPECT_THAT(got.out, HasSubstr(word == "config" ? "\nSubcommands:\n" : "\nOptions:\n")) << word;
    EXPECT_THAT(got.out, HasSubstr("\nEnvironment:\n")) << word;
    EXPECT_THAT(got.out, HasSubstr("\nExit status:\n  0  ")) << word;
    EXPECT_EQ(got.err, "") << word;
  }
  // A subcommand's words name the page of its command.
  const ProcessOutcome check = vorlis({"help", "config", "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, vorlis({"help", "config"}).out);
}

TEST_F(HelpE2E, HelpForAnythingElseFailsWithTheUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"help", "nosuch"}, "unknown command \"nosuch\"\n\n" + cli::usageText()},
      {{"help", "Deploy"}, "unknown command \"Deploy\"\n\n" + cli::usageText()},
      {{"help", "--all"}, "unknown command \"--all\"\n\n" + cli::usageText()},
      {{"help", "config", "validate"}, "unknown command \"config validate\"\n\n" + cli::usageText()},
      {{"help", "deploy", "now"}, "Usage: vorlis help [command]\n"},
      {{"help", "config", "check", "--file"}, "Usage: vorlis help [command]\n"},
  };
  for (const auto& [args, want] : cases) {
    const ProcessOutcome got = vorlis(args);
    EXPECT_EQ(got.status, 1) << joined(args);
    EXPECT_EQ(got.out, "") << joined(args);
    EXPECT_EQ(got.err, want) << joined(args);
  }
}

TEST_F(HelpE2E, EveryDocumentedOptionIsOneItsCommandAccepts) {
  // A known option is applied and parsing goes on to the unknown one after it; an option the parser
  // does not know would be the one complained about.
  // plan, status and doctor refuse any argument but their one switch with their usage line alone:
  // there the switch alone must get past the refusal to the configuration, which is missing here.
  const std::set<std::string> bareUsage = {"plan", "status", "doctor"};
  for (const auto& [words, command] : parsers()) {
    for (const help::Option& option : command->options) {
      std::vector<std::string> args = words;
      args.push_back(fmt::format("--{}={}", option.name, option.value.empty() ? "true" : "x"));
      if (bareUsage.contains(words.front())) {
        const ProcessOutcome alone = vorlis(args);
        EXPECT_EQ(alone.status, 1) << joined(args);
        EXPECT_THAT(alone.err, StartsWith("configuration error: ")) << joined(args);
        args.push_back(std::string(kNoSuchOption));
        EXPECT_EQ(vorlis(args).err, "Usage: vorlis " + words.front() + "\n") << joined(args);
        continue;
      }
      args.push_back(std::string(kNoSuchOption));
      const ProcessOutcome got = vorlis(args);
      EXPECT_EQ(got.status, 1) << joined(args);
      EXPECT_THAT(got.err, StartsWith(fmt::format("unknown option {}\n", kNoSuchOption))) << joined(args);
    }
  }
}

// One option of a parser's summary, or of the help, as "kind | help | default"; text options describe
// their defaults in words in the help, so only a switch's default is compared.
std::string summaryEntry(std::string_view kind, std::string_view help, std::string_view defaultValue) {
  return fmt::format("{} | {} | {}", kind, help, kind == "boolean" ? defaultValue : "-");
}

TEST_F(HelpE2E, TheParsersOwnOptionSummaryIsTheDocumentedOne) {
  // Commands that keep the parser's summary list each option as "  --name  kind  help (default v)".
  std::size_t withOptions = 0;
  std::size_t compared = 0;
  for (const auto& [words, command] : parsers()) {
    if (command->options.empty()) continue;
    ++withOptions;
    std::vector<std::string> args = words;
    args.push_back(std::string(kNoSuchOption));
    const ProcessOutcome got = vorlis(args);
    // "Options of vorlis config init:" (init shares that parser).
    const auto at = got.err.find("Options of vorlis ");
    if (at == std::string::npos) continue;  // the command prints its usage line instead
    ++compared;
    std::map<std::string, std::string> summary;
    std::istringstream lines(got.err.substr(got.err.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line) && line.starts_with("  --");) {
      std::istringstream fields(line.substr(4));
      std::string name, kind, rest;
      fields >> name >> kind >> std::ws;
      std::getline(fields, rest);
      const auto open = rest.rfind(" (default ");
      ASSERT_NE(open, std::string::npos) << line;
      summary[name] =
          summaryEntry(kind, rest.substr(0, open), rest.substr(open + 10, rest.size() - open - 11));
    }
    std::map<std::string, std::string> documented;
    for (const help::Option& option : command->options)
      documented[std::string(option.name)] =
          summaryEntry(option.value.empty() ? "boolean" : "text", option.meaning, option.defaultValue);
    EXPECT_EQ(summary, documented) << joined(words);
  }
  EXPECT_GE(compared * 2, withOptions) << "too few commands print the parser's summary to compare";
}

}  // namespace
}  // namespace vorlis::e2e
