#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/quote.hpp"
#include "sitefiles/describe.hpp"
#include "sitefiles/exclude.hpp"
#include "sitefiles/local_paths.hpp"
#include "sitefiles/protected_names.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::sitefiles {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in one directory, in byte order. The directory is closed before its entries are
// visited, so the walk never holds more than the one file being hashed open.
Result<std::vector<std::string>> readNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return fail("open {}: {}", dir, osError(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail("readdir {}: {}", dir, osError(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Depth-first walk of a link-resolved root in lexical order of names, never following links.
class SiteWalk {
 public:
  SiteWalk(std::string root, std::span<const std::string> patterns, Describer& describer)
      : root_(std::move(root)), patterns_(patterns), describer_(describer) {}

  Result<std::vector<File>> run() {
    struct stat info {};
    if (::lstat(root_.c_str(), &info) != 0) return fail("lstat {}: {}", root_, osError(errno));
    if (S_ISDIR(info.st_mode)) VORLIS_TRY(walkDir(root_, ""));
    return std::move(files_);
  }

 private:
  Status walkDir(const std::string& dir, const std::string& relativeDir) {
    VORLIS_ASSIGN(auto names, readNames(dir));
    for (const std::string& name : names) {
      const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      const std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) return fail("lstat {}: {}", path, osError(errno));
      if (S_ISDIR(info.st_mode)) {
        if (!isProtectedDir(relative)) VORLIS_TRY(walkDir(path, relative));
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      if (isProtectedFile(relative) || isExcluded(relative, patterns_)) continue;
      VORLIS_ASSIGN(File file, describer_.describe(path, relative, ListedFile::from(info)));
      files_.push_back(std::move(file));
    }
    return {};
  }

  std::string root_;
  std::span<const std::string> patterns_;
  Describer& describer_;
  std::vector<File> files_;
};

Result<std::string> resolveLinks(const std::string& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail("{}: {}", path, osError(ec.value()));
  return resolved.string();
}

Result<std::vector<File>> collectOne(const std::string& absSource, const std::string& root,
                                     std::string_view uploadFile, std::span<const std::string> patterns,
                                     Describer& describer) {
  const auto absUpload = uploadFile.front() == '/' ? absolutePath(uploadFile)
                                                   : absolutePath(absSource + "/" + std::string(uploadFile));
  if (!absUpload) return failWrapped("resolve upload file", absUpload);

  const auto relative = relativePath(absSource, *absUpload);
  if (!relative || leavesBase(*relative)) return fail("upload file must be inside VORLIS_SOURCE_DIR");

  struct stat info {};
  if (::lstat(absUpload->c_str(), &info) != 0) {
    return fail("upload file: lstat {}: {}", *absUpload, osError(errno));
  }
  if (S_ISLNK(info.st_mode)) return fail("refusing to follow upload file symlink: {}", *absUpload);
  if (!S_ISREG(info.st_mode)) return fail("upload file must be a regular file: {}", *absUpload);

  const auto resolved = resolveLinks(*absUpload);
  if (!resolved) return failWrapped("resolve upload file symlinks", resolved);
  const auto resolvedRelative = relativePath(root, *resolved);
  if (!resolvedRelative || leavesBase(*resolvedRelative)) {
    return fail("upload file must be inside VORLIS_SOURCE_DIR");
  }
  // With no link on the way, the file's place below the resolved root is the place it was named by.
  if (cleanPath(root + "/" + *relative) != cleanPath(*resolved)) {
    return fail("refusing to follow a symlink in upload path {}", quote(*relative));
  }

  if (isProtectedFile(*relative)) return fail("refusing to upload protected file {}", quote(*relative));
  if (isExcluded(*relative, patterns)) {
    return fail("upload file {} is excluded by configuration", quote(*relative));
  }

  VORLIS_ASSIGN(File file, describer.describe(*resolved, *relative, ListedFile::from(info)));
  std::vector<File> files;
  files.push_back(std::move(file));
  return files;
}

}  // namespace

Result<std::vector<File>> Collect(std::string_view sourceDir, std::string_view uploadFile,
                                  std::string_view assetCacheControl, std::string_view htmlCacheControl,
                                  std::span<const std::string> excludePatterns) {
  const auto absSource = absolutePath(sourceDir);
  if (!absSource) return failWrapped("resolve source directory", absSource);
  const auto root = resolveLinks(*absSource);
  if (!root) return failWrapped("resolve source directory symlinks", root);
  VORLIS_TRY(ValidateExcludePatterns(excludePatterns));

  Describer describer(MediaTypes::system(), assetCacheControl, htmlCacheControl);
  if (!uploadFile.empty()) return collectOne(*absSource, *root, uploadFile, excludePatterns, describer);

  auto files = SiteWalk(*root, excludePatterns, describer).run();
  if (!files) return failWrapped("scan site files", files);
  std::sort(files->begin(), files->end(), [](const File& a, const File& b) { return a.Key < b.Key; });
  return files;
}

}  // namespace vorlis::sitefiles
