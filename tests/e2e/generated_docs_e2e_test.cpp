// The files the build renders for installation, as a reader and a shell see them: the manual page
// through groff, the bash completion run by bash, and the zsh completion run by zsh with the
// completion system's functions replaced by ones that print what they were given.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_tree.hpp"
#include "help/catalog.hpp"
#include "support/child_process.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Checks the rendered manual page and shell completions by running real programs on them and
// comparing what they print with the in-memory command catalog. The fixture makes a scratch
// directory that serves as home and working directory; its helpers turn a typed command line into
// a small script for bash or zsh, run it and return the output. Expected words come from the
// catalog at run time, so a command added there must also reach the installed completions. The
// build's docs directory and binary must exist before these tests run.
const stdfs::path kDocs = build_tree::buildDir() / "docs";
const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// Blank lines are dropped because bash's printf prints one newline even for an empty COMPREPLY,
// and no completion would otherwise read as one empty word. The set also ignores order and hides
// duplicates, so callers compare only which words were offered.
std::set<std::string> linesOf(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

std::set<std::string> optionWords(const help::Command& command) {
  std::set<std::string> out;
  for (const help::Option& option : command.options)
    out.insert("--" + std::string(option.name));
  return out;
}

std::set<std::string> commandWords(const std::vector<help::Command>& list) {
  std::set<std::string> out;
  for (const help::Command& command : list)
    out.insert(std::string(command.name));
  return out;
}

std::vector<help::Command> topLevel() {
  return {help::commands().begin(), help::commands().end()};
}

class GeneratedDocsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so root_ is taken from the pattern only after
    // the call succeeded.
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-docs-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  // Startup files are skipped (-f for zsh, --norc for bash) and the environment holds only these
  // three variables, so the developer's own completions and locale cannot change a result.
  // Relative file names resolve in root_.
  ProcessOutcome shell(const std::string& program, const std::string& script) {
    return runProcess("/usr/bin/" + program, {program == "zsh" ? "-f" : "--norc", "-c", script},
                      {"PATH=/usr/bin:/bin", "HOME=" + root_.string(), "LC_ALL=C"}, root_);
  }

  // The words bash completes for `line` (the last word is the one being completed).
  std::set<std::string> bashCompletes(const std::vector<std::string>& line) {
    std::string words;
    for (const std::string& word : line)
      words += " '" + word + "'";
    // COMP_CWORD counts from zero: {"vorlis", "rol"} gives COMP_CWORD=1. The line must hold at
    // least one word, or size() - 1 wraps around, and no word may contain a single quote. The
    // doubled braces are fmt's escape for literal ones.
    const ProcessOutcome got =
        shell("bash", fmt::format("source '{}'\n"
                                  "COMP_WORDS=({}); COMP_CWORD={}\n"
                                  "_vorlis\n"
                                  "printf '%s\\n' \"${{COMPREPLY[@]}}\"\n",
                                  (kDocs / "vorlis.bash").string(), words, line.size() - 1));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    return linesOf(got.out);
  }

  // What the zsh completion hands to the completion system for `line`: one printed call per line.
  std::string zshCompletes(const std::vector<std::string>& line) {
    std::string words;
    for (const std::string& word : line)
      words += " '" + word + "'";
    // Stand-ins for the completion system: each prints the words or specs it was handed.
    constexpr std::string_view kStandIns = R"(
_describe() { local name=${@[-1]}; local -a entries; entries=("${(@P)name}"); print -r -- "describe ${(j: :)${(@)entries%%:*}}" }
_arguments() { print -r -- "arguments ${(j:|:)@}" }
_message() { print -r -- "message $*" }
)";
    const ProcessOutcome got = shell("zsh", fmt::format("{}words=({}); CURRENT={}\nsource '{}'\n", kStandIns,
                                                        words, line.size(), (kDocs / "_vorlis").string()));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    return got.out;
  }

  stdfs::path root_;
};

TEST_F(GeneratedDocsE2E, ManualPageRendersWithoutWarningsForThisVersion) {
  const ProcessOutcome lint =
      runProcess("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", (kDocs / "vorlis.1").string()},
                 {"PATH=/usr/bin:/bin"}, root_);
  EXPECT_EQ(lint.status, 0);
  // groff reports warnings on its error stream and can still exit 0, so the empty stream is the
  // stricter check.
  EXPECT_EQ(lint.err, "");

  // The installed form is the same page, compressed.
  const ProcessOutcome unpacked =
      runProcess("/usr/bin/gzip", {"-dc", (kDocs / "vorlis.1.gz").string()}, {"PATH=/usr/bin:/bin"}, root_);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  std::ifstream page(kDocs / "vorlis.1", std::ios::binary);
  std::ostringstream text;
  text << page.rdbuf();
  EXPECT_EQ(unpacked.out, text.str());

  // The footer names the version the binary reports.
  const ProcessOutcome version = runProcess(kVorlis, {"version"}, {"PATH=/usr/bin:/bin"}, root_);
  ASSERT_EQ(version.status, 0);
  ASSERT_TRUE(version.out.starts_with("vorlis ")) << version.out;
  // Drops the 7 characters of "vorlis " and the final newline, 8 in all: "vorlis 1.2.3\n" has 13,
  // which leaves the 5 of "1.2.3".
  std::string number = version.out.substr(7, version.out.size() - 8);
  std::string escaped;
  // A roff source writes a literal hyphen as \-, so 1.2.3-rc1 is looked for as 1.2.3\-rc1.
  for (char c : number)
    escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  EXPECT_THAT(text.str(), HasSubstr("\"vorlis " + escaped + "\""));
}

