#pragma once
// The configured exclusion patterns. A file is excluded when a pattern (a glob, see core/glob.hpp)
// matches its whole relative path, or when a pattern ends in "/" and the relative path begins with
// it: "drafts/" excludes every file below the top-level directory drafts. Directories themselves are
// never matched; their files are excluded one by one by the prefix rule.

#include <span>
#include <string>
#include <string_view>

namespace vorlis::sitefiles {

// Patterns are trimmed and empty ones ignored, as validation does. A malformed pattern matches
// nothing; callers validate patterns before they collect.
bool isExcluded(std::string_view relativePath, std::span<const std::string> patterns);

// Leading and trailing white space removed.
std::string_view trimSpace(std::string_view text);

}  // namespace vorlis::sitefiles
