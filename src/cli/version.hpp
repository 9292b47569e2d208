#pragma once
// The version that `vorlis version` shows: the version stamped at build time, else the recorded
// module version, else "dev".

#include <string>
#include <string_view>

namespace vorlis::cli {

// The build-time string when it is neither empty nor "dev"; else the module version when it is
// neither empty nor "(devel)"; else the build-time string, or "dev" when that is empty.
std::string resolveVersion(std::string_view buildVersion, std::string_view moduleVersion);

// resolveVersion of this build's stamped strings.
std::string currentVersion();

}  // namespace vorlis::cli
