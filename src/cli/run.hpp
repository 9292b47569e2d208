#pragma once
// The command dispatcher: runs the command named by the first argument and returns the process exit
// status (0 success, 1 failure, 2 certificate still waiting for DNS validation).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.hpp"
#include "core/context.hpp"

namespace vorlis::cli {

int run(const Context& ctx, std::span<const std::string> args, const Streams& io);

// On the standard streams.
int run(const Context& ctx, std::span<const std::string> args);

// Every command word that `run` dispatches.
std::vector<std::string_view> commandNames();

}  // namespace vorlis::cli