TEST_F(GeneratedDocsE2E, BashCompletesCommandsSubcommandsAndEveryCommandsOptions) {
  EXPECT_EQ(bashCompletes({"vorlis", ""}), commandWords(topLevel()));
  EXPECT_EQ(bashCompletes({"vorlis", "rol"}), std::set<std::string>{"rollback"});
  EXPECT_EQ(bashCompletes({"vorlis", "help", "de"}), (std::set<std::string>{"deploy", "destroy"}));
  for (const help::Command& command : help::commands()) {
    const std::string name(command.name);
    if (command.subcommands.empty()) {
      EXPECT_EQ(bashCompletes({"vorlis", name, "--"}), optionWords(command)) << name;
      continue;
    }
    EXPECT_EQ(bashCompletes({"vorlis", name, ""}), commandWords(command.subcommands)) << name;
    for (const help::Command& sub : command.subcommands)
      EXPECT_EQ(bashCompletes({"vorlis", name, std::string(sub.name), "-"}), optionWords(sub)) << name;
  }
}

TEST_F(GeneratedDocsE2E, BashCompletesFileNamesAfterAPathOption) {
  // root_ is the shell's working directory, so the bare prefixes "al" and "be" can match these
  // files; with two present, a completion that ignored the prefix would show.
  std::ofstream(root_ / "alpha.html") << "a";
  std::ofstream(root_ / "beta.html") << "b";
  EXPECT_EQ(bashCompletes({"vorlis", "upload", "--file", "al"}), std::set<std::string>{"alpha.html"});
  EXPECT_EQ(bashCompletes({"vorlis", "config", "init", "-output", "be"}), std::set<std::string>{"beta.html"});
  // A switch takes no value: what follows it is an option again.
  EXPECT_EQ(bashCompletes({"vorlis", "upload", "--all", "--f"}), std::set<std::string>{"--file"});
}

TEST_F(GeneratedDocsE2E, ZshHandsEveryCommandsOptionsAndOperandsToTheCompletionSystem) {
  std::string commands;
  for (const help::Command& command : help::commands())
    commands += (commands.empty() ? "" : " ") + std::string(command.name);
  EXPECT_EQ(zshCompletes({"vorlis", ""}), "describe " + commands + "\n");

  // Each option once, as a switch ("--yes[...]") or with a value ("--file=[...]:path:_files").
  auto expectOptions = [&](const std::vector<std::string>& line, const help::Command& command) {
    const std::string got = zshCompletes(line);
    // Only a command with neither options nor operands may answer with something other than
    // _arguments. The ASSERT leaves just this lambda, and the loops below go on to the next
    // command.
    ASSERT_TRUE(got.starts_with("arguments -S|") || (command.options.empty() && command.operands.empty()))
        << got;
    for (const help::Option& option : command.options) {
      const std::string spec =
          fmt::format("|--{}{}[{}]", option.name, option.value.empty() ? "" : "=", option.meaning);
      EXPECT_THAT(got, HasSubstr(spec)) << line[1];
      if (option.value == "path") {
        EXPECT_THAT(got, HasSubstr(spec + ":path:_files")) << line[1];
      }
    }
    // Cuts one bracket from either side, "[command]" to "command", so an operand needs at least
    // two characters.
    for (std::string_view operand : command.operands)
      EXPECT_THAT(got, HasSubstr(std::string(operand.substr(1, operand.size() - 2)))) << line[1];
  };
  for (const help::Command& command : help::commands()) {
    const std::string name(command.name);
    if (command.subcommands.empty()) {
      expectOptions({"vorlis", name, ""}, command);
      continue;
    }
    std::string subcommands;
    for (const help::Command& sub : command.subcommands)
      subcommands += (subcommands.empty() ? "" : " ") + std::string(sub.name);
    EXPECT_EQ(zshCompletes({"vorlis", name, ""}), "describe " + subcommands + "\n");
    for (const help::Command& sub : command.subcommands)
      expectOptions({"vorlis", name, std::string(sub.name), "--"}, sub);
  }
  EXPECT_THAT(zshCompletes({"vorlis", "help", ""}), HasSubstr("::command:(" + commands + ")"));
  EXPECT_EQ(zshCompletes({"vorlis", "deploy", ""}), "message no arguments\n");
}

}  // namespace
}  // namespace vorlis::e2e
