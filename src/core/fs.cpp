#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crypto.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"

namespace vorlis::fs {

const Error ErrTooLarge("file exceeds the size limit");

namespace {

std::string errnoText(int code) {
  // Only the first letter is lowered, and only when the second is not a capital too: "No such
  // file" becomes "no such file", while text opening with an acronym keeps its case.
  std::string text = std::strerror(code);
  // Error texts are lower-case phrases ("no such file or directory").
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

FileInfo infoFrom(const struct stat& st) {
  // The type starts as Other, so a device, socket or pipe, which passes none of the tests below,
  // keeps that value.
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::Symlink;
  }
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.modified = Time::fromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return info;
}

}  // namespace

Error osError(std::string_view op, std::string_view path, int code) {
  std::string text =
      path.empty() ? fmt::format("{}: {}", op, errnoText(code))
                   : fmt::format("{} {}: {}", op, visibleBounded(path, kPathEchoLimit), errnoText(code));
  return Error::withPayload(std::move(text), OsError{std::string(op), std::string(path), code});
}

std::optional<int> errorCode(const Error& err) {
  if (const OsError* e = as<OsError>(err)) return e->code;
  return std::nullopt;
}

bool isNotExist(const Error& err) {
  // An error without an OsError gives nullopt, which compares unequal to ENOENT, so it counts as
  // some other failure.
  return errorCode(err) == ENOENT;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before its number is overwritten, or it would leak. Without the
    // self-assignment test this would close the very descriptor the object goes on holding.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::close(std::string_view path) {
  if (fd_ < 0) return {};
  // release() sets fd_ to -1 before the system call, so neither the destructor nor a second
  // close() can hit a number the kernel has meanwhile given to another open file.
  const int fd = release();
  // The descriptor is gone after close whatever it returns; EINTR must not be retried on Linux.
  if (::close(fd) != 0 && errno != EINTR) return fail(osError("close", path, errno));
  return {};
}

Result<FileInfo> lstat(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::lstat(p.c_str(), &st) != 0) return fail(osError("lstat", p, errno));
  return infoFrom(st);
}

Result<FileInfo> stat(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) return fail(osError("stat", p, errno));
  return infoFrom(st);
}

Result<FileInfo> fstat(const UniqueFd& fd, std::string_view pathForErrors) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", pathForErrors, errno));
  return infoFrom(st);
}

Result<UniqueFd> openRead(std::string_view path, bool noFollow) {
  const std::string p(path);
  int flags = O_RDONLY | O_CLOEXEC;
  if (noFollow) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(p.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(osError("open", p, errno));
  return UniqueFd(fd);
}

Result<std::size_t> readSome(const UniqueFd& fd, std::span<char> out, std::string_view pathForErrors) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(osError("read", pathForErrors, errno));
  }
}

Status writeAll(const UniqueFd& fd, std::string_view bytes, std::string_view pathForErrors) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", pathForErrors, errno));
    }
    // A write may take only part of the bytes. If 4 of 10 are accepted, the view shrinks to the
    // last 6 and the loop writes those next.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> readFile(std::string_view path, std::size_t maxBytes) {
  VORLIS_ASSIGN(UniqueFd fd, openRead(path));
  std::string out;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    VORLIS_ASSIGN(std::size_t n, readSome(fd, buffer, path));
    if (n == 0) break;
    out.append(buffer.data(), n);
    // The test runs after each chunk is appended, so a file of exactly maxBytes passes and one
    // byte more fails.
    if (out.size() > maxBytes) return fail("read {}: {} of {} bytes", path, ErrTooLarge, maxBytes);
  }
  VORLIS_TRY(fd.close(path));
  return out;
}

Status makeDir(std::string_view path, std::uint32_t mode) {
  const std::string p(path);
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) return fail(osError("mkdir", p, errno));
  return {};
}

Status makeDirs(std::string_view path, std::uint32_t mode) {
  // stat follows links, so a link that leads to a directory counts as an existing directory. Any
  // stat failure falls through to creation, where makeDir reports the real obstacle.
  if (auto info = stat(path)) {
    if (info->isDir()) return {};
    return fail(osError("mkdir", path, ENOTDIR));
  }
  const std::string parent = paths::dir(path);
  // Recurses upwards until an existing directory is found, then creates downwards on the way back.
  // The two comparisons end the recursion where paths::dir has nothing higher to offer.
  if (parent != path && parent != ".") VORLIS_TRY(makeDirs(parent, mode));
  if (auto made = makeDir(path, mode); !made) {
    // Another process may have created it meanwhile.
    if (auto info = lstat(path); info && info->isDir()) return {};
    return made;
  }
  return {};
}

Status chmod(std::string_view path, std::uint32_t mode) {
  const std::string p(path);
  if (::chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) return fail(osError("chmod", p, errno));
  return {};
}

Status remove(std::string_view path) {
  const std::string p(path);
  if (::unlink(p.c_str()) == 0) return {};
  // rmdir overwrites errno, so the code from unlink is kept. It is also the one reported when both
  // calls fail.
  const int unlinkErr = errno;
  // unlink refuses a directory with EISDIR on Linux and EPERM under POSIX; only these two codes
  // are worth a second try with rmdir.
  if (unlinkErr == EISDIR || unlinkErr == EPERM) {
    if (::rmdir(p.c_str()) == 0) return {};
  }
  return fail(osError("remove", p, unlinkErr));
}

