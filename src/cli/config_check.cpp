// The configuration check and its summary.

#include "cli/config_check.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::cli {

// Loads a configuration, measures what it would upload and prints the result. A blank file name
// loads from the environment; a name is loaded relative to the environment's working directory.
// The index document must exist and at least one file must be uploadable, or an error is returned.
// checkConfig joins the steps: summarizeConfig gathers everything first, so a failure prints no
// partial summary, and the configuration is handed back at the end.
Result<ConfigSummary> summarizeConfig(std::string_view file, const config::Environment& env) {
  const std::string_view named = text::trimSpace(file);
  VORLIS_ASSIGN(config::Config cfg,
                named.empty() ? config::Load(env) : config::LoadFile(named, env.workingDir));

  if (auto index = fs::stat(paths::join(cfg.SourceDir, cfg.IndexDocument)); !index) {
    return fail("index document: {}", index.error());
  }
  VORLIS_ASSIGN(const std::vector<sitefiles::File> files,
                sitefiles::Collect(cfg.SourceDir, "", cfg.AssetCacheControl, cfg.HTMLCacheControl,
                                   cfg.ExcludePatterns));
  if (files.empty()) return fail("site directory has no uploadable files");
  // Adds up the sizes of the collected files only: two files of 1200 and 300 bytes give 2 files
  // and 1500 bytes.
  std::int64_t bytes = 0;
  for (const sitefiles::File& f : files)
    bytes += f.Size;
  return ConfigSummary{std::move(cfg), files.size(), bytes};
}

// Advice only: the three checks are independent, and none of them makes the configuration invalid.
std::vector<std::string> configRecommendations(const config::Config& cfg) {
  std::vector<std::string> out;
  if (!cfg.SecurityHeaders) {
    out.emplace_back("enable security_headers unless another response-header policy is managed separately.");
  }
  if (!cfg.AtomicDeploy) out.emplace_back("enable atomic_deploy for complete releases and rollback.");
  if (!cfg.VerifyAfterDeploy)
    out.emplace_back("enable verify_after_deploy or run `vorlis verify --all --wait` manually.");
  return out;
}

// The first line claims validity without checking, so pass only a summary that summarizeConfig
// returned.
void printConfigSummaryTo(std::ostream& out, const ConfigSummary& summary) {
  const config::Config& cfg = summary.cfg;
  out << "Configuration is valid.\n";
  fmt::print(out, "  Config:      {}\n",
             cfg.ConfigFile.empty() ? "environment only" : visible(cfg.ConfigFile));
  fmt::print(out, "  Domain:      {}\n", cfg.Domain);
  fmt::print(out, "  Aliases:     {}\n",
             cfg.Aliases.empty() ? "(none)" : fmt::format("{}", fmt::join(cfg.Aliases, ", ")));
  fmt::print(out, "  Canonical:   {}\n", cfg.CanonicalDomain);
  fmt::print(out, "  Region:      {}\n", cfg.Region);
  fmt::print(out, "  Source:      {}\n", visible(cfg.SourceDir));
  fmt::print(out, "  Routing:     {}\n", cfg.RoutingMode);
  fmt::print(out, "  Files:       {} ({} bytes)\n", summary.files, summary.bytes);
  for (const std::string& recommendation : configRecommendations(cfg))
    out << "  Recommendation: " << recommendation << "\n";
}

Result<config::Config> checkConfig(std::string_view file, std::ostream& out, const config::Environment& env) {
  VORLIS_ASSIGN(ConfigSummary summary, summarizeConfig(file, env));
  printConfigSummaryTo(out, summary);
  // Moved only after printing, which still reads it; without std::move a member of a local would
  // be copied.
  return std::move(summary.cfg);
}

}  // namespace vorlis::cli
