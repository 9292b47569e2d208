// The help catalog against itself: every command's synopsis names its options and operands, every
// variable a command reads is documented, and the help page of each command carries all of it.

#include "help/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "help/command_help.hpp"

namespace vorlis::help {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every command and subcommand, with the words that name it ("config check").
std::vector<std::pair<std::string, const Command*>> everyCommand() {
  // The pointers lead into the storage behind commands(), so the result is usable only as long as
  // that storage stands. One level of subcommands is visited, which is the depth the tests below
  // rely on.
  std::vector<std::pair<std::string, const Command*>> out;
  for (const Command& command : commands()) {
    out.emplace_back(std::string(command.name), &command);
    for (const Command& sub : command.subcommands)
      out.emplace_back(std::string(command.name) + " " + std::string(sub.name), &sub);
  }
  return out;
}

// The page with every line end and the indentation after it turned into one space, so that a text
// filled across lines reads as it was written.
std::string flattened(const std::string& page) {
  std::string out;
  // With "a", a line end, four spaces and "b", the line end becomes one space and the indentation
  // is skipped, giving "a b". A blank line yields two spaces, so a text split across paragraphs
  // does not match as if it were continuous.
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] != '\n') {
      out += page[i];
      continue;
    }
    // The check on i + 1 keeps a page that ends in spaces from being read past its end.
    while (i + 1 < page.size() && page[i + 1] == ' ')
      ++i;
    out += ' ';
  }
  return out;
}

TEST(Catalog, SynopsesNameTheCommandItsOptionsAndOperands) {
  for (const auto& [words, command] : everyCommand()) {
    // For a subcommand, words holds both names, so the synopsis of config check has to begin with
    // "vorlis config check".
    EXPECT_THAT(std::string(command->synopsis), StartsWith("vorlis " + words)) << words;
    EXPECT_FALSE(command->summary.empty()) << words;
    for (const Option& option : command->options) {
      EXPECT_THAT(std::string(command->synopsis), HasSubstr(optionTerm(option))) << words;
      // Both texts are required, since the help page prints the meaning followed by the default in
      // parentheses. An option without a default still has to say so in words.
      EXPECT_FALSE(option.meaning.empty() || option.defaultValue.empty()) << words << " --" << option.name;
    }
    for (std::string_view operand : command->operands)
      EXPECT_THAT(std::string(command->synopsis), HasSubstr(std::string(operand))) << words;
  }
}

TEST(Catalog, NamesAreUniqueAndEveryTopLevelCommandDocumentsItsExitStatuses) {
  std::set<std::string_view> seen;
  for (const Command& command : commands()) {
    // insert reports false in second when the name is already there, which is how a duplicate
    // shows.
    EXPECT_TRUE(seen.insert(command.name).second) << command.name;
    EXPECT_FALSE(command.description.empty()) << command.name;
    // An empty list has to stop the test here, because front() on the next line would be undefined
    // for it.
    ASSERT_FALSE(command.exitStatuses.empty()) << command.name;
    // Success is listed first, so the help page opens its statuses with 0.
    EXPECT_EQ(command.exitStatuses.front().code, 0) << command.name;
  }
  std::set<std::string_view> variableNames;
  for (const Variable& variable : variables())
    EXPECT_TRUE(variableNames.insert(variable.name).second) << variable.name;
}

TEST(Catalog, EveryVariableACommandReadsIsDocumented) {
  for (const auto& [words, command] : everyCommand()) {
    // The names a command reads are plain strings, so nothing but this lookup ties them to the
    // table of variables; a misspelt one shows up here.
    for (std::string_view name : command->reads.variables) {
      const Variable* variable = findVariable(name);
      // Fatal, because the pointer is used on the next line.
      ASSERT_NE(variable, nullptr) << words << " reads " << name;
      EXPECT_FALSE(variable->meaning.empty()) << name;
    }
  }
}

