#pragma once
// The line a failed command writes under its failure line when the cause is one an operator meets
// in normal use and a command repairs: no credentials, expired or unknown credentials, a site that
// was never deployed, an administrator's operation refused to the credentials in use, a
// certificate still waiting for DNS validation. The failure line stays exactly as it is; the hint
// is one more line, a lower-case sentence that names the command to run in backquotes:
//
//   list releases failed: list releases: S3 ListObjectsV2: NoSuchBucket (HTTP 404): ...
//   the site has not been deployed (its S3 bucket does not exist): run `vorlis bootstrap-user --deploy` ...
//
// Causes are recognised through any wrapping by the product's sentinel errors and by AWS error code
// and HTTP status, never by message text. A refusal of the product's own (no AWS cause) is explained
// by how far the site's provisioning got, which the command's site manager looks up read-only.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

// Whose credentials a command needs.
enum class CommandCredentials {
  kRuntimeUser,    // the site's runtime user may run it
  kAdministrator,  // only administrator credentials may: destroy, bootstrap-user
};

struct FailedCommand {
  std::string_view command;  // as the operator runs it: "vorlis destroy"
  CommandCredentials needs = CommandCredentials::kRuntimeUser;
};

inline constexpr FailedCommand kRuntimeCommand{"", CommandCredentials::kRuntimeUser};

// How far the site's provisioning got; null when the command has no site manager.
using ProvisioningProbe = std::function<Result<site::ProvisioningStage>(const Context&)>;

inline ProvisioningProbe provisioningOf(site::Manager& manager) {
  return [&manager](const Context& ctx) { return manager.InspectProvisioning(ctx); };
}

// The hint for the AWS cause or sentinel that `err` carries, or nothing.
std::optional<std::string> causeHint(const Error& err, const FailedCommand& failed);

// The hint for a site in `stage`: never deployed, or stopped at the certificate; or nothing.
std::optional<std::string> stageHint(const site::ProvisioningStage& stage);

// Writes the hint for `err` under the failure line already written to `out`, if there is one. An
// error with no AWS cause asks `probe` (when given, and while `ctx` is not done) how far the site's
// provisioning got; a failed probe gives no hint.
void printRepairHint(std::ostream& out, const Context& ctx, const Error& err, const FailedCommand& failed,
                     const ProvisioningProbe& probe = {});

}  // namespace vorlis::cli
