#pragma once
// Who may run the runtime-user bootstrap: an administrator identity of the commercial partition that
// is not the account's root, and the name of the runtime user it creates.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::bootstrap {

// The partition of an ARN ("aws", "aws-cn", ...): its second field when the text begins "arn:" and
// that field is not empty; otherwise "aws".
std::string arnPartition(std::string_view arn);

// Refuses an incomplete identity, a malformed ARN, a partition other than "aws" and root credentials.
Status validateAdministratorIdentity(std::string_view account, std::string_view arn);

// The runtime user's name when none is requested: slug-<domain as a name>-<8 hex digits of the
// domain's SHA-256>, the domain part cut so that the whole never exceeds 64 characters.
std::string DefaultUserName(std::string_view slug, std::string_view domain);

// The requested name (trimmed; empty: DefaultUserName), checked against IAM's user-name rules.
Result<std::string> resolveUserName(std::string_view requested, std::string_view slug,
                                    std::string_view domain);

}  // namespace vorlis::bootstrap
