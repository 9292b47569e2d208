// The destroy command: without --yes it prints what a destroy would remove and exits 0; with --yes it
// removes the site's AWS resources (all but the bucket and its content with --retain-bucket) and lists
// what it deleted and what it kept.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "core/flags.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kDestroyUsage = "Usage: vorlis destroy [--retain-bucket] [--yes]\n";
// Passed to printRepairHint for both the plan and the deletion, so either failure is explained in
// terms of administrator credentials.
constexpr FailedCommand kDestroyCommand{"vorlis destroy", CommandCredentials::kAdministrator};

}  // namespace

// The same arguments without --yes give a preview. "destroy --retain-bucket" prints the plan that
// "destroy --retain-bucket --yes" asks to carry out, because `retainBucket` goes to both manager
// calls. The plan is computed afresh each time and not stored for the later run.
int runDestroy(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool yes = false;
  bool retainBucket = false;
  OptionSet options("vorlis destroy");
  options.addBool("yes", yes, "confirm destructive deletion");
  options.addBool("retain-bucket", retainBucket, "retain S3 and all content");
  auto rest = options.parse(args, io.err);
  if (!rest || !rest->empty()) {
    io.err << kDestroyUsage;
    return kExitFailure;
  }

  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  // Every path through this block returns, so Destroy below cannot be reached without --yes.
  if (!yes) {
    auto plan = loaded->manager->DestroyPlan(ctx, retainBucket);
    if (!plan) {
      fmt::print(io.err, "destroy plan failed: {}\n", plan.error().message());
      printRepairHint(io.err, ctx, plan.error(), kDestroyCommand);
      return kExitFailure;
    }
    for (const site::PlanAction& row : *plan)
      fmt::print(io.report(), "{}\t{}\t{}\n", visible(row.Action), visible(row.Resource),
                 visible(row.Detail));
    // Printed after the rows so that the reader of a long plan ends on the statement that nothing
    // was deleted.
    io.report() << "Plan only. Rerun with --yes to execute.\n";
    if (io.json) {
      // "executed" tells a reader of the document which shape it has: false comes with "actions",
      // true with "deleted" and "retained".
      io.json->set("destroy", json::Value::object({
                                  {"executed", json::Value::boolean(false)},
                                  {"retain_bucket", json::Value::boolean(retainBucket)},
                                  {"actions", planActionsJson(*plan)},
                              }));
    }
    return kExitSuccess;
  }

  // Filled by Destroy through a reference and declared outside the `if`, because the lists are
  // needed after `outcome` has gone out of scope. On failure the function returns before reading
  // it, so neither list is printed.
  site::DestroyResult result;
  if (const Status outcome = loaded->manager->Destroy(ctx, retainBucket, result); !outcome) {
    fmt::print(io.err, "destroy failed: {}\n", outcome.error().message());
    printRepairHint(io.err, ctx, outcome.error(), kDestroyCommand);
    return kExitFailure;
  }
  // Deleted items are listed before the retained ones, each in the order the manager recorded
  // them. An empty list adds no lines.
  for (const std::string& deleted : result.Deleted)
    fmt::print(io.report(), "deleted {}\n", visible(deleted));
  for (const std::string& retained : result.Retained)
    fmt::print(io.report(), "retained {}\n", visible(retained));
  if (io.json) {
    io.json->set("destroy", json::Value::object({
                                {"executed", json::Value::boolean(true)},
                                {"retain_bucket", json::Value::boolean(retainBucket)},
                                {"deleted", jsonTexts(result.Deleted)},
                                {"retained", jsonTexts(result.Retained)},
                            }));
  }
  return kExitSuccess;
}

}  // namespace vorlis::cli
