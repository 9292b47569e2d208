#pragma once
// Names that are never published: the bucket's own internal roots, working directories of version
// control and other tools, environment and configuration files, and the program itself. Both
// checks take a relative path and clean it first.

#include <string_view>

namespace vorlis::sitefiles {

// A directory that is never descended into. The top of the site ("" or ".") is never protected.
bool isProtectedDir(std::string_view relativeDir);

// A file that is never collected, judged on its relative path, its directory and its base name.
bool isProtectedFile(std::string_view relativePath);

}  // namespace vorlis::sitefiles
