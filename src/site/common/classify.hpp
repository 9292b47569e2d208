#pragma once
// How the site manager recognises AWS failures: by the error code or the HTTP status that the AWS
// layer keeps as the payload of its errors, found through any wrapping, never by message text. The
// tests that the manager's callers share (isAPIErrorCode, isAccessDeniedError) are in
// site/api/errors.hpp; here is what only the steps need.

#include <optional>
#include <string_view>

#include "aws/errors.hpp"
#include "core/error.hpp"
#include "site/api/errors.hpp"

namespace vorlis::site {

// Whether a lookup that follows an uncertain create may be repeated: false without an error; true
// for HTTP status 404, 429, 500, 502, 503 or 504, and for the not-found, time-out, throttling and
// internal-failure codes of the services that create such resources.
bool isUncertainCreateDiscoveryRetryable(const std::optional<Error>& err);

}  // namespace vorlis::site
