#pragma once
// Describing one listed file: open it, prove that the opened file, the path as it is now and the
// entry as it was listed are one and the same regular file, then stream its content through
// SHA-256 with a bounded buffer. The identity proof refuses a file that was replaced, or swapped for
// a symbolic link, between listing and reading.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "sitefiles/media_types.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::sitefiles {

class Describer {
 public:
  // Bytes read per call while hashing; the only buffer a description holds.
  static constexpr std::size_t kBufferSize = 256 * 1024;

  Describer(MediaTypes types, std::string_view assetCacheControl, std::string_view htmlCacheControl);

  // The record of the file at absolute `path` with relative path `relative`; `listed` is what the
  // listing saw of it (lstat). Opens one file and closes it before returning, on every path.
  Result<File> describe(const std::string& path, std::string_view relative, const fs::FileInfo& listed);

 private:
  Result<std::string> hashOpened(const fs::UniqueFd& fd, const std::string& path);

  MediaTypes types_;
  std::string assetCacheControl_;
  std::string htmlCacheControl_;
  std::vector<char> buffer_;
};

}  // namespace vorlis::sitefiles
