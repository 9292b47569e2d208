/*
 * Resolves two kinds of profile settings: the region, where the environment goes ahead of the
 * config file, and the endpoint overrides, gathered from the profile's own section and the
 * services section it names.
 */
#include "aws/credentials/region.hpp"

#include "core/text.hpp"

namespace vorlis::aws {

std::optional<std::string> resolveRegion(const EnvLookup& env, const SharedConfig& config,
                                         std::string_view profile) {
  for (std::string_view name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return sectionValue(config.profile(profile), "region");
}

ConfigEndpoints configEndpoints(const SharedConfig& config, std::string_view profile) {
  ConfigEndpoints out;
  const IniSection* section = config.profile(profile);
  out.endpointUrl = sectionValue(section, "endpoint_url");
  if (auto ignore = sectionValue(section, "ignore_configured_endpoint_urls")) {
    out.ignoreConfiguredEndpointUrls = text::lowerAscii(*ignore) == "true";
  }
  auto servicesName = sectionValue(section, "services");
  // A profile that names no services section, or one the config lacks, is not an error: the
  // profile-wide settings read so far are returned.
  if (!servicesName) return out;
  auto services = config.services.find(*servicesName);
  if (services == config.services.end()) return out;
  constexpr std::string_view kSuffix = ".endpoint_url";
  for (const auto& [key, value] : services->second) {
    // The size test drops a bare ".endpoint_url", which would leave an empty service name.
    // "S3.endpoint_url" is stored under "s3".
    if (key.size() <= kSuffix.size() || !key.ends_with(kSuffix) || value.empty()) continue;
    out.services[text::lowerAscii(std::string_view(key).substr(0, key.size() - kSuffix.size()))] = value;
  }
  return out;
}

}  // namespace vorlis::aws
