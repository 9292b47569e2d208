// The reprovisioning steps of `bootstrap-user --provision` and the adapters that put the site
// manager and the IAM service behind their capabilities.

#include "cli/bootstrap_provision.hpp"

#include <utility>

#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

// Reprovisions a site with administrator credentials and records every step in a
// BootstrapProvisionOutcome. The two adapter classes forward to the site manager and the IAM
// service, so executeBootstrapProvision sees only their interfaces. It first tries to recover a
// retained release and, only if there is none, validates the content, builds a new manager and
// deploys. Function cleanup, policy finalization and optional verification follow in that order. A
// failure ends the run with its error stored in the outcome, which also holds the manager and
// configuration last in use.
class SiteProvisionManager final : public BootstrapProvisionManager {
 public:
  explicit SiteProvisionManager(std::unique_ptr<site::Manager> manager) : manager_(std::move(manager)) {}

  Result<site::RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx) override {
    return manager_->CleanupRoutingFunctions(ctx);
  }
  Status Deploy(const Context& ctx, site::DeployResult& result) override {
    return manager_->Deploy(ctx, result);
  }
  Status RecoverRetained(const Context& ctx, site::DeployResult& result) override {
    return manager_->RecoverRetained(ctx, result);
  }
  Status Verify(const Context& ctx, bool all, bool wait, site::VerifyResult& result) override {
    return manager_->Verify(ctx, all, wait, result);
  }
  Status VerifyRetained(const Context& ctx, bool all, bool wait, site::VerifyResult& result) override {
    return manager_->VerifyRetained(ctx, all, wait, result);
  }

 private:
  std::unique_ptr<site::Manager> manager_;
};

class ServiceFinalizer final : public BootstrapProvisionFinalizer {
 public:
  explicit ServiceFinalizer(bootstrap::Service& service) : service_(service) {}
  Result<std::string> FinalizePolicy(const Context& ctx, std::string_view userName,
                                     std::string_view expectedDistributionID) override {
    return service_.FinalizePolicy(ctx, userName, expectedDistributionID);
  }

 private:
  bootstrap::Service& service_;
};

constexpr std::string_view kAutoDetectedErrorDocument = "404.html";

}  // namespace

std::shared_ptr<BootstrapProvisionManager> provisionManagerOf(std::unique_ptr<site::Manager> manager) {
  return std::make_shared<SiteProvisionManager>(std::move(manager));
}

std::unique_ptr<BootstrapProvisionFinalizer> provisionFinalizerOf(bootstrap::Service& service) {
  return std::make_unique<ServiceFinalizer>(service);
}

Status validatePreparedProvisionConfig(const config::Config& loaded, const config::Config& prepared) {
  // Taking over the loaded error document in a copy lets one comparison cover all the other
  // fields. The error document, the one field allowed to differ, is judged separately below.
  config::Config comparable = prepared;
  comparable.ErrorDocument = loaded.ErrorDocument;
  if (comparable != loaded) {
    return fail("configuration changed while preparing local content; rerun bootstrap-user --provision");
  }
  if (loaded.ErrorDocument == prepared.ErrorDocument) return {};
  // Only an empty value may be filled in: "" becoming "404.html" passes, while "error.html"
  // becoming "404.html" is refused, as is "" becoming "error.html".
  if (loaded.ErrorDocument.empty() && prepared.ErrorDocument == kAutoDetectedErrorDocument) return {};
  return fail(
      "configuration changed error_document from {} to {} while preparing local content; rerun "
      "bootstrap-user --provision",
      quote(loaded.ErrorDocument), quote(prepared.ErrorDocument));
}

BootstrapProvisionOutcome executeBootstrapProvision(const Context& ctx, std::string_view userName,
                                                    BootstrapProvisionFinalizer& finalizer,
                                                    std::shared_ptr<BootstrapProvisionManager> manager,
                                                    const config::Config& cfg,
                                                    const ContentValidator& validateContent,
                                                    const ProvisionManagerFactory& newManager) {
  BootstrapProvisionOutcome outcome;
  outcome.configuration = cfg;
  outcome.manager = std::move(manager);
  outcome.retained = true;

  Status deployed = outcome.manager->RecoverRetained(ctx, outcome.deployResult);
  // Only this particular error leads to a fresh deploy. Any other recovery failure skips the block
  // and is reported as deployError, so a retained release that could not be restored is not
  // deployed over.
  if (!deployed && is(deployed.error(), site::ErrNoRetainedReleaseRecovery)) {
    outcome.retained = false;
    // Moves the captured outcome into the return value, so each call has to be returned at once;
    // outcome must not be read afterwards.
    auto stage = [&outcome](std::string label, const Error& err) {
      outcome.stageLabel = std::move(label);
      outcome.stageError = err;
      return std::move(outcome);
    };
    auto prepared = validateContent(cfg);
    if (!prepared) return stage("configuration error", prepared.error());
    // Comes before the new manager is built, so a configuration that changed during preparation
    // never reaches AWS through it.
    if (auto same = validatePreparedProvisionConfig(cfg, *prepared); !same) {
      return stage("configuration error", same.error());
    }
    auto preparedManager = newManager(*prepared);
    if (!preparedManager) return stage("administrator AWS initialization failed", preparedManager.error());
    // The prepared configuration is moved only after newManager has read it. Until both steps
    // succeed, the outcome keeps the loaded configuration and the first manager.
    outcome.configuration = std::move(*prepared);
    outcome.manager = std::move(*preparedManager);
    // The recovery attempt was given this same result object, so it is cleared to keep leftovers
    // out of the deploy's result.
    outcome.deployResult = {};
    deployed = outcome.manager->Deploy(ctx, outcome.deployResult);
  }
  // Covers both paths: a failed recovery and a failed deploy. Returning here leaves the routing
  // functions and the user's policy untouched.
  if (!deployed) {
    outcome.deployError = deployed.error();
    return outcome;
  }

  auto cleanup = outcome.manager->CleanupRoutingFunctions(ctx);
  if (!cleanup) {
    outcome.cleanupError = cleanup.error();
    return outcome;
  }
  outcome.deletedFunctions = std::move(cleanup->deleted);
  outcome.retainedFunctions = std::move(cleanup->retained);

  // The ID comes from the recovery or deploy that just succeeded, which ties the policy to that
  // distribution rather than to one found by other means.
  auto distribution = finalizer.FinalizePolicy(ctx, userName, outcome.deployResult.DistributionID);
  if (!distribution) {
    outcome.finalizeError = distribution.error();
    return outcome;
  }
  outcome.distributionID = std::move(*distribution);

  if (!outcome.configuration.VerifyAfterDeploy) return outcome;
  // Means that verification was run, not that it passed; a failure shows in verificationError.
  outcome.verified = true;
  const bool all = outcome.configuration.VerifyAllFiles;
  // The check has to match the way the site went live: VerifyRetained after a recovery, Verify
  // after a deploy. Both are asked to wait.
  const Status checked = outcome.retained ? outcome.manager->VerifyRetained(ctx, all, true, outcome.checks)
                                          : outcome.manager->Verify(ctx, all, true, outcome.checks);
  if (!checked) outcome.verificationError = checked.error();
  return outcome;
}

}  // namespace vorlis::cli
