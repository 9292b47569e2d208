#pragma once
// Files and directories: operating-system errors as values with their errno, bounded whole-file
// reads, file identity and lstat-style information, directories with modes, and atomic replacement
// of a file through a temporary file in the same directory (write, flush, rename, flush directory).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::fs {

// The payload of every operating-system failure: "open /a/b: no such file or directory".
struct OsError {
  std::string op;
  std::string path;
  int code = 0;  // errno
};

// An error with an `OsError` payload; the text is "<op> <path>: <lower-case strerror>", or
// "<op>: <strerror>" without a path.
Error osError(std::string_view op, std::string_view path, int code);
// The errno of the first OsError found through the wrapping.
std::optional<int> errorCode(const Error& err);
bool isNotExist(const Error& err);  // ENOENT (and ENOTDIR is not included)

// A file longer than the caller's bound.
extern const Error ErrTooLarge;

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  // Closes now and reports the failure (an already closed descriptor succeeds).
  Status close(std::string_view path = {});

 private:
  int fd_ = -1;
};

enum class FileType { Regular, Directory, Symlink, Other };

// Identity of a file on this machine: the same pair means the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  FileType type = FileType::Other;
  std::uint32_t mode = 0;  // permission bits with setuid, setgid and sticky (st_mode & 07777)
  std::int64_t size = 0;
  FileId id;
  Time modified;

  bool isRegular() const noexcept { return type == FileType::Regular; }
  bool isDir() const noexcept { return type == FileType::Directory; }
  bool isSymlink() const noexcept { return type == FileType::Symlink; }
};

// The path itself (a final link is not followed).
Result<FileInfo> lstat(std::string_view path);
// The file the path leads to (links followed).
Result<FileInfo> stat(std::string_view path);
Result<FileInfo> fstat(const UniqueFd& fd, std::string_view pathForErrors = {});

// Opens for reading (O_RDONLY | O_CLOEXEC, plus O_NOFOLLOW when asked: a final link then fails
// with ELOOP).
Result<UniqueFd> openRead(std::string_view path, bool noFollow = false);
// Reads up to out.size() bytes, retrying on EINTR; 0 means end of file.
Result<std::size_t> readSome(const UniqueFd& fd, std::span<char> out, std::string_view pathForErrors = {});
Status writeAll(const UniqueFd& fd, std::string_view bytes, std::string_view pathForErrors = {});

// The whole content of a file of at most `maxBytes` bytes; a longer file fails with ErrTooLarge
// (wrapped as "read <path>: file exceeds <maxBytes> bytes"), having read at most maxBytes + 1 bytes.
Result<std::string> readFile(std::string_view path, std::size_t maxBytes);

// Creates one directory with `mode` (subject to the umask).
Status makeDir(std::string_view path, std::uint32_t mode);
// Creates the directory and every missing parent with `mode`; an existing directory is success,
// an existing non-directory fails with ENOTDIR.
Status makeDirs(std::string_view path, std::uint32_t mode);
Status chmod(std::string_view path, std::uint32_t mode);
// Removes a file or an empty directory; a missing path fails (isNotExist).
Status remove(std::string_view path);
Status rename(std::string_view from, std::string_view to);
// Flushes a directory's entries to stable storage (open read-only, fsync, close). The error text
// names the step: "open directory ...", "sync directory ...", "close directory ...".
Status syncDirectory(std::string_view path);

// A new file in `directory` named `prefix` plus a random suffix, created exclusively with `mode`
// (then set exactly with fchmod, whatever the umask). Closed, and removed unless `commit` has
// renamed it into place, when the object is destroyed.
class TempFile {
 public:
  static Result<TempFile> create(std::string_view directory, std::string_view prefix, std::uint32_t mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const noexcept { return path_; }
  Status chmod(std::uint32_t mode);
  Status write(std::string_view bytes);
  // Flushes the content to stable storage.
  Status sync();
  Status close();
  // Closes if still open, then renames the file onto `target` (replacing it). After success the
  // temporary no longer exists and is not removed.
  Status commit(std::string_view target);

 private:
  TempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void discard() noexcept;

  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Replaces `path` atomically with `contents` and permission bits `mode`: a temporary file in the
// same directory (name prefix `tempPrefix`), write, fsync, close, rename, fsync the directory. Any
// failure before the rename leaves `path` untouched and no temporary behind. A failure after the
// rename (directory flush) is reported with `committed` set.
struct AtomicWriteError {
  bool committed = false;
};
Status writeFileAtomic(std::string_view path, std::string_view contents, std::uint32_t mode,
                       std::string_view tempPrefix = ".vorlis-tmp-");
// True when the error came from writeFileAtomic after the new file was in place.
bool atomicWriteCommitted(const Error& err);

// The per-user configuration directory: $XDG_CONFIG_HOME when set (must be absolute), else
// $HOME/.config. `lookup` returns an environment variable (nullopt when unset).
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
Result<std::string> userConfigDir(const EnvLookup& lookup);

}  // namespace vorlis::fs
