// The dns command: the Namecheap changes the site needs, printed; with --apply --yes, written into
// the zone, but only when the zone is still exactly as the printed plan saw it.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string_view>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "core/flags.hpp"
#include "core/quote.hpp"
#include "namecheap/client.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kDNSUsage = "Usage: vorlis dns [--apply --yes]\n";

// A change may carry an old record, a new one or both. A replacement has both and prints its
// delete line before its add line, so one change can give two rows.
void printChangesTo(std::ostream& out, std::span<const namecheap::Change> changes) {
  for (const namecheap::Change& change : changes) {
    if (change.Before) {
      fmt::print(out, "delete\t{}\t{}\t{}\n", visible(change.Before->Type), visible(change.Before->Name),
                 visible(change.Before->Address));
    }
    if (change.After) {
      fmt::print(out, "add\t{}\t{}\t{}\n", visible(change.After->Type), visible(change.After->Name),
                 visible(change.After->Address));
    }
  }
}

}  // namespace

// The site's requirements are read from AWS first, then compared with the Namecheap zone, and the
// difference is printed before anything is written. A run with --apply therefore shows the same
// change lines as one without it.
int runDNS(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool apply = false;
  bool yes = false;
  OptionSet options("vorlis dns");
  options.addBool("apply", apply, "apply the merged Namecheap record set");
  options.addBool("yes", yes, "confirm the Namecheap update");
  options.setUsage([](std::ostream& err) { err << kDNSUsage; });
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  // Only --apply needs confirming. --yes alone passes this test and still ends as a plan, because
  // the later decision looks at `apply`.
  if (apply && !yes) {
    io.err << "dns --apply requires --yes\n";
    return kExitFailure;
  }

  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto records = loaded->manager->DNSRequirements(ctx);
  if (!records) {
    fmt::print(io.err, "read AWS DNS requirements: {}\n", records.error().message());
    printRepairHint(io.err, ctx, records.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  auto client = namecheap::Client::FromEnvironment();
  if (!client) {
    fmt::print(io.err, "Namecheap configuration error: {}\n", client.error().message());
    return kExitFailure;
  }
  // Filled by Plan through a reference. Besides the changes to print it holds the zone's records
  // as read and the merged set, both of which the write below needs.
  namecheap::DNSPlan plan;
  if (auto planned = client->Plan(ctx, *records, plan); !planned) {
    fmt::print(io.err, "Namecheap DNS plan failed: {}\n", planned.error().message());
    printRepairHint(io.err, ctx, planned.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printChangesTo(io.report(), plan.changes);
  if (io.json) {
    // Recorded as not applied before any write is tried, so the document stays correct for a plain
    // plan and also when the update fails.
    io.json->set("dns", json::Value::object({
                            {"zone", jsonText(plan.zone)},
                            {"applied", json::Value::boolean(false)},
                            {"required_records", dnsRecordsJson(*records)},
                            {"changes", dnsChangesJson(plan.changes)},
                        }));
  }
  if (!apply) {
    fmt::print(io.report(), "Plan only for {}. Rerun with --apply --yes to make these changes.\n", plan.zone);
    return kExitSuccess;
  }
  // `current` is the snapshot the plan was made from and `merged` the set to store. Passing both
  // lets the client refuse when the zone has changed in between, where writing `merged` alone
  // could drop someone's newer record.
  if (auto applied = client->SetHostsIfUnchanged(ctx, plan.zone, plan.current, plan.merged); !applied) {
    fmt::print(io.err, "apply Namecheap DNS failed: {}\n", applied.error().message());
    return kExitFailure;
  }
  // Changes the flag inside the member set earlier, leaving its zone, records and changes in
  // place. It runs only once the update has succeeded.
  if (io.json) io.json->section("dns").set("applied", json::Value::boolean(true));
  fmt::print(io.report(), "Namecheap DNS updated for {} from the rechecked plan snapshot.\n", plan.zone);
  return kExitSuccess;
}

}  // namespace vorlis::cli
