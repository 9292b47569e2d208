/*
 * Derives a caller's principal type and ARN as text, both chosen by its PrincipalKind.
 */
#include "awsemu/core/identity.hpp"

#include <fmt/format.h>

namespace awsemu {

std::string_view principalKindName(PrincipalKind kind) {
  switch (kind) {
    case PrincipalKind::kAnonymous:
      return "Anonymous";
    case PrincipalKind::kAdministrator:
      return "IAMUser";
    case PrincipalKind::kRoot:
      return "Account";
    case PrincipalKind::kUser:
      return "IAMUser";
    case PrincipalKind::kAssumedRole:
      return "AssumedRole";
    case PrincipalKind::kService:
      return "AWSService";
  }
  // Reached only for a value outside the enumerators; it then counts as unsigned.
  return "Anonymous";
}

std::string Caller::arn(std::string_view partition) const {
  switch (kind) {
    case PrincipalKind::kRoot:
      return fmt::format("arn:{}:iam::{}:root", partition, accountId);
    case PrincipalKind::kAdministrator:
    case PrincipalKind::kUser:
      // The path brings its own slashes, so nothing separates the fields: path "/vorlis/" and name
      // "ann" give "user/vorlis/ann".
      return fmt::format("arn:{}:iam::{}:user{}{}", partition, accountId, path, name);
    case PrincipalKind::kAssumedRole:
      return fmt::format("arn:{}:sts::{}:assumed-role/{}/{}", partition, accountId, roleName, sessionName);
    case PrincipalKind::kService:
      return servicePrincipal;
    case PrincipalKind::kAnonymous:
      return "*";
  }
  return "*";
}

}  // namespace awsemu
