#pragma once
// The typed payload of an AWS API failure and the helpers that find it through any wrapping.
// Callers recognise AWS failures by error code or HTTP status, never by message text.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::aws {

struct ApiError {
  std::string service;    // "S3", "CloudFront", "ACM", "IAM", "STS", "CloudWatch"
  std::string operation;  // "PutObject"
  std::string code;       // "NoSuchKey"; derived from the status when the body has none ("NotFound")
  std::string message;    // the service's message, may be empty
  std::string requestId;  // may be empty
  int httpStatus = 0;
};

// An error carrying `api` as its payload, reading
// "S3 PutObject: NoSuchKey (HTTP 404): The specified key does not exist. (request id R)". The
// service's code, message and request id appear escaped and bounded (core/quote.hpp `visibleBounded`);
// the payload keeps them as received.
Error apiError(ApiError api);

// The error code of the first ApiError found through any wrapping, "" when there is none.
std::string apiErrorCode(const Error& err);
// The HTTP status of the first ApiError found through any wrapping, 0 when there is none.
int httpStatus(const Error& err);
inline bool hasApiErrorCode(const Error& err, std::string_view code) {
  return !code.empty() && apiErrorCode(err) == code;
}

// The code the official SDKs give a failed response without a parsable error body: the status
// text without spaces ("NotFound" for 404, "Forbidden" for 403, "PreconditionFailed" for 412),
// or the decimal status when it has no standard text.
std::string codeForStatus(int status);

}  // namespace vorlis::aws
