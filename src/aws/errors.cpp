/*
 * Packs an AWS failure into an Error with a readable text, and gets its code and status back out
 * of such an error. Both readers search for the payload, so neither depends on the text.
 */
#include "aws/errors.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace vorlis::aws {

Error apiError(ApiError api) {
  // The code, the message and the request id come from the service: escaped and bounded, so that
  // an answer can neither break the line it is reported on nor flood it.
  std::string text = fmt::format("{} {}: {} (HTTP {})", api.service, api.operation, visibleBounded(api.code),
                                 api.httpStatus);
  // The message and request id are left out when empty, so the text has no dangling colon or empty
  // parentheses.
  if (!api.message.empty()) text += ": " + visibleBounded(api.message);
  if (!api.requestId.empty()) text += fmt::format(" (request id {})", visibleBounded(api.requestId));
  // The text is complete before `api` is moved into the payload; its fields must not be read after
  // this.
  return Error::withPayload(std::move(text), std::move(api));
}

std::string apiErrorCode(const Error& err) {
  const ApiError* api = as<ApiError>(err);
  return api ? api->code : std::string();
}

// 0 stands for an error without an ApiError, such as a plain transport failure.
int httpStatus(const Error& err) {
  const ApiError* api = as<ApiError>(err);
  return api ? api->httpStatus : 0;
}

// The names are matched as error codes by callers, so changing a spelling changes which failures
// they recognise.
std::string codeForStatus(int status) {
  switch (status) {
    case 301:
      return "MovedPermanently";
    case 302:
      return "Found";
    case 304:
      return "NotModified";
    case 307:
      return "TemporaryRedirect";
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "Conflict";
    case 411:
      return "LengthRequired";
    case 412:
      return "PreconditionFailed";
    case 413:
      return "RequestEntityTooLarge";
    case 416:
      return "RequestedRangeNotSatisfiable";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalServerError";
    case 501:
      return "NotImplemented";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    // A status not listed becomes its decimal text: 418 gives "418".
    default:
      return std::to_string(status);
  }
}

}  // namespace vorlis::aws
