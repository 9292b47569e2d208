#pragma once
// The configuration check: loads the effective configuration (or one named file alone), collects the
// site files and prints a summary of what a deploy would use, with a recommendation for each
// protective setting that is off.

#include <ostream>
#include <string_view>

#include "config/config.hpp"
#include "config/environment.hpp"
#include "core/error.hpp"

namespace vorlis::cli {

// A non-blank `file` is loaded alone, with no environment variable applied (relative to the
// environment's working directory); otherwise the environment and the discovered file are.
Result<config::Config> checkConfig(std::string_view file, std::ostream& out,
                                   const config::Environment& env = config::Environment::process());

}  // namespace vorlis::cli
