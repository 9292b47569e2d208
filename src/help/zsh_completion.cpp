/*
 * Builds the zsh completion script as one string from the program's own command catalog.
 * zshCompletion writes the shell skeleton and walks the commands, describeList supplies the arrays
 * of command and subcommand names, and argumentsCall turns the options and operands of one command
 * into specs. Catalog text that needs both kinds of escaping goes through specText first and
 * singleQuoted last, because the shell quotes must enclose the finished spec.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "help/catalog.hpp"
#include "help/completion.hpp"

namespace vorlis::help {

namespace {

// `text` inside a single-quoted zsh word.
std::string singleQuoted(std::string_view text) {
  // A backslash has no effect inside single quotes, so a quote in the text closes the word, adds
  // an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// `text` inside the brackets or after the colons of an _arguments or _describe spec.
std::string specText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A local array of "word:description" entries for _describe.
std::string describeList(std::string_view array, const std::vector<Command>& list, std::string_view indent) {
  std::string out = fmt::format("{0}local -a {1}\n{0}{1}=(\n", indent, array);
  // Only the name needs its colons escaped: the first bare colon ends it, and later ones belong to
  // the summary.
  for (const Command& each : list)
    out += fmt::format("{}  {}\n", indent,
                       singleQuoted(fmt::format("{}:{}", specText(each.name), each.summary)));
  return out + fmt::format("{})\n", indent);
}

// The _arguments call for one command: its options, then its operands.
std::string argumentsCall(const Command& command, std::string_view indent) {
  std::vector<std::string> specs;
  for (const Option& option : command.options) {
    if (option.value.empty()) {
      specs.push_back(singleQuoted(fmt::format("--{}[{}]", option.name, specText(option.meaning))));
    } else {
      // A single space as the action makes _arguments show the value's name without offering
      // matches.
      const std::string_view action = option.value == "path" ? "_files" : " ";
      specs.push_back(singleQuoted(
          fmt::format("--{}=[{}]:{}:{}", option.name, specText(option.meaning), option.value, action)));
    }
  }
  for (std::string_view operand : command.operands) {
    // Drops the bracket at each end, so an operand must have at least two characters: of the 12 in
    // "<release-id>" it keeps the 10 from index 1.
    std::string name(operand.substr(1, operand.size() - 2));  // "<release-id>" or "[command]"
    // The operand of help completes to the top-level command names; the leading double colon marks
    // it as optional.
    if (command.name == "help") {
      std::vector<std::string_view> words;
      for (const Command& each : commands())
        words.push_back(each.name);
      specs.push_back(singleQuoted(fmt::format("::{}:({})", name, fmt::join(words, " "))));
    } else {
      specs.push_back(singleQuoted(fmt::format(":{}: ", specText(name))));
    }
  }
  if (specs.empty()) return fmt::format("{}_message 'no arguments'\n", indent);
  return fmt::format("{}_arguments -S {}\n", indent, fmt::join(specs, " "));
}

}  // namespace

std::string zshCompletion() {
  std::string out =
      "#compdef vorlis\n"
      "# zsh completion for vorlis(1), generated from the program's own help.\n"
      "\n"
      "_vorlis() {\n"
      "  if (( CURRENT == 2 )); then\n";
  std::vector<Command> top(commands().begin(), commands().end());
  out += describeList("commands", top, "    ");
  // Shifting words and lowering CURRENT together makes the command word 1, so that later positions
  // count from it: at the third word of a line, CURRENT drops from 3 to 2.
  out +=
      "    _describe -t commands 'vorlis command' commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  case $command in\n";
  for (const Command& command : commands()) {
    out += fmt::format("    {})\n", command.name);
    if (command.subcommands.empty()) {
      out += argumentsCall(command, "      ");
      out += "      ;;\n";
      continue;
    }
    out += "      if (( CURRENT == 2 )); then\n";
    out += describeList("subcommands", command.subcommands, "        ");
    out += fmt::format("        _describe -t commands {} subcommands\n",
                       singleQuoted(fmt::format("{} subcommand", command.name)));
    out += "        return\n      fi\n";
    // The same shift again, so that _arguments sees the subcommand as the command word.
    out += "      local subcommand=$words[2]\n      shift words\n      (( CURRENT-- ))\n";
    out += "      case $subcommand in\n";
    for (const Command& sub : command.subcommands) {
      out += fmt::format("        {})\n", sub.name);
      out += argumentsCall(sub, "          ");
      out += "          ;;\n";
    }
    out += "      esac\n      ;;\n";
  }
  out +=
      "  esac\n"
      "}\n"
      "\n"
      "_vorlis \"$@\"\n";
  return out;
}

}  // namespace vorlis::help
