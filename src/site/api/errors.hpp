#pragma once
// The distinct errors of the site manager's operations, which callers recognise by identity through
// any wrapping (`is`), and the classification of the AWS failures they carry, by error code or HTTP
// status, never by message text.

#include <string_view>

#include "core/error.hpp"

namespace vorlis::site {

// The deploy stopped before the distribution because the certificate is not issued yet.
extern const Error ErrCertificatePending;
// There is no retained release to recover; the caller falls back to a plain deploy.
extern const Error ErrNoRetainedReleaseRecovery;
// The refusal of a manager without provisioning rights to create or repair infrastructure.
extern const Error ErrInfrastructureProvisioningRequired;

// The error chain holds an AWS API error whose code equals `code` exactly. The HTTP status of a
// failed AWS response is aws::httpStatus.
bool isAPIErrorCode(const Error& err, std::string_view code);

// HTTP status 403, or the code "AccessDenied", "AccessDeniedException" or "UnauthorizedOperation".
bool isAccessDeniedError(const Error& err);

}  // namespace vorlis::site
