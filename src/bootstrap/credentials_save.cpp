// The atomic save of a credentials file: a private temporary file beside the target, written and
// flushed, renamed over the target, then the directory flushed, so that a reader (or a crash) sees
// either the previous file whole or the new one whole.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bootstrap/credentials_file.hpp"
#include "core/paths.hpp"

namespace vorlis::bootstrap {

namespace {

constexpr std::string_view kTemporaryPrefix = ".vorlis-credentials-";
constexpr std::uint32_t kPrivateFile = 0600;

// An error raised once the new file is in place.
Error committed(const Error& err) {
  return Error::wrapping(err.message(), {err, Error::withPayload("committed", CredentialsSaveError{true})});
}

Status syncCredentialsDirectory(const std::string& directory) {
  const int raw = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail("open credentials directory for sync: {}", fs::osError("open", directory, errno));
  fs::UniqueFd dir(raw);
  if (::fsync(dir.get()) != 0) {
    return fail("sync credentials directory: {}", fs::osError("fsync", directory, errno));
  }
  if (auto closed = dir.close(directory); !closed) {
    return fail("close credentials directory: {}", closed.error());
  }
  return {};
}

// Moves the finished temporary file to `path`. Without `rotate` the path must still be free: a hard
// link claims it atomically (failing when a file appeared there since the check) and the temporary
// name goes when `temp` is destroyed; with `rotate` a rename replaces the previous file.
Status install(fs::TempFile& temp, std::string_view path, bool rotate) {
  if (rotate) return temp.commit(path);
  const std::string target(path);
  if (::link(temp.path().c_str(), target.c_str()) != 0) return fail(fs::osError("link", target, errno));
  return {};
}

}  // namespace

bool CredentialsFileCommitted(const Error& err) {
  const CredentialsSaveError* saved = as<CredentialsSaveError>(err);
  return saved != nullptr && saved->Committed;
}

Status SaveCredentialsFile(std::string_view path, std::string_view text, bool rotate) {
  VORLIS_TRY(CheckCredentialsPath(path, rotate));
  const std::string directory = paths::dir(path);

  // From here on the temporary file is closed and removed on every way out unless the rename moved
  // it into place.
  auto temp = fs::TempFile::create(directory, kTemporaryPrefix, kPrivateFile);
  if (!temp) return fail("create temporary credentials file: {}", temp.error());
  if (auto secured = temp->chmod(kPrivateFile); !secured) {
    return fail("secure temporary credentials file: {}", secured.error());
  }
  if (auto written = temp->write(text); !written) {
    return fail("write temporary credentials file: {}", written.error());
  }
  if (auto synced = temp->sync(); !synced) return fail("sync temporary credentials file: {}", synced.error());
  if (auto closed = temp->close(); !closed)
    return fail("close temporary credentials file: {}", closed.error());
  if (auto installed = install(*temp, path, rotate); !installed) {
    return fail("install credentials file: {}", installed.error());
  }

  if (auto secured = fs::chmod(path, kPrivateFile); !secured) {
    return fail(committed(errorf("secure credentials file: {}", secured.error())));
  }
  if (auto synced = syncCredentialsDirectory(directory); !synced) return fail(committed(synced.error()));
  return {};
}

}  // namespace vorlis::bootstrap
