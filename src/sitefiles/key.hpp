#pragma once
// Object keys of site files, and the keys that cannot be published at all.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::sitefiles {

// The key of a file: its relative path with "/" put in front, cleaned lexically (no "//", no "."
// segments, ".." resolved without going above the top), and the leading "/" removed again. The
// top of the site itself is "".
std::string keyOf(std::string_view relativePath);

// S3 stores keys of valid UTF-8 of at most 1,024 bytes.
inline constexpr std::size_t kMaxObjectKeyBytes = 1024;
// The longest prefix a site key is stored under: a release prefix and its "/", that is
// "_vorlis/releases/" (or the legacy "_plovik/releases/", as long), a 32-character release id and
// "/". The root layout stores keys as they are; but content updates follow the layout the
// distribution serves, which only AWS can tell, and a site may switch layouts with any deploy, so a
// key is publishable only when it fits under the longest prefix.
inline constexpr std::size_t kLongestKeyPrefixBytes = 50;
inline constexpr std::size_t kMaxSiteKeyBytes = kMaxObjectKeyBytes - kLongestKeyPrefixBytes;

// Refuses a key that S3 cannot store in every layout: one that is not valid UTF-8, or one longer
// than kMaxSiteKeyBytes. The message names the file by `path`, quoted with its bytes escaped.
Status validatePublishableKey(std::string_view key, std::string_view path);

}  // namespace vorlis::sitefiles
