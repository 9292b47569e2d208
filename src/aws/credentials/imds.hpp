#pragma once
// Instance metadata credentials (EC2 instance roles) over IMDSv2: a session token from
// `PUT /latest/api/token` (X-aws-ec2-metadata-token-ttl-seconds), then the role name from
// `/latest/meta-data/iam/security-credentials/` and the role's credentials from the same path plus
// the name, each request carrying X-aws-ec2-metadata-token. Every request gets one attempt and a
// short timeout so that a machine without the service fails fast.

#include <chrono>
#include <optional>
#include <string>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

inline constexpr std::string_view kImdsEndpoint = "http://169.254.169.254";

struct ImdsSettings {
  std::string endpoint{kImdsEndpoint};  // without trailing '/'
  std::chrono::milliseconds timeout{1000};
  int tokenTtlSeconds = 21600;
};

// The settings from AWS_EC2_METADATA_SERVICE_ENDPOINT; nullopt when AWS_EC2_METADATA_DISABLED is
// "true" (in any case).
std::optional<ImdsSettings> imdsSettingsFromEnvironment(const EnvLookup& env);

Result<Credentials> fetchImdsCredentials(const Context& ctx, http::Client& transport,
                                         const ImdsSettings& settings);

}  // namespace vorlis::aws
