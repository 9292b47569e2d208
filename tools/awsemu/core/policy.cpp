/*
 * Builds the facts a policy is judged on and combines the resource and identity decisions into one
 * answer. A service adds its own context keys between the two calls.
 */
#include "awsemu/core/policy.hpp"

namespace awsemu {

AccessRequest accessRequest(const Request& request, std::string action, std::string resource,
                            std::string_view partition) {
  AccessRequest a;
  a.caller = request.caller;
  a.action = std::move(action);
  a.resource = std::move(resource);
  a.context["aws:SecureTransport"] = request.tls ? "true" : "false";
  a.context["aws:PrincipalArn"] = request.caller.arn(partition);
  a.context["aws:PrincipalAccount"] = request.caller.accountId;
  a.context["aws:PrincipalType"] = std::string(principalKindName(request.caller.kind));
  a.context["aws:userid"] = request.caller.userId;
  // Left out rather than set empty, so a condition can see that the key is absent.
  if (!request.caller.name.empty()) a.context["aws:username"] = request.caller.name;
  return a;
}

bool authorize(const PolicyEvaluator* evaluator, const AccessRequest& request,
               std::optional<std::string_view> resourcePolicy, std::string_view resourceAccount) {
  const Caller& caller = request.caller;
  Decision resource = Decision::kNotApplicable;
  if (evaluator != nullptr && resourcePolicy && !resourcePolicy->empty()) {
    resource = evaluator->resourceDecision(*resourcePolicy, request);
  }
  if (resource == Decision::kDeny) return false;
  // These callers have no identity policies here, so silence from the resource policy means
  // refusal.
  if (caller.kind == PrincipalKind::kService || caller.kind == PrincipalKind::kAnonymous) {
    return resource == Decision::kAllow;
  }
  // Stays Allow for privileged callers and when there is no evaluator.
  Decision identity = Decision::kAllow;
  if (!caller.privileged && evaluator != nullptr) identity = evaluator->identityDecision(request);
  if (identity == Decision::kDeny) return false;
  if (caller.accountId == resourceAccount) {
    return caller.privileged || identity == Decision::kAllow || resource == Decision::kAllow;
  }
  // Privilege does not cross accounts: without an Allow from the resource policy even an
  // administrator is refused.
  return resource == Decision::kAllow && identity == Decision::kAllow;
}

}  // namespace awsemu
