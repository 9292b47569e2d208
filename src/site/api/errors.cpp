/*
 * Defines the one instance of each sentinel error, and tests an error by finding the aws::ApiError
 * in its chain and comparing its code or HTTP status.
 */
#include "site/api/errors.hpp"

#include <algorithm>
#include <array>

#include "aws/errors.hpp"

namespace vorlis::site {

namespace {

constexpr std::array<std::string_view, 3> kAccessDeniedCodes = {"AccessDenied", "AccessDeniedException",
                                                                "UnauthorizedOperation"};

}  // namespace

const Error ErrCertificatePending("certificate is pending DNS validation");
const Error ErrNoRetainedReleaseRecovery("no retained release recovery is available");
const Error ErrInfrastructureProvisioningRequired(
    "managed site infrastructure is absent or requires repair; rerun `vorlis bootstrap-user --provision` "
    "with administrator credentials");

bool isAPIErrorCode(const Error& err, std::string_view code) {
  return aws::hasApiErrorCode(err, code);
}

bool isAccessDeniedError(const Error& err) {
  const aws::ApiError* api = as<aws::ApiError>(err);
  if (api == nullptr) return false;
  // A 403 is enough whatever its code. The codes below catch a denial sent with another status:
  // AccessDeniedException with status 400 gets past this line and matches there.
  if (api->httpStatus == 403) return true;
  return std::find(kAccessDeniedCodes.begin(), kAccessDeniedCodes.end(), std::string_view(api->code)) !=
         kAccessDeniedCodes.end();
}

}  // namespace vorlis::site
