/*
 * Decides whether a lookup made after a create of unknown outcome is worth repeating, by finding
 * the aws::ApiError in the error's chain and checking its status and code against two fixed lists;
 * a match in either is enough.
 */
#include "site/common/classify.hpp"

#include <algorithm>
#include <array>

#include "aws/errors.hpp"

namespace vorlis::site {

namespace {

// 404 is listed because a resource just created may not be visible to a lookup yet.
constexpr std::array<int, 6> kRetryableDiscoveryStatuses = {404, 429, 500, 502, 503, 504};

constexpr std::array<std::string_view, 10> kRetryableDiscoveryCodes = {"ResourceNotFoundException",
                                                                       "NoSuchOriginAccessControl",
                                                                       "RequestTimeout",
                                                                       "RequestTimeoutException",
                                                                       "Throttling",
                                                                       "ThrottlingException",
                                                                       "TooManyRequestsException",
                                                                       "InternalError",
                                                                       "InternalFailure",
                                                                       "ServiceUnavailable"};

template <class List, class T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool isUncertainCreateDiscoveryRetryable(const std::optional<Error>& err) {
  if (!err) return false;
  const aws::ApiError* api = as<aws::ApiError>(*err);
  // An error with no ApiError in its chain is not retried.
  if (api == nullptr) return false;
  // ThrottlingException with status 400 misses the status list but matches by code, so it is
  // retryable; AccessDenied with 403 matches neither.
  return contains(kRetryableDiscoveryStatuses, api->httpStatus) ||
         contains(kRetryableDiscoveryCodes, std::string_view(api->code));
}

}  // namespace vorlis::site
