#pragma once
// The vorlis(1) manual page in roff (man macros): the commands with their options, the configuration
// keys and variables, the environment, the exit statuses, the files and examples.

#include <string>
#include <string_view>

namespace vorlis::help {

// `version` goes into the page's footer ("vorlis 0.1.0").
std::string manPage(std::string_view version);

// `text` as roff body text: backslashes and hyphens escaped, a leading dot or quote neutralised, and
// `quoted commands` set in bold.
std::string roffText(std::string_view text);

}  // namespace vorlis::help
