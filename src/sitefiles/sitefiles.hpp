#pragma once
// The list of local site files that every publishing, comparing or verifying command starts from.
// The source directory is walked once without following symbolic links; protected names (secrets,
// tool state, the bucket's internal roots) and the configured exclusion patterns are left out; each
// remaining file is hashed and given its object key, content type and cache-control value. A file
// that changes identity between listing and reading is refused, never skipped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::sitefiles {

// One local site file.
struct File {
  std::string Path;          // absolute local path, below the link-resolved source directory
  std::string Key;           // object key: slash-separated, cleaned, no leading "/"
  std::string ContentType;   // media type for the uploaded object's Content-Type
  std::string CacheControl;  // value for the uploaded object's Cache-Control
  std::string SHA256;        // digest of the content, 64 lower-case hexadecimal digits
  std::int64_t Size = 0;     // size in bytes as listed

  friend bool operator==(const File&, const File&) = default;
};

// With an empty `uploadFile`, collects the whole site below `sourceDir`, sorted by key in ascending
// byte order. Otherwise describes that one file (relative to `sourceDir`, or absolute) and returns a
// list of exactly one file. Any failure aborts with one error; no partial list is returned. A file
// whose key S3 could not store in every layout is refused before it is read (sitefiles/key.hpp).
Result<std::vector<File>> Collect(std::string_view sourceDir, std::string_view uploadFile,
                                  std::string_view assetCacheControl, std::string_view htmlCacheControl,
                                  std::span<const std::string> excludePatterns);

// The names of a full collection without reading any file: walks the site as Collect does and fails
// as it would for a file whose name cannot be an S3 key in every layout (not valid UTF-8, or a key
// longer than the 974 bytes that fit after a release prefix), or for a walk that cannot be made.
Status ValidatePublishableNames(std::string_view sourceDir, std::span<const std::string> excludePatterns);

// Each pattern, trimmed (empty ones skipped), must be a well-formed glob; the first malformed one
// fails with "invalid exclude pattern %q: <cause>", the cause being ErrBadPattern.
Status ValidateExcludePatterns(std::span<const std::string> patterns);

}  // namespace vorlis::sitefiles
