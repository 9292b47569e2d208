#pragma once
// The configuration check: loads the effective configuration (or one named file alone), collects the
// site files and prints a summary of what a deploy would use, with a recommendation for each
// protective setting that is off.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/environment.hpp"
#include "core/error.hpp"

namespace vorlis::cli {

// What the check found: the configuration and the site files it would publish.
struct ConfigSummary {
  config::Config cfg;
  std::size_t files = 0;
  std::int64_t bytes = 0;
};

// A non-blank `file` is loaded alone, with no environment variable applied (relative to the
// environment's working directory); otherwise the environment and the discovered file are. Fails
// when the index document is missing or there is no file to publish.
Result<ConfigSummary> summarizeConfig(std::string_view file,
                                      const config::Environment& env = config::Environment::process());

// One sentence per protective setting that is off.
std::vector<std::string> configRecommendations(const config::Config& cfg);

// "Configuration is valid." and the summary lines.
void printConfigSummaryTo(std::ostream& out, const ConfigSummary& summary);

// summarizeConfig, then its summary printed to `out` (nothing on failure).
Result<config::Config> checkConfig(std::string_view file, std::ostream& out,
                                   const config::Environment& env = config::Environment::process());

}  // namespace vorlis::cli
