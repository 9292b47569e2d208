/*
 * Looks up a profile's region and endpoint overrides, lower-casing service names and the ignore
 * flag so that their case in the config file does not matter.
 */
#include "aws/credentials_region.hpp"

#include <algorithm>
#include <cctype>

namespace vorlis::aws {

std::optional<std::string> resolveRegion(const EnvLookup& env, const SharedConfig& config,
                                         std::string_view profile) {
  for (std::string_view name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    // A variable set to an empty string does not end the search; the next variable, then the
    // profile, is tried.
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return sectionValue(config.profile(profile), "region");
}

ConfigEndpoints configEndpoints(const SharedConfig& config, std::string_view profile) {
  ConfigEndpoints out;
  const IniSection* section = config.profile(profile);
  out.endpointUrl = sectionValue(section, "endpoint_url");
  if (auto ignore = sectionValue(section, "ignore_configured_endpoint_urls")) {
    std::string lower = *ignore;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only "true", in any case, turns the flag on; "1" or "yes" leaves it off.
    out.ignoreConfiguredEndpointUrls = lower == "true";
  }
  auto servicesName = sectionValue(section, "services");
  if (!servicesName) return out;
  auto services = config.services.find(*servicesName);
  if (services == config.services.end()) return out;
  constexpr std::string_view kSuffix = ".endpoint_url";
  for (const auto& [key, value] : services->second) {
    if (key.size() <= kSuffix.size() || !key.ends_with(kSuffix) || value.empty()) continue;
    std::string service = key.substr(0, key.size() - kSuffix.size());
    std::transform(service.begin(), service.end(), service.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Keys that differ only in case share one entry, and the one visited last wins.
    out.services[service] = value;
  }
  return out;
}

}  // namespace vorlis::aws
