#pragma once
// Shell completion scripts for vorlis: command words, subcommands, every command's options, file
// names after the options that take a path, and command names after `vorlis help`.

#include <string>

namespace vorlis::help {

// For bash-completion: defines _vorlis and registers it for the vorlis command.
std::string bashCompletion();
// For zsh's completion system, installed as _vorlis in a directory of $fpath.
std::string zshCompletion();

}  // namespace vorlis::help
