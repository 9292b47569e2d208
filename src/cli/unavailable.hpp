#pragma once
// The answer of a command that this build does not have yet: one line on standard error and status 1,
// so that nothing pretends to have succeeded.

#include <string_view>

#include "cli/streams.hpp"

namespace vorlis::cli {

int notAvailable(std::string_view command, const Streams& io);

}  // namespace vorlis::cli
