/*
 * Renders a bash completion script as one string from the table behind commands(), so the words
 * and options it offers follow that table. A command without subcommands becomes one case arm; a
 * command with them becomes an arm that extends the script's $key, plus one option arm per
 * subcommand. The script needs the two sets in that order: $key is settled from the typed words
 * first, then it selects $options and $paths. Names go into single quotes unescaped, so they must
 * hold no quote or blank.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "help/catalog.hpp"
#include "help/completion.hpp"

namespace vorlis::help {

namespace {

std::string names(const std::vector<Command>& list) {
  std::vector<std::string_view> out;
  for (const Command& each : list)
    out.push_back(each.name);
  return fmt::format("{}", fmt::join(out, " "));
}

std::string commandNames() {
  std::vector<std::string_view> out;
  for (const Command& each : commands())
    out.push_back(each.name);
  return fmt::format("{}", fmt::join(out, " "));
}

// One case arm: the words that select it, the options and the options that take a path.
std::string optionArm(std::string_view pattern, const Command& command) {
  std::vector<std::string> all;
  std::vector<std::string> paths;
  for (const Option& option : command.options) {
    all.push_back(fmt::format("--{}", option.name));
    // The placeholder must be exactly "path" for file names to be offered after the option; a
    // switch has an empty value and stays out.
    if (option.value == "path") paths.push_back(fmt::format("--{}", option.name));
  }
  // For init this gives: init) options='--output --force' paths='--output' ;;
  return fmt::format("    {}) options='{}' paths='{}' ;;\n", pattern, fmt::join(all, " "),
                     fmt::join(paths, " "));
}

}  // namespace

std::string bashCompletion() {
  std::string arms;
  std::string subcommandArms;
  for (const Command& command : commands()) {
    if (command.subcommands.empty()) {
      arms += optionArm(command.name, command);
      continue;
    }
    // fmt turns doubled braces into single ones, so the script reads ${COMP_WORDS[2]}. With
    // "config check" typed, $key becomes "config check" and matches the quoted arm built below.
    subcommandArms += fmt::format(
        "    {0})\n"
        "      if ((COMP_CWORD == 2)); then\n"
        "        COMPREPLY=($(compgen -W '{1}' -- \"$cur\"))\n"
        "        return 0\n"
        "      fi\n"
        "      key=\"{0} ${{COMP_WORDS[2]}}\" ;;\n",
        command.name, names(command.subcommands));
    for (const Command& sub : command.subcommands)
      arms += optionArm(fmt::format("'{} {}'", command.name, sub.name), sub);
  }

  return fmt::format(
      "# bash completion for vorlis(1), generated from the program's own help.\n"
      "_vorlis() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}\n"
      "  local key options='' paths=''\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W '{0}' -- \"$cur\"))\n"
      "    return 0\n"
      "  fi\n"
      "  key=${{COMP_WORDS[1]}}\n"
      "  case $key in\n"
      "    help)\n"
      "      if ((COMP_CWORD == 2)); then\n"
      "        COMPREPLY=($(compgen -W '{0}' -- \"$cur\"))\n"
      "      fi\n"
      "      return 0 ;;\n"
      "{1}"
      "  esac\n"
      "  case $key in\n"
      "{2}"
      "    *) return 0 ;;\n"
      "  esac\n"
      "  # Options take one or two dashes: -file is --file.\n"
      "  [[ $prev == -[!-]* ]] && prev=-$prev\n"
      "  if [[ -n $paths && \" $paths \" == *\" $prev \"* ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "    return 0\n"
      "  fi\n"
      "  if [[ $cur == -* || -z $cur ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  fi\n"
      "  return 0\n"
      "}}\n"
      "complete -F _vorlis vorlis\n",
      commandNames(), subcommandArms, arms);
}

}  // namespace vorlis::help
