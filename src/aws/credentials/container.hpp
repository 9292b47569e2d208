#pragma once
// Container credentials (ECS task roles, EKS pod identity): a GET of a local endpoint named by
// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (on 169.254.170.2) or AWS_CONTAINER_CREDENTIALS_FULL_URI,
// with the token of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE (read again on every fetch, it
// rotates) or AWS_CONTAINER_AUTHORIZATION_TOKEN in the Authorization header. A full URI over plain
// http must name a loopback address or the ECS/EKS addresses, so that the token and the
// credentials never cross a network in the clear.

#include <filesystem>
#include <optional>
#include <string>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

inline constexpr std::string_view kContainerCredentialsHost = "http://169.254.170.2";

struct ContainerCredentialsSettings {
  std::string url;
  std::optional<std::string> authorizationToken;
  std::optional<std::filesystem::path> authorizationTokenFile;  // wins over the token
};

// The settings from the environment; nullopt when neither URI variable is set. `relativeBase` is
// where a relative URI points (tests point it at loopback). Fails on a full URI that is not allowed.
Result<std::optional<ContainerCredentialsSettings>> containerSettingsFromEnvironment(
    const EnvLookup& env, std::string_view relativeBase = kContainerCredentialsHost);

// True when a full URI may be used: https to any host, http only to 127.0.0.0/8, ::1, localhost,
// 169.254.170.2, 169.254.170.23 or fd00:ec2::23.
bool containerUriAllowed(std::string_view url);

Result<Credentials> fetchContainerCredentials(const Context& ctx, http::Client& transport,
                                              const ContainerCredentialsSettings& settings);

}  // namespace vorlis::aws
