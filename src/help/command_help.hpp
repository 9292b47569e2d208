#pragma once
// The page that `vorlis help <command>` prints: the command's usage line, what it does and when to
// use it, every option with its meaning and default, the environment it reads and its exit statuses.

#include <string>

#include "help/catalog.hpp"

namespace vorlis::help {

std::string commandHelp(const Command& command);

// "--file path" for a text option, "--yes" for a switch.
std::string optionTerm(const Option& option);
// The option's meaning followed by its default: "confirm rollback (default: false)".
std::string optionText(const Option& option);

}  // namespace vorlis::help
