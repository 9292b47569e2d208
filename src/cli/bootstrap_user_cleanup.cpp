// The clean-ups of bootstrap-user (see bootstrap_user_cleanup.hpp).

#include "cli/bootstrap_user_cleanup.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/repair_hints.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

// Cleans up, or explains what stays, after a bootstrap-user step. The two IAM wrappers start from
// a background context, so cancelling the command does not reach them, and each call gets its own
// 20 seconds. Once a new key exists, callers remove it first and restore the policy only if that
// removal succeeded; otherwise they print the retention message. The routing-function clean-up is
// separate: it runs under the caller's context and reports both as text and as JSON.
Status cleanupBootstrapAccessKey(bootstrap::Service& service, bootstrap::BootstrapResult& result) {
  const Context own = Context::background().withTimeout(kBootstrapCleanupLimit);
  return service.DeleteBootstrapAccessKey(own, result);
}

Status restoreBootstrapPolicy(bootstrap::Service& service, const bootstrap::BootstrapResult& result) {
  const Context own = Context::background().withTimeout(kBootstrapCleanupLimit);
  return service.RestorePriorPolicy(own, result);
}

std::string_view bootstrapPolicyRetentionMessage(const bootstrap::BootstrapResult& result) {
  // Only a confirmed policy may be called restrictive; in the other case the text admits that the
  // current policy is unknown.
  if (result.PolicyConfirmed) {
    return "The restrictive vorlis runtime policy was confirmed and retained because access-key cleanup "
           "was not confirmed.";
  }
  return "Access-key cleanup was not confirmed, so the prior policy was not restored; the current IAM "
         "policy could not be confirmed as the restrictive vorlis runtime policy.";
}

void reportBootstrapPolicyRetention(std::ostream& err, const bootstrap::BootstrapResult& result) {
  err << bootstrapPolicyRetentionMessage(result) << "\n";
}

void reportRoutingFunctionCleanup(const Streams& io, std::span<const std::string> deleted,
                                  std::span<const std::string> retained) {
  for (const std::string& name : deleted)
    fmt::print(io.report(), "deleted superseded CloudFront Function {}\n", visible(name));
  for (const std::string& name : retained)
    fmt::print(io.report(), "retained associated CloudFront Function {}\n", visible(name));
  // The member is set even when both lists are empty, although no text line is printed then.
  if (io.json) {
    io.json->set("routing_functions", json::Value::object({
                                          {"deleted", jsonTexts(deleted)},
                                          {"retained", jsonTexts(retained)},
                                      }));
  }
}

bool cleanupRoutingFunctionsAfterAdminDeploy(const Context& ctx, BootstrapProvisionManager& manager,
                                             const Streams& io) {
  auto cleanup = manager.CleanupRoutingFunctions(ctx);
  // The site is already deployed here, so the message says so and false only tells the caller to
  // end with a failure; nothing is rolled back.
  if (!cleanup) {
    fmt::print(io.err, "site deployed, but administrator routing-function cleanup failed: {}\n",
               cleanup.error().message());
    printRepairHint(io.err, ctx, cleanup.error(),
                    {"vorlis bootstrap-user --deploy", CommandCredentials::kAdministrator});
    return false;
  }
  reportRoutingFunctionCleanup(io, cleanup->deleted, cleanup->retained);
  return true;
}

}  // namespace vorlis::cli