Status rename(std::string_view from, std::string_view to) {
  const std::string f(from);
  const std::string t(to);
  if (::rename(f.c_str(), t.c_str()) != 0)
    return fail(Error::withPayload(fmt::format("rename {} {}: {}", f, t, errnoText(errno)),
                                   OsError{"rename", f, errno}));
  return {};
}

Status syncDirectory(std::string_view path) {
  const std::string p(path);
  int raw = -1;
  do {
    raw = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(osError("open directory", p, errno));
  UniqueFd fd(raw);
  // A rename changes the directory, not the file, so syncing the file alone would not make the new
  // name survive a crash.
  if (::fsync(fd.get()) != 0) return fail(osError("sync directory", p, errno));
  // UniqueFd::close builds its errors with osError, so errorCode has a value to dereference here.
  // The error is rebuilt to name the directory step and the path.
  if (auto st = fd.close(); !st) return fail(osError("close directory", p, *errorCode(st.error())));
  return {};
}

Result<TempFile> TempFile::create(std::string_view directory, std::string_view prefix, std::uint32_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    VORLIS_ASSIGN(std::string suffix, crypto::randomHex(8));
    std::string path = paths::join(directory, fmt::format("{}{}", prefix, suffix));
    // O_EXCL makes open fail with EEXIST if the name is taken, even by a symlink, so an existing
    // file is never reused; the loop then draws another suffix.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return fail(osError("open", path, errno));
    }
    // The object takes over the path and descriptor before chmod runs, so a failing chmod still
    // closes and unlinks the new file. That chmod also restores bits the umask removed and those
    // above 0777 masked off at open.
    TempFile file(std::move(path), UniqueFd(fd));
    VORLIS_TRY(file.chmod(mode));
    return file;
  }
  return fail("create temporary file in {}: too many name collisions", directory);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), committed_(other.committed_) {
  // The source is disarmed: with its path cleared and committed_ true, its destructor cannot
  // unlink the file that now belongs to this object.
  other.path_.clear();
  other.committed_ = true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed and, if not committed, unlinked before its path is
    // overwritten, since nothing could remove it afterwards.
    discard();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    committed_ = other.committed_;
    other.path_.clear();
    other.committed_ = true;
  }
  return *this;
}

TempFile::~TempFile() {
  discard();
}

// Shared by the destructor and move assignment. Errors are dropped because neither caller can
// report them, and setting committed_ at the end turns a repeated call into a no-op.
void TempFile::discard() noexcept {
  (void)fd_.close();
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  committed_ = true;
}

Status TempFile::chmod(std::uint32_t mode) {
  // Once the descriptor is closed the change has to go through the path. The fs:: prefix is needed
  // because this member hides the free function of the same name.
  if (!fd_.valid()) return fs::chmod(path_, mode);
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return fail(osError("chmod", path_, errno));
  return {};
}

Status TempFile::write(std::string_view bytes) {
  if (!fd_.valid()) return fail(osError("write", path_, EBADF));
  return writeAll(fd_, bytes, path_);
}

Status TempFile::sync() {
  if (!fd_.valid()) return fail(osError("sync", path_, EBADF));
  if (::fsync(fd_.get()) != 0) return fail(osError("sync", path_, errno));
  return {};
}

Status TempFile::close() {
  return fd_.close(path_);
}

Status TempFile::commit(std::string_view target) {
  // Closing first lets a late write error surface while the target is still untouched. If the file
  // is already closed, this succeeds and does nothing.
  VORLIS_TRY(close());
  VORLIS_TRY(rename(path_, target));
  // Set only after the rename succeeded; on a failure above, the destructor still removes the
  // temporary.
  committed_ = true;
  return {};
}

Status writeFileAtomic(std::string_view path, std::string_view contents, std::uint32_t mode,
                       std::string_view tempPrefix) {
  const std::string directory = paths::dir(path);
  VORLIS_ASSIGN(TempFile temp, TempFile::create(directory, tempPrefix, mode));
  VORLIS_TRY(temp.write(contents));
  // The content must reach storage before the rename, or a crash could leave the target name
  // pointing at incomplete data.
  VORLIS_TRY(temp.sync());
  VORLIS_TRY(temp.close());
  VORLIS_TRY(temp.commit(path));
  if (auto synced = syncDirectory(directory); !synced) {
    // The new file is already in place, so the error carries two causes: the directory failure,
    // which keeps its errno reachable, and the marker that atomicWriteCommitted looks for.
    return fail(Error::wrapping(synced.error().message(),
                                {synced.error(), Error::withPayload("committed", AtomicWriteError{true})}));
  }
  return {};
}

bool atomicWriteCommitted(const Error& err) {
  const AtomicWriteError* e = as<AtomicWriteError>(err);
  return e != nullptr && e->committed;
}

Result<std::string> userConfigDir(const EnvLookup& lookup) {
  const std::optional<std::string> xdg = lookup("XDG_CONFIG_HOME");
  // An empty variable counts as unset and falls back to HOME, but a relative path is an error and
  // does not fall back.
  if (xdg && !xdg->empty()) {
    if (!paths::isAbs(*xdg)) return fail("path in $XDG_CONFIG_HOME is relative");
    return *xdg;
  }
  const std::optional<std::string> home = lookup("HOME");
  if (!home || home->empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return *home + "/.config";
}

}  // namespace vorlis::fs
