// Where credentials files go by default, and the checks on a credentials path before anything is
// written there.

#include <string>

#include "bootstrap/credentials_file.hpp"
#include "config/environment.hpp"
#include "core/crypto.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace vorlis::bootstrap {

namespace {

// "-" + 12 digest characters + ".env"; a file name holds at most 255 bytes.
constexpr std::size_t kMaxDomainBytesInName = 255 - 17;
// Both default names share the part before this suffix, which DefaultProvisioningCredentialsPath
// strips by its length.
constexpr std::string_view kRuntimeSuffix = ".env";
constexpr std::string_view kProvisioningSuffix = "-bootstrap.env";

}  // namespace

// Only computes a path and creates nothing. The longest name is 238 domain bytes, a dash, 12
// digest characters and ".env", which makes 255 bytes.
Result<std::string> DefaultCredentialsPath(const config::Config& cfg, const fs::EnvLookup& env) {
  // An empty `env` falls back to the environment of the running process.
  const fs::EnvLookup lookup = env ? env : fs::EnvLookup(config::Environment::process().lookup);
  auto dir = fs::userConfigDir(lookup);
  if (!dir) return fail(wrap("resolve per-user configuration directory", dir.error()));
  if (text::trimSpace(*dir).empty()) {
    return fail("resolve per-user configuration directory: operating system returned an empty path");
  }

  // The NUL bytes keep neighbouring fields apart: without them, source directory "/a" with file
  // "/b" would hash the same as source directory "/a/b" with no file.
  std::string identity = cfg.Domain;
  identity.push_back('\0');
  identity += cfg.SourceDir;
  identity.push_back('\0');
  identity += cfg.ConfigFile;
  const std::string digest = crypto::sha256Hex(identity).substr(0, 12);

  // Only the visible name is cut. The digest above covers the whole domain, so two long domains
  // with the same first 238 bytes still get different names.
  std::string name = cfg.Domain.substr(0, kMaxDomainBytesInName);
  name += "-" + digest + std::string(kRuntimeSuffix);
  return paths::join(paths::join(*dir, "vorlis"), name);
}

Result<std::string> DefaultProvisioningCredentialsPath(const config::Config& cfg, const fs::EnvLookup& env) {
  VORLIS_ASSIGN(std::string path, DefaultCredentialsPath(cfg, env));
  if (path.ends_with(kRuntimeSuffix)) path.resize(path.size() - kRuntimeSuffix.size());
  return path + std::string(kProvisioningSuffix);
}

Status CheckCredentialsPath(std::string_view path, bool rotate) {
  if (text::trimSpace(path).empty()) return fail("credentials file path cannot be empty");

  // lstat looks at the entry itself, so even a dangling symbolic link counts as an existing file
  // and needs `rotate`.
  if (auto info = fs::lstat(path); info) {
    if (info->isDir()) return fail("credentials path is a directory: {}", path);
    if (!rotate) return fail("credentials file already exists: {} (use --rotate to replace it)", path);
  } else if (!fs::isNotExist(info.error())) {
    return fail("inspect credentials path {}: {}", path, info.error());
  }

  const std::string parent = paths::dir(path);
  auto dir = fs::lstat(parent);
  if (!dir) return fail("inspect credentials directory {}: {}", parent, dir.error());
  if (dir->isSymlink()) return fail("credentials parent must not be a symlink: {}", parent);
  if (!dir->isDir()) return fail("credentials parent is not a directory: {}", parent);
  // The mask keeps the group and other bits: 0750 leaves 050 and is refused, while 0700 and 0500
  // leave 0 and pass.
  if ((dir->mode & 077) != 0)
    return fail("credentials directory must have mode 0700 or stricter: {}", parent);
  return {};
}

}  // namespace vorlis::bootstrap
