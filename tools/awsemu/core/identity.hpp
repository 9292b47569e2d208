#pragma once
// Who signed a request: the principal behind an access key, in the form that GetCallerIdentity,
// policy evaluation and resource ownership need.

#include <string>
#include <string_view>

namespace awsemu {

enum class PrincipalKind {
  kAnonymous,      // unsigned request (control API, the edge)
  kAdministrator,  // the emulator's administrator: an IAM user with every permission
  kRoot,           // an account's root user
  kUser,           // an IAM user created through the IAM service; its policies are evaluated
  kAssumedRole,    // temporary credentials of an assumed role
  kService,        // an AWS service principal, such as "cloudfront.amazonaws.com"
};

std::string_view principalKindName(PrincipalKind kind);

struct Caller {
  PrincipalKind kind = PrincipalKind::kAnonymous;
  std::string accountId;
  std::string accessKeyId;
  // kAdministrator and kUser: the IAM path ("/" or "/vorlis/") and user name.
  std::string path = "/";
  std::string name;
  // kAssumedRole: the role and session names. kService: the service principal.
  std::string roleName;
  std::string sessionName;
  std::string servicePrincipal;
  // The unique id: the account id for root, "AIDA…" for users, "AROA…:<session>" for roles.
  std::string userId;
  // Administrator, root and control-minted role credentials skip identity-policy evaluation.
  bool privileged = false;

  // The principal's ARN in `partition`: "arn:aws:iam::<acct>:root", "…:user/<path><name>",
  // "arn:aws:sts::<acct>:assumed-role/<role>/<session>"; the service name for kService.
  std::string arn(std::string_view partition) const;
};

}  // namespace awsemu
