#include "sitefiles/describe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "core/crypto.hpp"
#include "sitefiles/local_paths.hpp"

namespace vorlis::sitefiles {

namespace {

// Closes a descriptor on every exit.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

bool sameFile(const ListedFile& listed, const struct stat& info) {
  return listed.device == static_cast<std::uint64_t>(info.st_dev) &&
         listed.inode == static_cast<std::uint64_t>(info.st_ino);
}

}  // namespace

ListedFile ListedFile::from(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size)};
}

Describer::Describer(MediaTypes types, std::string_view assetCacheControl, std::string_view htmlCacheControl)
    : types_(std::move(types)), assetCacheControl_(assetCacheControl), htmlCacheControl_(htmlCacheControl) {}

Result<File> Describer::describe(const std::string& path, std::string_view relative,
                                 const ListedFile& listed) {
  // Non-blocking so that a pipe swapped in under the name cannot stall the open; the identity
  // checks below refuse it anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail("open {}: {}", path, osError(errno));
  FdCloser closer(fd);

  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail("inspect opened file {}: {}", path, osError(errno));
  struct stat current {};
  if (::lstat(path.c_str(), &current) != 0) return fail("reinspect upload file {}: {}", path, osError(errno));
  if (!S_ISREG(opened.st_mode) || !S_ISREG(current.st_mode) || !sameFile(listed, opened) ||
      !sameFile(listed, current)) {
    return fail("upload file changed or became a symlink while scanning: {}", path);
  }

  VORLIS_ASSIGN(std::string digest, hashOpened(fd, path));
  const std::string key = cleanRelative(relative);
  return File{
      .Path = path,
      .Key = key,
      .ContentType = types_.forName(key),
      .CacheControl = std::string(cacheControlFor(key, assetCacheControl_, htmlCacheControl_)),
      .SHA256 = std::move(digest),
      .Size = listed.size,
  };
}

Result<std::string> Describer::hashOpened(int fd, const std::string& path) {
  // The descriptor was opened non-blocking; regular files ignore the flag, so reads are plain.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  crypto::Sha256 hash;
  for (;;) {
    const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("hash {}: {}", path, osError(errno));
    }
    hash.update(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
  }
  return crypto::hexEncode(hash.finish());
}

}  // namespace vorlis::sitefiles
