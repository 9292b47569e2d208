/*
 * Turns one file found by the scan into the record used for publishing and verification, with its
 * key, media type, cache header, digest and size. The file is opened first, its identity is then
 * compared with the caller's earlier listing, and the digest is read through that same descriptor.
 * A failure at any step returns an error, not a partial record.
 */
#include "sitefiles/describe.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "sitefiles/key.hpp"

namespace vorlis::sitefiles {

Describer::Describer(MediaTypes types, std::string_view assetCacheControl, std::string_view htmlCacheControl)
    : types_(std::move(types)), assetCacheControl_(assetCacheControl), htmlCacheControl_(htmlCacheControl) {}

Result<File> Describer::describe(const std::string& path, std::string_view relative,
                                 const fs::FileInfo& listed) {
  // Non-blocking, so that a pipe swapped in under the name cannot stall the open; the identity
  // checks below refuse it. Regular files ignore the flag.
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(fs::osError("open", path, errno));
  const fs::UniqueFd fd(raw);

  auto opened = fs::fstat(fd, path);
  if (!opened) return fail("inspect opened file {}: {}", visible(path), opened.error());
  auto current = fs::lstat(path);
  if (!current) return fail("reinspect upload file {}: {}", visible(path), current.error());
  // The listing, the open descriptor and the name as it stands now must agree. Because lstat does
  // not follow links, a symlink put under the name is refused even if it leads to the same file.
  if (!opened->isRegular() || !current->isRegular() || opened->id != listed.id || current->id != listed.id) {
    return fail("upload file changed or became a symlink while scanning: {}", visible(path));
  }

  VORLIS_ASSIGN(std::string digest, hashOpened(fd, path));
  const std::string key = keyOf(relative);
  return File{
      .Path = path,
      .Key = key,
      .ContentType = types_.forName(key),
      .CacheControl = std::string(cacheControlFor(key, assetCacheControl_, htmlCacheControl_)),
      .SHA256 = std::move(digest),
      .Size = listed.size,
  };
}

Result<std::string> Describer::hashOpened(const fs::UniqueFd& fd, const std::string& path) {
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Allocated for the first file and reused for later ones, so one Describer must not hash two
  // files at once.
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  crypto::Sha256 hash;
  for (;;) {
    auto n = fs::readSome(fd, buffer_, path);
    if (!n) return fail("hash {}: {}", visible(path), n.error());
    if (*n == 0) break;
    hash.update(std::string_view(buffer_.data(), *n));
  }
  return crypto::hexEncode(hash.finish());
}

}  // namespace vorlis::sitefiles
