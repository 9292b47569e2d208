#pragma once
// Replies of the fake credential endpoints (container, instance metadata, SSO portal, STS).

#include <string>
#include <string_view>

#include "core/time.hpp"
#include "support/responder.hpp"

namespace vorlis::testing {

Reply credentialReply(int status, std::string body, std::string_view contentType = "application/json");

// {"AccessKeyId": id, "SecretAccessKey": secret, "Token": token, "Expiration": expiration}.
std::string credentialDocument(std::string_view id, std::string_view secret, std::string_view expiration);

// An STS <Action>Response with the credentials.
std::string stsCredentialsXml(std::string_view action, std::string_view id, std::string_view secret,
                              std::string_view expiration);

// RFC 3339 text of a time, whole seconds.
std::string rfc3339(Time t);

// The value of a form parameter in an application/x-www-form-urlencoded body ("" when absent).
std::string formValue(std::string_view body, std::string_view name);

}  // namespace vorlis::testing
