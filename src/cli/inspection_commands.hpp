#pragma once
// The verify command with its configuration environment and site-manager options given, so that a
// test can run it in-process with its own clock (the waits of --wait measure the manager's clock).

#include <span>
#include <string>

#include "cli/streams.hpp"
#include "config/environment.hpp"
#include "core/context.hpp"
#include "site/api.hpp"

namespace vorlis::cli {

int runVerifyWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                  const config::Environment& env, site::ManagerOptions managerOptions);

}  // namespace vorlis::cli