TEST(Catalog, FileKeysAreTheConfigurationFilesKeys) {
  // The keys of .vorlis.yaml, each fed by one variable.
  const std::set<std::string_view> keys = {
      "domain",
      "aliases",
      "canonical_domain",
      "region",
      "source",
      "bucket",
      "index_document",
      "error_document",
      "price_class",
      "asset_cache_control",
      "html_cache_control",
      "exclude",
      "routing",
      "security_headers",
      "atomic_deploy",
      "retain_releases",
      "verify_after_deploy",
      "verify_all_files",
      "verify_mode",
      "log_bucket",
      "log_prefix",
  };
  // Collecting into a set and comparing whole sets catches both directions: a key listed above
  // without a variable, and a variable with a key that is not listed. A new key in the catalog
  // therefore has to be added to the list as well.
  std::set<std::string_view> documented;
  for (const Variable& variable : variables()) {
    // A variable with no file key can be set only in the environment and has no place in this
    // comparison.
    if (variable.fileKey.empty()) continue;
    documented.insert(variable.fileKey);
    EXPECT_FALSE(variable.fileType.empty()) << variable.fileKey;
  }
  EXPECT_EQ(documented, keys);
}

TEST(CommandHelp, CarriesTheUsageLineEveryOptionWithItsDefaultTheEnvironmentAndTheExitStatuses) {
  for (const Command& command : commands()) {
    const std::string page = commandHelp(command);
    EXPECT_THAT(page, StartsWith("Usage: " + std::string(command.synopsis) + "\n\n")) << command.name;
    // A command and its subcommands share one page, so the options of all of them are looked for
    // in the same text.
    std::vector<const Command*> parts = {&command};
    for (const Command& sub : command.subcommands) {
      parts.push_back(&sub);
      EXPECT_THAT(page, HasSubstr(std::string(sub.synopsis))) << command.name;
    }
    for (const Command* part : parts) {
      for (const Option& option : part->options) {
        EXPECT_THAT(page, HasSubstr(optionTerm(option))) << command.name;
        // The meaning and its default may be broken over several lines in the page, so they are
        // searched for in the flattened form. The other checks use the page as it is, because line
        // starts matter to them.
        EXPECT_THAT(flattened(page),
                    HasSubstr(fmt::format("{} (default: {})", option.meaning, option.defaultValue)))
            << command.name << " --" << option.name;
      }
    }
    EXPECT_THAT(page, HasSubstr("\nEnvironment:\n")) << command.name;
    // The line end and indentation before the name and the space after it make it a whole entry. A
    // longer name that merely begins with this one does not pass.
    for (std::string_view name : command.reads.variables)
      EXPECT_THAT(page, HasSubstr("\n  " + std::string(name) + " ")) << command.name;
    // Configuration variables appear as one run of names separated by commas, and this looks for
    // its beginning. The two names must stay next to each other and on the same line.
    if (command.reads.configuration) {
      EXPECT_THAT(page, HasSubstr("AWS_REGION, VORLIS_DOMAIN")) << command.name;
    }
    if (command.reads.awsCredentials) {
      EXPECT_THAT(page, HasSubstr("AWS_WEB_IDENTITY_TOKEN_FILE")) << command.name;
    }
    EXPECT_THAT(page, HasSubstr("\nExit status:\n")) << command.name;
    // Two spaces follow the number, so status 1 is not satisfied by an entry for 10.
    for (const ExitStatus& status : command.exitStatuses)
      EXPECT_THAT(page, HasSubstr("\n  " + std::to_string(status.code) + "  ")) << command.name;
  }
}

TEST(CommandHelp, TheConfigurationPageListsEveryKeyWithItsVariable) {
  const Command* config = findCommand("config");
  // Fatal, because the page is built from the pointer just below.
  ASSERT_NE(config, nullptr);
  const std::string page = commandHelp(*config);
  for (const Variable& variable : variables()) {
    if (variable.fileKey.empty()) continue;
    // The closing line end is part of the match, so key, variable and type must fill the line with
    // nothing after the type.
    EXPECT_THAT(
        page, HasSubstr(fmt::format("  {}, {} ({})\n", variable.fileKey, variable.name, variable.fileType)));
  }
}

}  // namespace
}  // namespace vorlis::help
