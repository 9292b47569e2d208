#pragma once
// What bootstrap-user does after a failed step: remove the new access key, put the prior policy back
// when that cannot hand a leaked key broader rights, say why a policy was kept, and remove the
// routing functions an administrator deploy superseded. The two IAM clean-ups run under a deadline
// of their own, independent of the command's token, so that an interrupt which caused the failure
// does not also stop the clean-up.

#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "bootstrap/service.hpp"
#include "cli/bootstrap_provision.hpp"
#include "cli/streams.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::cli {

// How long each IAM clean-up may take.
inline constexpr std::chrono::seconds kBootstrapCleanupLimit{20};

// Deletes the access key this run created and proves the key set is back to the prior keys.
Status cleanupBootstrapAccessKey(bootstrap::Service& service, bootstrap::BootstrapResult& result);
// Puts the policy from before the run back (the service refuses when that is not safe).
Status restoreBootstrapPolicy(bootstrap::Service& service, const bootstrap::BootstrapResult& result);

// Why the prior policy was not restored after a key clean-up that was not confirmed.
std::string_view bootstrapPolicyRetentionMessage(const bootstrap::BootstrapResult& result);
// Writes that sentence as one line to `err`.
void reportBootstrapPolicyRetention(std::ostream& err, const bootstrap::BootstrapResult& result);

// The deleted and retained routing functions, one line each (in JSON output mode the
// "routing_functions" member).
void reportRoutingFunctionCleanup(const Streams& io, std::span<const std::string> deleted,
                                  std::span<const std::string> retained);
// Removes the routing functions no distribution uses any more after an administrator deploy and
// reports them; on failure writes the message and returns false.
bool cleanupRoutingFunctionsAfterAdminDeploy(const Context& ctx, BootstrapProvisionManager& manager,
                                             const Streams& io);

}  // namespace vorlis::cli
