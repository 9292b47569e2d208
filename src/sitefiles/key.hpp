#pragma once
// Object keys of site files.

#include <string>
#include <string_view>

namespace vorlis::sitefiles {

// The key of a file: its relative path with "/" put in front, cleaned lexically (no "//", no "."
// segments, ".." resolved without going above the top), and the leading "/" removed again. The
// top of the site itself is "".
std::string keyOf(std::string_view relativePath);

}  // namespace vorlis::sitefiles
