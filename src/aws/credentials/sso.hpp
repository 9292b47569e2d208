#pragma once
// Single sign-on credentials: the access token that `aws sso login` left in the token cache
// (~/.aws/sso/cache/<SHA-1 hex of the sso_session name, or of the legacy sso_start_url>.json) is
// exchanged for role credentials by GetRoleCredentials on the portal endpoint
// (portal.sso.<region>.amazonaws.com, or AWS_ENDPOINT_URL_SSO / AWS_ENDPOINT_URL), with the token
// in the x-amz-sso_bearer_token header. An expired or missing token asks the operator to log in
// again; this layer never refreshes it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

struct SsoSettings {
  std::string profile;   // for error texts
  std::string cacheKey;  // the sso_session name, or the sso_start_url of a legacy profile
  std::string region;    // sso_region
  std::string accountId;
  std::string roleName;
  std::filesystem::path cacheDirectory;  // ~/.aws/sso/cache
  std::string portalUrl;                 // "https://portal.sso.<region>.amazonaws.com" or an override
};

// "<SHA-1 hex of key>.json".
std::string ssoCacheFileName(std::string_view key);

// The portal URL for `region`, or the override of AWS_ENDPOINT_URL_SSO / AWS_ENDPOINT_URL.
std::string ssoPortalUrl(const EnvLookup& env, std::string_view region);

Result<Credentials> fetchSsoCredentials(const Context& ctx, http::Client& transport,
                                        const SsoSettings& settings, const std::function<Time()>& now);

}  // namespace vorlis::aws
