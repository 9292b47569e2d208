#pragma once
// How the site manager recognises AWS failures: by the error code or the HTTP status that the AWS
// layer keeps as the payload of its errors, found through any wrapping, never by message text.

#include <optional>
#include <string_view>

#include "aws/errors.hpp"
#include "core/error.hpp"

namespace vorlis::site {

// The error chain holds an AWS API error whose code equals `code` exactly. The HTTP status of a
// failed AWS response is aws::httpStatus.
inline bool isAPIErrorCode(const Error& err, std::string_view code) {
  return aws::hasApiErrorCode(err, code);
}

// HTTP status 403, or the code "AccessDenied", "AccessDeniedException" or "UnauthorizedOperation".
bool isAccessDeniedError(const Error& err);

// Whether a lookup that follows an uncertain create may be repeated: false without an error; true
// for HTTP status 404, 429, 500, 502, 503 or 504, and for the not-found, time-out, throttling and
// internal-failure codes of the services that create such resources.
bool isUncertainCreateDiscoveryRetryable(const std::optional<Error>& err);

}  // namespace vorlis::site
