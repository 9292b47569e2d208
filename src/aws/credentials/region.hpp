#pragma once
// Settings of the selected profile beyond credentials: the region (AWS_REGION, then
// AWS_DEFAULT_REGION, then the profile's `region`) and the endpoint overrides of the config file
// (the profile's `endpoint_url`, its `services` section, `ignore_configured_endpoint_urls`) that
// feed the EndpointResolver.

#include <optional>
#include <string>
#include <string_view>

#include "aws/credentials/files.hpp"
#include "aws/endpoints.hpp"

namespace vorlis::aws {

std::optional<std::string> resolveRegion(const EnvLookup& env, const SharedConfig& config,
                                         std::string_view profile);

ConfigEndpoints configEndpoints(const SharedConfig& config, std::string_view profile);

}  // namespace vorlis::aws
