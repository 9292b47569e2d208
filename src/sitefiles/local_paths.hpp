#pragma once
// Lexical path helpers and OS error texts used by the collector. Paths are slash-separated text;
// nothing here touches the file system except `absolutePath`, which reads the working directory.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::sitefiles {

// Lexical cleaning: collapses "//", drops "." segments, resolves ".." against the preceding segment
// (never above the root of an absolute path). The empty path cleans to ".".
std::string cleanPath(std::string_view path);

// A relative path as a key: "/" in front, cleaned, the leading "/" removed. The top is "".
std::string cleanRelative(std::string_view relative);

// The relative path that leads from `base` to `target`, both absolute, lexically; "." when equal.
// nullopt when either is not absolute.
std::optional<std::string> relativePath(std::string_view base, std::string_view target);

// True for ".." and paths beginning "../": the relative path leaves its base.
bool leavesBase(std::string_view relative);

// `path` made absolute against the working directory, cleaned.
Result<std::string> absolutePath(std::string_view path);

// The text of an errno value as a lower-case phrase ("no such file or directory"); the error
// carries the std::error_code as its payload.
Error osError(int errnoValue);

}  // namespace vorlis::sitefiles
