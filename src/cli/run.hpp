#pragma once
// The command dispatcher: runs one command and returns the process exit status.

#include <span>
#include <string>

#include "core/context.hpp"

namespace vorlis::cli {

int run(const Context& ctx, std::span<const std::string> args);

}  // namespace vorlis::cli
