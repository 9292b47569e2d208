#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "sitefiles/describe.hpp"
#include "sitefiles/exclude.hpp"
#include "sitefiles/key.hpp"
#include "sitefiles/protected_names.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::sitefiles {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir leads to no
// closedir.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in one directory, in byte order. The directory is closed before its entries are
// visited, so the walk never holds more than the one file being hashed open.
Result<std::vector<std::string>> readNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return fail(fs::osError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call because a successful call need not reset it.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(fs::osError("readdir", dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    // The name is copied into the vector here, since the entry's memory may be reused by the next
    // readdir.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Depth-first walk of a link-resolved root in lexical order of names, never following links. Every
// file that would be published must have a publishable key; without a describer the walk only
// checks that, reading no file.
class SiteWalk {
 public:
  SiteWalk(std::string root, std::span<const std::string> patterns, Describer* describer)
      : root_(std::move(root)), patterns_(patterns), describer_(describer) {}

  // A root that is not a directory yields an empty list, not an error. The list is moved out, so a
  // walk object is good for one run.
  Result<std::vector<File>> run() {
    VORLIS_ASSIGN(fs::FileInfo info, fs::lstat(root_));
    if (info.isDir()) VORLIS_TRY(walkDir(root_, ""));
    return std::move(files_);
  }

 private:
  Status walkDir(const std::string& dir, const std::string& relativeDir) {
    VORLIS_ASSIGN(auto names, readNames(dir));
    for (const std::string& name : names) {
      const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      const std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
      VORLIS_ASSIGN(fs::FileInfo info, fs::lstat(path));
      if (info.isDir()) {
        if (!isProtectedDir(relative)) VORLIS_TRY(walkDir(path, relative));
        continue;
      }
      if (!info.isRegular()) continue;
      if (isProtectedFile(relative) || isExcluded(relative, patterns_)) continue;
      VORLIS_TRY(validatePublishableKey(keyOf(relative), path));
      if (describer_ == nullptr) continue;
      VORLIS_ASSIGN(File file, describer_->describe(path, relative, info));
      files_.push_back(std::move(file));
    }
    return {};
  }

  std::string root_;
  std::span<const std::string> patterns_;
  Describer* describer_;
  std::vector<File> files_;
};

// True when `path` is `base` or lies below it, lexically.
bool insideLexically(std::string_view base, std::string_view path, std::string* relative = nullptr) {
  auto rel = paths::rel(base, path);
  if (!rel || !paths::relStaysInside(*rel)) return false;
  if (relative != nullptr) *relative = std::move(*rel);
  return true;
}

Result<std::vector<File>> collectOne(const std::string& absSource, const std::string& root,
                                     std::string_view uploadFile, std::span<const std::string> patterns,
                                     Describer& describer) {
  // The source directory is absolute already, so this cannot fail for want of a working directory.
  const std::string absUpload =
      paths::isAbs(uploadFile) ? paths::clean(uploadFile) : paths::join(absSource, uploadFile);

  std::string relative;
  if (!insideLexically(absSource, absUpload, &relative)) {
    return fail("upload file must be inside VORLIS_SOURCE_DIR");
  }

  auto info = fs::lstat(absUpload);
  if (!info) return failWrapped("upload file", info);
  if (info->isSymlink())
    return fail("refusing to follow upload file symlink: {}", visibleBounded(absUpload, kPathEchoLimit));
  if (!info->isRegular())
    return fail("upload file must be a regular file: {}", visibleBounded(absUpload, kPathEchoLimit));

  auto resolved = paths::evalSymlinks(absUpload);
  if (!resolved) return failWrapped("resolve upload file symlinks", resolved);
  if (!insideLexically(root, *resolved)) return fail("upload file must be inside VORLIS_SOURCE_DIR");
  // With no link on the way, the file's place below the resolved root is the place it was named by.
  if (paths::join(root, relative) != paths::clean(*resolved)) {
    return fail("refusing to follow a symlink in upload path {}", quote(relative));
  }

  if (isProtectedFile(relative)) return fail("refusing to upload protected file {}", quote(relative));
  if (isExcluded(relative, patterns))
    return fail("upload file {} is excluded by configuration", quote(relative));

  VORLIS_TRY(validatePublishableKey(keyOf(relative), *resolved));
  VORLIS_ASSIGN(File file, describer.describe(*resolved, relative, *info));
  std::vector<File> files;
  files.push_back(std::move(file));
  return files;
}

// The common start of a collection: the absolute source directory and its link-resolved root.
struct SourceRoot {
  std::string absolute;
  std::string resolved;
};

Result<SourceRoot> resolveSource(std::string_view sourceDir, std::span<const std::string> excludePatterns) {
  auto absSource = paths::absolute(sourceDir);
  if (!absSource) return failWrapped("resolve source directory", absSource);
  auto root = paths::evalSymlinks(*absSource);
  if (!root) return failWrapped("resolve source directory symlinks", root);
  VORLIS_TRY(ValidateExcludePatterns(excludePatterns));
  return SourceRoot{std::move(*absSource), std::move(*root)};
}

}  // namespace

Result<std::vector<File>> Collect(std::string_view sourceDir, std::string_view uploadFile,
                                  std::string_view assetCacheControl, std::string_view htmlCacheControl,
                                  std::span<const std::string> excludePatterns) {
  VORLIS_ASSIGN(const SourceRoot source, resolveSource(sourceDir, excludePatterns));
  Describer describer(MediaTypes::system(), assetCacheControl, htmlCacheControl);
  if (!uploadFile.empty()) {
    return collectOne(source.absolute, source.resolved, uploadFile, excludePatterns, describer);
  }

  auto files = SiteWalk(source.resolved, excludePatterns, &describer).run();
  if (!files) return failWrapped("scan site files", files);
  std::sort(files->begin(), files->end(), [](const File& a, const File& b) { return a.Key < b.Key; });
  return files;
}

Status ValidatePublishableNames(std::string_view sourceDir, std::span<const std::string> excludePatterns) {
  VORLIS_ASSIGN(const SourceRoot source, resolveSource(sourceDir, excludePatterns));
  if (auto walked = SiteWalk(source.resolved, excludePatterns, nullptr).run(); !walked) {
    return failWrapped("scan site files", walked);
  }
  return {};
}

}  // namespace vorlis::sitefiles
