#pragma once
// The policy-evaluation hook. The IAM service provides the evaluator (identity policies of IAM
// users, and resource policies such as S3 bucket policies); services ask `authorize` whether a
// request is allowed. Without an evaluator every identity request is allowed and resource policies
// do not apply.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "awsemu/core/http.hpp"
#include "awsemu/core/identity.hpp"

namespace awsemu {

enum class Decision {
  kNotApplicable,  // no statement matched: an implicit deny
  kAllow,
  kDeny,  // an explicit Deny matched: it wins over every Allow
};

struct AccessRequest {
  Caller caller;
  std::string action;    // "s3:GetObject", "cloudfront:UpdateDistribution"
  std::string resource;  // "arn:aws:s3:::bucket/key"; "*" for actions without a resource
  // Condition keys as AWS spells them; evaluators compare key names without regard to case.
  // The framework fills aws:SecureTransport ("true"/"false"), aws:PrincipalArn,
  // aws:PrincipalAccount and aws:PrincipalType; services add their own (s3:ResourceAccount,
  // aws:SourceArn, aws:SourceAccount).
  std::map<std::string, std::string, CaseInsensitiveLess> context;
};

class PolicyEvaluator {
 public:
  virtual ~PolicyEvaluator() = default;
  // The caller's identity-based policies (inline and attached policies of an IAM user).
  virtual Decision identityDecision(const AccessRequest& request) const = 0;
  // One resource-based policy document (JSON text, as stored) applied to the request, including
  // Principal matching (AWS account, ARN, "*", and Service principals).
  virtual Decision resourceDecision(std::string_view policyDocument, const AccessRequest& request) const = 0;
};

// The common context keys for a request of `caller`.
AccessRequest accessRequest(const Request& request, std::string action, std::string resource,
                            std::string_view partition);

// The combined decision, as AWS evaluates within and across accounts:
//  - an explicit Deny in the resource policy or the identity policies denies;
//  - privileged callers (administrator, root, control-minted roles) of the resource's own account
//    are allowed;
//  - other callers of the same account need an Allow from either policy;
//  - callers of another account need an Allow from the resource policy and (unless privileged) from
//    their identity policies;
//  - service principals need an Allow from the resource policy.
bool authorize(const PolicyEvaluator* evaluator, const AccessRequest& request,
               std::optional<std::string_view> resourcePolicy, std::string_view resourceAccount);

}  // namespace awsemu
