// bootstrap-user --finalize and --provision: the runtime user's policy refreshed for the site's
// current CloudFront resources, the latter after an administrator reprovisioning of the site.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "bootstrap/service.hpp"
#include "cli/bootstrap_provision.hpp"
#include "cli/bootstrap_user.hpp"
#include "cli/bootstrap_user_cleanup.hpp"
#include "cli/deploy_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"
#include "core/quote.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

namespace {

// Refreshes the runtime user's IAM policy, directly or after reprovisioning the site. The finalize
// path needs only the bootstrap service: it finalizes the policy and reports the distribution it
// was tied to. The provision path checks the administrator identity, builds a manager and hands
// both to executeBootstrapProvision, which runs the stages and returns one outcome. The rest of
// that path turns the outcome into messages and an exit status, stopping at the first failed
// stage. The two constants name the command that the repair hints refer to.
constexpr FailedCommand kFinalizeCommand{"vorlis bootstrap-user --finalize",
                                         CommandCredentials::kAdministrator};
constexpr FailedCommand kProvisionCommand{"vorlis bootstrap-user --provision",
                                          CommandCredentials::kAdministrator};

}  // namespace

int runBootstrapFinalize(const Context& ctx, const Streams& io, const config::Config& cfg,
                         const BootstrapUserSetup& setup) {
  auto service = bootstrap::Service::New(ctx, streamProgress(io.out), cfg, setup.service);
  if (!service) {
    fmt::print(io.err, "IAM finalization initialization failed: {}\n", service.error().message());
    printRepairHint(io.err, ctx, service.error(), kFinalizeCommand);
    return kExitFailure;
  }
  auto distribution = (*service)->FinalizePolicy(ctx, requestedBootstrapUserName(setup), "");
  if (!distribution) {
    fmt::print(io.err, "IAM policy finalization failed: {}\n", distribution.error().message());
    printRepairHint(io.err, ctx, distribution.error(), kFinalizeCommand);
    return kExitFailure;
  }
  // The ID is the one FinalizePolicy returned, so the message names the distribution the policy
  // was finalized for.
  fmt::print(io.report(), "Dedicated IAM policy finalized for CloudFront distribution {}.\n",
             visible(*distribution));
  if (io.json) io.json->section("bootstrap_user").set("policy_distribution_id", jsonText(*distribution));
  return kExitSuccess;
}

int runBootstrapProvision(const Context& ctx, const Streams& io, const config::Config& cfg,
                          const BootstrapUserSetup& setup) {
  auto service = bootstrap::Service::New(ctx, streamProgress(io.out), cfg, setup.service);
  if (!service) {
    fmt::print(io.err, "administrator identity initialization failed: {}\n", service.error().message());
    printRepairHint(io.err, ctx, service.error(), kProvisionCommand);
    return kExitFailure;
  }
  // The identity is checked before a provisioning manager exists, so wrong credentials end the run
  // before the site is touched.
  if (auto admin = (*service)->PreflightAdministrator(ctx); !admin) {
    fmt::print(io.err, "administrator identity preflight failed: {}\n", admin.error().message());
    printRepairHint(io.err, ctx, admin.error(), kProvisionCommand);
    return kExitFailure;
  }
  // The factory takes its configuration as a parameter because executeBootstrapProvision receives
  // it too and can build a manager for a configuration other than `cfg`. It captures this
  // function's parameters by reference and must not outlive the call.
  const ProvisionManagerFactory newManager =
      [&](const config::Config& forConfig) -> Result<std::shared_ptr<BootstrapProvisionManager>> {
    VORLIS_ASSIGN(auto manager,
                  site::Manager::NewProvisioning(ctx, commandProgress(io), forConfig, setup.manager));
    return provisionManagerOf(std::move(manager));
  };
  auto manager = newManager(cfg);
  if (!manager) {
    fmt::print(io.err, "administrator AWS initialization failed: {}\n", manager.error().message());
    printRepairHint(io.err, ctx, manager.error(), kProvisionCommand);
    return kExitFailure;
  }
  io.out << "Reprovisioning site infrastructure with the administrator identity...\n" << std::flush;

  // The finalizer is made from `*service`, so `service` has to stay alive until
  // executeBootstrapProvision returns.
  const auto finalizer = provisionFinalizerOf(**service);
  const ContentValidator validateContent = [](const config::Config& loaded) {
    return config::ValidateContent(loaded);
  };
  const BootstrapProvisionOutcome outcome = executeBootstrapProvision(
      ctx, requestedBootstrapUserName(setup), *finalizer, *manager, cfg, validateContent, newManager);
  // A stage error ends the run before any deploy report; `stageLabel` is the text put in front of
  // the error.
  if (outcome.stageError) {
    fmt::print(io.err, "{}: {}\n", outcome.stageLabel, outcome.stageError->message());
    printRepairHint(io.err, ctx, *outcome.stageError, kProvisionCommand);
    return kExitFailure;
  }
  // An absent deploy error becomes a successful Status, the form reportDeploy takes.
  const Status deployed = outcome.deployError ? Status(fail(*outcome.deployError)) : Status{};
  if (io.json)
    io.json->section("bootstrap_user").set("retained_recovery", json::Value::boolean(outcome.retained));
  const int status = reportDeploy(io, deployed, outcome.configuration, outcome.deployResult,
                                  outcome.retained ? kBootstrapRetainedLabels : kBootstrapProvisionLabels);
  // The error is read only for status 1, so reportDeploy must return 1 only for a failed
  // `deployed`. Another nonzero status, such as 2, ends the run without a hint.
  if (status == 1) printRepairHint(io.err, ctx, deployed.error(), kProvisionCommand);
  if (status != 0) return status;
  // Clean-up is looked at before finalization, so if both errors are set only this one is printed.
  if (outcome.cleanupError) {
    fmt::print(io.err, "site deployed, but administrator routing-function cleanup failed: {}\n",
               outcome.cleanupError->message());
    printRepairHint(io.err, ctx, *outcome.cleanupError, kProvisionCommand);
    return kExitFailure;
  }
  // Reported before the finalization error is checked, because the functions are already deleted
  // even if the policy step failed.
  reportRoutingFunctionCleanup(io, outcome.deletedFunctions, outcome.retainedFunctions);
  if (outcome.finalizeError) {
    fmt::print(io.err, "site reprovisioned, but IAM policy refinalization failed: {}\n",
               outcome.finalizeError->message());
    printRepairHint(io.err, ctx, *outcome.finalizeError, kProvisionCommand);
    return kExitFailure;
  }
  fmt::print(io.report(),
             "Site reprovisioned and dedicated IAM policy refinalized for CloudFront distribution {}.\n",
             visible(outcome.distributionID));
  if (io.json)
    io.json->section("bootstrap_user").set("policy_distribution_id", jsonText(outcome.distributionID));
  // Without a verification the run succeeds here. Otherwise reportVerification decides the exit
  // status, so a failed check can still fail a run whose policy was refinalized.
  if (!outcome.verified) return kExitSuccess;
  const Status checked = outcome.verificationError ? Status(fail(*outcome.verificationError)) : Status{};
  return reportVerification(io, outcome.checks, checked);
}

}  // namespace vorlis::cli
