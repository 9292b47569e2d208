/*
 * Chooses the version to show by passing over placeholder strings, build string first.
 */
#include "cli/version.hpp"

namespace vorlis::cli {

// Generated at configure time (build_version.cpp.in).
extern const char* const kBuildVersion;
extern const char* const kModuleVersion;

// "dev" with "v1.4.0" gives "v1.4.0"; an empty build string with "(devel)" gives "dev".
std::string resolveVersion(std::string_view buildVersion, std::string_view moduleVersion) {
  if (!buildVersion.empty() && buildVersion != "dev") return std::string(buildVersion);
  if (!moduleVersion.empty() && moduleVersion != "(devel)") return std::string(moduleVersion);
  return buildVersion.empty() ? "dev" : std::string(buildVersion);
}

std::string currentVersion() {
  return resolveVersion(kBuildVersion, kModuleVersion);
}

}  // namespace vorlis::cli
