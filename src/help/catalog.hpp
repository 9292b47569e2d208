#pragma once
// What the program says about itself, in one place: every command with its synopsis, what it does,
// its options, the variables it reads and its exit statuses; every setting of the configuration file
// and environment; the files it writes and a few examples. The usage text, `vorlis help <command>`,
// the manual page and the shell completions are all rendered from these tables, so that a command's
// documentation cannot drift between them.

#include <span>
#include <string_view>
#include <vector>

namespace vorlis::help {

// One option as the command's parser knows it (the parser accepts one or two leading dashes).
struct Option {
  std::string_view name;          // without dashes: "file"
  std::string_view value;         // the value's placeholder for a text option ("path"); empty for a switch
  std::string_view meaning;       // the parser's own help text for the option
  std::string_view defaultValue;  // what holds when the option is not given
};

struct ExitStatus {
  int code;
  std::string_view meaning;
};

// What a command reads besides its options.
struct Reads {
  // The configuration: .vorlis.yaml (or VORLIS_CONFIG) and the VORLIS_* settings, with AWS_REGION
  // and VORLIS_DOMAIN required.
  bool configuration = false;
  // AWS credentials from the standard chain.
  bool awsCredentials = false;
  // Further variables, each one a `Variable` of `variables()`.
  std::vector<std::string_view> variables{};
};

struct Command {
  std::string_view name{};      // the command word: "bootstrap-user"; "init" below "config"
  std::string_view synopsis{};  // "vorlis upload [--all | --file path]"
  // The command's line in the usage text; empty when another command's line names it too
  // ("vorlis plan | status | doctor" is the line of plan).
  std::string_view usageLine{};
  std::string_view summary{};      // one line, for lists and completion menus
  std::string_view description{};  // paragraphs separated by an empty line
  std::vector<Option> options{};
  std::vector<std::string_view> operands{};  // positional arguments: "<release-id>"
  Reads reads{};
  std::vector<ExitStatus> exitStatuses{};
  std::vector<Command> subcommands{};  // the words that may follow the command ("config init")
  // Its help page ends with every configuration key and variable.
  bool listsSettings = false;
};

// Where the usage text lists a variable.
enum class UsageGroup {
  kRequired,   // "Required settings for AWS operations"
  kOptional,   // "Common optional environment"
  kNamecheap,  // "Namecheap automation (dns command)"
  kUnlisted,   // honoured, documented in the manual, not in the usage text
};

// An environment variable, and the configuration-file key that feeds the same setting.
struct Variable {
  std::string_view name;
  std::string_view fileKey;       // empty when the file has no key for it
  std::string_view fileType;      // the key's YAML type: "string", "boolean", "integer", "list of strings"
  std::string_view meaning;       // a sentence or two
  std::string_view defaultValue;  // empty when there is none to tell
  UsageGroup group;
  std::string_view usageNote;  // its description in the usage text; empty for a bare name
};

struct Example {
  std::string_view description;
  std::vector<std::string_view> lines;  // shell lines
};

struct FileEntry {
  std::string_view path;
  std::string_view meaning;
};

// Every command in the order of the usage text; `help` and `version` included.
std::span<const Command> commands();
// The command named `name`, or null.
const Command* findCommand(std::string_view name);
// The subcommand `name` of `command`, or null.
const Command* findSubcommand(const Command& command, std::string_view name);

// Every variable the program reads: the usage text's groups in their order, then the others.
std::span<const Variable> variables();
const Variable* findVariable(std::string_view name);

// The program's one-line purpose and its description.
std::string_view purpose();
std::string_view description();
// How options are written, for every command that takes them.
std::string_view optionRules();
// What JSON output mode writes and where.
std::string_view outputRules();
// Where the configuration comes from and which layer wins.
std::string_view configurationRules();
// What the exit statuses mean across commands.
std::span<const ExitStatus> exitStatuses();
std::span<const FileEntry> files();
std::span<const Example> examples();

}  // namespace vorlis::help
