#pragma once
// The administrator reprovisioning of `bootstrap-user --provision`: put a retained release back into
// service when a retained-bucket destroy left one, otherwise prepare the local content and redeploy;
// then remove superseded routing functions, refinalize the runtime user's policy for the distribution
// that is now live and, when configured, verify the site. The steps reach the site manager and the
// IAM service through the two small capabilities below, so that substitutes can drive them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/service.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

// What reprovisioning needs of the site manager.
class BootstrapProvisionManager {
 public:
  virtual ~BootstrapProvisionManager() = default;
  virtual Result<site::RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx) = 0;
  virtual Status Deploy(const Context& ctx, site::DeployResult& result) = 0;
  virtual Status RecoverRetained(const Context& ctx, site::DeployResult& result) = 0;
  virtual Status Verify(const Context& ctx, bool all, bool wait, site::VerifyResult& result) = 0;
  virtual Status VerifyRetained(const Context& ctx, bool all, bool wait, site::VerifyResult& result) = 0;
};

// What reprovisioning needs of the IAM bootstrap service.
class BootstrapProvisionFinalizer {
 public:
  virtual ~BootstrapProvisionFinalizer() = default;
  virtual Result<std::string> FinalizePolicy(const Context& ctx, std::string_view userName,
                                             std::string_view expectedDistributionID) = 0;
};

// The site manager behind the capability.
std::shared_ptr<BootstrapProvisionManager> provisionManagerOf(std::unique_ptr<site::Manager> manager);
// The service behind the capability; the service must outlive the finalizer.
std::unique_ptr<BootstrapProvisionFinalizer> provisionFinalizerOf(bootstrap::Service& service);

// Prepares the local content of a configuration (`config::ValidateContent`).
using ContentValidator = std::function<Result<config::Config>(const config::Config& cfg)>;
// A provisioning manager for the prepared configuration.
using ProvisionManagerFactory =
    std::function<Result<std::shared_ptr<BootstrapProvisionManager>>(const config::Config& cfg)>;

struct BootstrapProvisionOutcome {
  config::Config configuration{};  // in force at the end: the prepared one when content was read
  std::shared_ptr<BootstrapProvisionManager> manager{};
  site::DeployResult deployResult{};
  bool retained = true;  // the retained release was put back, rather than the site redeployed
  std::optional<Error> deployError{};
  std::optional<Error> stageError{};  // stopped the run before or instead of the deploy
  std::string stageLabel{};           // printed before stageError
  std::vector<std::string> deletedFunctions{};
  std::vector<std::string> retainedFunctions{};
  std::optional<Error> cleanupError{};
  std::string distributionID{};
  std::optional<Error> finalizeError{};
  bool verified = false;
  site::VerifyResult checks{};
  std::optional<Error> verificationError{};
};

// Runs the reprovisioning steps in order; each failure stops the run and is recorded in the outcome.
BootstrapProvisionOutcome executeBootstrapProvision(const Context& ctx, std::string_view userName,
                                                    BootstrapProvisionFinalizer& finalizer,
                                                    std::shared_ptr<BootstrapProvisionManager> manager,
                                                    const config::Config& cfg,
                                                    const ContentValidator& validateContent,
                                                    const ProvisionManagerFactory& newManager);

// Preparing the content may only fill in "404.html" as the error document; any other difference
// between the loaded and the prepared configuration means the configuration changed under the run.
Status validatePreparedProvisionConfig(const config::Config& loaded, const config::Config& prepared);

}  // namespace vorlis::cli
