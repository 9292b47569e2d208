// The read-only commands plan, status, doctor and verify. None of them changes anything in AWS;
// `status` reports and never fails on its findings, `doctor` turns every failure into a PROBLEM
// line. Each writes its report as one JSON document instead with --json.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/inspection_commands.hpp"
#include "cli/inspection_report.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"
#include "core/flags.hpp"

namespace vorlis::cli {

namespace {

// plan, status and doctor take at most one argument, the --json switch: its value, or nothing when
// the arguments are to be refused with the usage line alone.
std::optional<bool> jsonSwitchAlone(std::span<const std::string> args) {
  // No arguments is a valid call with the switch off. Callers must test the optional itself, since
  // an engaged `false` is not a refusal.
  if (args.empty()) return false;
  // Two or more arguments are refused before parsing, even a repeated --json.
  if (args.size() != 1) return std::nullopt;
  bool json = false;
  OptionSet options("");
  options.addBool("json", json, std::string(kJsonSwitchHelp));
  // The parser's complaint is collected here and dropped, because the callers answer a refusal
  // with their own usage line.
  std::ostringstream complaint;
  if (!options.parseNoArguments(args, complaint)) return std::nullopt;
  return json;
}

int planWith(const Context& ctx, const Streams& io) {
  auto loaded = loadManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto plan = loaded->manager->Plan(ctx);
  // A failed plan returns before the report is written, so standard output gets no header without
  // its actions.
  if (!plan) {
    fmt::print(io.err, "plan failed: {}\n", plan.error().message());
    printRepairHint(io.err, ctx, plan.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printPlanTo(io.report(), *plan);
  if (io.json) io.json->set("actions", planActionsJson(*plan));
  return kExitSuccess;
}

int statusWith(const Context& ctx, const Streams& io) {
  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  site::Inspection inspection;
  // `true` asks for the HTTPS probes as well. Only a failure of the survey itself gives a failing
  // exit; a missing bucket or a DNS mismatch is data inside `inspection`, and the command still
  // returns 0.
  if (auto inspected = loaded->manager->Inspect(ctx, true, inspection); !inspected) {
    fmt::print(io.err, "status failed: {}\n", inspected.error().message());
    printRepairHint(io.err, ctx, inspected.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printStatusTo(io.report(), inspection);
  if (io.json) io.json->set("status", inspectionJson(inspection));
  return kExitSuccess;
}

// Only a failure to load the manager ends the command early. After that, failures arrive as
// entries in `problems`, and the exit status depends on whether that list is empty.
int doctorWith(const Context& ctx, const Streams& io) {
  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  const std::vector<std::string> problems = doctorProblems(ctx, doctorOf(*loaded->manager), loaded->config);
  if (io.json) io.json->set("problems", jsonTexts(problems));
  return printDoctorTo(io.report(), problems);
}

int verifyWith(const Context& ctx, const Streams& io, const config::Environment& env,
               site::ManagerOptions managerOptions, bool all, bool wait) {
  auto loaded = loadManager(ctx, io, env, std::move(managerOptions));
  if (!loaded) return kExitFailure;
  site::VerifyResult result;
  // The checks in `result` and the `outcome` are separate: both go to the report first, so the
  // checks can be shown even when the run failed, and the repair hint follows.
  const Status outcome = loaded->manager->Verify(ctx, all, wait, result);
  const int status = reportVerification(io, result, outcome);
  if (!outcome) {
    printRepairHint(io.err, ctx, outcome.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
  }
  return status;
}

}  // namespace

int runPlan(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  const std::optional<bool> json = jsonSwitchAlone(args);
  if (!json) {
    io.err << "Usage: vorlis plan\n";
    return kExitFailure;
  }
  // The body must write to the streams it is handed, not to `io`, because the wrapper decides
  // where the report goes and whether a JSON document is collected.
  return runWithJsonSwitch(*json, "plan", io, [&](const Streams& out) { return planWith(ctx, out); });
}

int runStatus(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  const std::optional<bool> json = jsonSwitchAlone(args);
  if (!json) {
    io.err << "Usage: vorlis status\n";
    return kExitFailure;
  }
  return runWithJsonSwitch(*json, "status", io, [&](const Streams& out) { return statusWith(ctx, out); });
}

int runDoctor(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  const std::optional<bool> json = jsonSwitchAlone(args);
  if (!json) {
    io.err << "Usage: vorlis doctor\n";
    return kExitFailure;
  }
  return runWithJsonSwitch(*json, "doctor", io, [&](const Streams& out) { return doctorWith(ctx, out); });
}

int runVerify(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  // The command line uses the process environment and default manager options; other callers can
  // supply their own through runVerifyWith.
  return runVerifyWith(ctx, args, io, config::Environment::process(), {});
}

int runVerifyWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                  const config::Environment& env, site::ManagerOptions managerOptions) {
  constexpr std::string_view kUsage = "Usage: vorlis verify [--all] [--wait]\n";
  bool all = false;
  bool wait = false;
  bool json = false;
  OptionSet options("vorlis verify");
  options.addBool("all", all, "verify every local file over HTTPS");
  options.addBool("wait", wait, "wait for CloudFront deployment and in-progress invalidations to complete");
  options.addBool("json", json, std::string(kJsonSwitchHelp));
  options.setUsage([kUsage](std::ostream& err) { err << kUsage; });
  // Parsing happens before JSON mode is entered, so a bad argument is answered with plain text on
  // standard error even when --json was also given.
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  // The body moves `managerOptions` out of the captured parameter, so it can run only once with
  // the options as given.
  return runWithJsonSwitch(json, "verify", io, [&](const Streams& out) {
    return verifyWith(ctx, out, env, std::move(managerOptions), all, wait);
  });
}

}  // namespace vorlis::cli
