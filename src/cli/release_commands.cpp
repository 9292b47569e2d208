// The release commands: `releases` lists the stored releases or, with --prune --yes, deletes those
// beyond the retention count; `rollback --yes <id>` activates an earlier release. Confirmation is
// never asked, and every guard is checked before anything is loaded.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/content_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "core/flags.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kReleasesUsage = "Usage: vorlis releases [--prune --yes]\n";
constexpr std::string_view kRollbackUsage = "Usage: vorlis rollback --yes <release-id>\n";

}  // namespace

int runReleases(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool prune = false;
  bool yes = false;
  OptionSet options("vorlis releases");
  options.addBool("prune", prune, "delete old releases beyond the retention count");
  options.addBool("yes", yes, "confirm release deletion");
  auto rest = options.parse(args, io.err);
  if (!rest || !rest->empty()) {
    io.err << kReleasesUsage;
    return kExitFailure;
  }
  if (prune && !yes) {
    io.err << "releases --prune requires --yes\n";
    return kExitFailure;
  }

  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  if (prune) {
    std::vector<std::string> pruned;
    const Status outcome = loaded->manager->PruneReleases(ctx, pruned);
    // Releases deleted before a failure stay deleted and are reported with it.
    printPrunedTo(io.out, pruned);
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
  printReleasesTo(io.out, *releases);
  return kExitSuccess;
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
  printRollbackTo(io.out, *rolledBack);
  return kExitSuccess;
}

}  // namespace vorlis::cli
