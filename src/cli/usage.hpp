#pragma once
// The usage text of the program: what it is, every command's synopsis, the required settings and
// the environment variables most runs use.

#include <string>

namespace vorlis::cli {

// The whole text, ending in a line end.
const std::string& usageText();

}  // namespace vorlis::cli
