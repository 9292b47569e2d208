// The read-only commands plan, status, doctor and verify. None of them changes anything in AWS;
// `status` reports and never fails on its findings, `doctor` turns every failure into a PROBLEM
// line.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/inspection_commands.hpp"
#include "cli/inspection_report.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"
#include "core/flags.hpp"

namespace vorlis::cli {

int runPlan(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  if (!args.empty()) {
    io.err << "Usage: vorlis plan\n";
    return kExitFailure;
  }
  auto loaded = loadManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto plan = loaded->manager->Plan(ctx);
  if (!plan) {
    fmt::print(io.err, "plan failed: {}\n", plan.error().message());
    printRepairHint(io.err, ctx, plan.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printPlanTo(io.out, *plan);
  return kExitSuccess;
}

int runStatus(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  if (!args.empty()) {
    io.err << "Usage: vorlis status\n";
    return kExitFailure;
  }
  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  site::Inspection inspection;
  if (auto inspected = loaded->manager->Inspect(ctx, true, inspection); !inspected) {
    fmt::print(io.err, "status failed: {}\n", inspected.error().message());
    printRepairHint(io.err, ctx, inspected.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printStatusTo(io.out, inspection);
  return kExitSuccess;
}

int runDoctor(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  if (!args.empty()) {
    io.err << "Usage: vorlis doctor\n";
    return kExitFailure;
  }
  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  const std::vector<std::string> problems = doctorProblems(ctx, doctorOf(*loaded->manager), loaded->config);
  return printDoctorTo(io.out, problems);
}

int runVerify(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  return runVerifyWith(ctx, args, io, config::Environment::process(), {});
}

int runVerifyWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                  const config::Environment& env, site::ManagerOptions managerOptions) {
  constexpr std::string_view kUsage = "Usage: vorlis verify [--all] [--wait]\n";
  bool all = false;
  bool wait = false;
  OptionSet options("vorlis verify");
  options.addBool("all", all, "verify every local file over HTTPS");
  options.addBool("wait", wait, "wait for CloudFront deployment and in-progress invalidations to complete");
  options.setUsage([kUsage](std::ostream& err) { err << kUsage; });
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  auto loaded = loadManager(ctx, io, env, std::move(managerOptions));
  if (!loaded) return kExitFailure;
  site::VerifyResult result;
  const Status outcome = loaded->manager->Verify(ctx, all, wait, result);
  const int status = reportVerificationResult(io.out, io.err, result, outcome);
  if (!outcome) {
    printRepairHint(io.err, ctx, outcome.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
  }
  return status;
}

}  // namespace vorlis::cli
