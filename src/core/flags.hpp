#pragma once
// The option parser shared by every command that takes options. Options are named words with one or
// two leading dashes ("-yes" and "--yes" are the same option). A text option takes its value after
// "=" or as the next argument; a boolean option is set by its bare name or by "=" and a truth value.
// Parsing stops at the first argument that is not an option ("-" alone counts as one) or after "--";
// the arguments from there on are handed back to the command.
//
// A failed parse writes one line saying what was wrong (nothing for -h/--help) and then the option
// summary to the error stream; the command then adds its own usage line. Commands that print their
// usage line instead of the summary replace the summary with `setUsage`.

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis {

// The error of a parse that met -h, -help or --help (when the command has no option of that name).
extern const Error ErrHelp;

// The accepted truth values: "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE",
// "false", "False"; nullopt for anything else.
std::optional<bool> parseBoolean(std::string_view text);

class OptionSet {
 public:
  // `command` names the command in the summary heading ("vorlis sync").
  explicit OptionSet(std::string command);

  // Registers an option bound to the caller's variable; its value at registration is the default.
  // The variable must outlive the option set.
  void addBool(std::string name, bool& target, std::string help);
  void addText(std::string name, std::string& target, std::string help);

  // Replaces the option summary written after a failed parse.
  void setUsage(std::function<void(std::ostream&)> usage);

  // Writes the option summary (or its replacement).
  void writeUsage(std::ostream& err) const;

  // Sets the bound variables from `args` and returns the arguments left where parsing stopped.
  // On failure the complaint and the summary are already written to `err`; the error is ErrHelp for
  // a help option and otherwise carries the complaint.
  Result<std::vector<std::string>> parse(std::span<const std::string> args, std::ostream& err);

  // `parse` for a command that takes no arguments: one left over fails, with the summary (or its
  // replacement) written to `err`.
  Status parseNoArguments(std::span<const std::string> args, std::ostream& err);

 private:
  struct Option {
    std::string name;
    std::string help;
    bool* boolTarget = nullptr;
    std::string* textTarget = nullptr;
    std::string defaultText;
  };

  const Option* find(std::string_view name) const;
  Status apply(std::span<const std::string> args, std::size_t& index);

  std::string command_;
  std::vector<Option> options_;
  std::function<void(std::ostream&)> usage_;
};

}  // namespace vorlis
