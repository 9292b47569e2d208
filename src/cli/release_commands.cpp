// The release commands: `releases` lists the stored releases or, with --prune --yes, deletes those
// beyond the retention count (either report as JSON with --json); `rollback --yes <id>` activates
// an earlier release. Confirmation is
// never asked, and every guard is checked before anything is loaded.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/content_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "core/flags.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kReleasesUsage = "Usage: vorlis releases [--prune --yes]\n";
constexpr std::string_view kRollbackUsage = "Usage: vorlis rollback --yes <release-id>\n";

int releasesWith(const Context& ctx, bool prune, const Streams& io) {
  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  if (prune) {
    std::vector<std::string> pruned;
    const Status outcome = loaded->manager->PruneReleases(ctx, pruned);
    // Releases deleted before a failure stay deleted and are reported with it.
    printPrunedTo(io.report(), pruned);
    if (io.json) io.json->set("pruned", jsonTexts(pruned));
    if (!outcome) {
      fmt::print(io.err, "prune releases failed: {}\n", outcome.error().message());
      printRepairHint(io.err, ctx, outcome.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
      return kExitFailure;
    }
    return kExitSuccess;
  }
  auto releases = loaded->manager->Releases(ctx);
  if (!releases) {
    fmt::print(io.err, "list releases failed: {}\n", releases.error().message());
    printRepairHint(io.err, ctx, releases.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printReleasesTo(io.report(), *releases);
  if (io.json) io.json->set("releases", releasesJson(*releases));
  return kExitSuccess;
}

}  // namespace

int runReleases(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool prune = false;
  bool yes = false;
  bool json = false;
  OptionSet options("vorlis releases");
  options.addBool("prune", prune, "delete old releases beyond the retention count");
  options.addBool("yes", yes, "confirm release deletion");
  options.addBool("json", json, std::string(kJsonSwitchHelp));
  auto rest = options.parse(args, io.err);
  if (!rest || !rest->empty()) {
    io.err << kReleasesUsage;
    return kExitFailure;
  }
  if (prune && !yes) {
    io.err << "releases --prune requires --yes\n";
    return kExitFailure;
  }
  return runWithJsonSwitch(json, "releases", io,
                           [&](const Streams& out) { return releasesWith(ctx, prune, out); });
}

int runRollback(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool yes = false;
  OptionSet options("vorlis rollback");
  options.addBool("yes", yes, "confirm rollback");
  // Parsing stops at the release id, so an option after it is a second argument.
  auto rest = options.parse(args, io.err);
  if (!rest || rest->size() != 1) {
    io.err << kRollbackUsage;
    return kExitFailure;
  }
  if (!yes) {
    io.err << "rollback requires --yes\n";
    return kExitFailure;
  }

  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto rolledBack = loaded->manager->Rollback(ctx, rest->front());
  if (!rolledBack) {
    fmt::print(io.err, "rollback failed: {}\n", rolledBack.error().message());
    printRepairHint(io.err, ctx, rolledBack.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printRollbackTo(io.report(), *rolledBack);
  if (io.json) io.json->set("rollback", rollbackJson(*rolledBack));
  return kExitSuccess;
}

}  // namespace vorlis::cli
