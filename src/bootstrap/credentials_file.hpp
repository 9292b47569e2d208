#pragma once
// The credentials files handed to the operator: small POSIX shell scripts that set environment
// variables when sourced. The runtime file holds the runtime user's long-lived key together with the
// site's resolved configuration, so that sourcing it alone makes every content command work against
// the same site; the provisioning file holds the administrator credentials pasted at `vorlis login`.
//
// Every value is single-quoted, so a value holding quotes, `$`, backticks or line feeds reads back
// exactly and runs nothing. A file is replaced atomically (temporary file in the same directory,
// flushed, renamed over the target, directory flushed) with mode 0600, inside a directory that only
// its owner may enter.

#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"

namespace vorlis::bootstrap {

// Administrator credentials pasted at the login prompt; the session token may be empty.
struct ProvisioningCredentials {
  std::string AccessKeyID{};
  std::string SecretAccessKey{};  // secret: never print it
  std::string SessionToken{};     // secret: never print it
};

// The payload of a save that failed after the new file was renamed into place: `Committed` tells
// the caller that the new credentials are already visible at the path although their durability
// was not proven. The error's text is the underlying error's text.
struct CredentialsSaveError {
  bool Committed = false;
};

// True when the error is, or wraps, a CredentialsSaveError whose Committed is set.
bool CredentialsFileCommitted(const Error& err);

// `value` in single quotes, each single quote inside replaced by '"'"', so that a POSIX shell takes
// it literally.
std::string shellQuote(std::string_view value);

// The default runtime credentials file: <user config dir>/vorlis/<domain>-<digest>.env, the digest
// telling apart the same domain served from two source directories or configuration files. The
// name never exceeds 255 bytes. `env` answers HOME and XDG_CONFIG_HOME.
Result<std::string> DefaultCredentialsPath(const config::Config& cfg,
                                           const fs::EnvLookup& env = fs::EnvLookup());
// The default provisioning credentials file: the runtime file's name with "-bootstrap.env" in place
// of ".env", in the same directory.
Result<std::string> DefaultProvisioningCredentialsPath(const config::Config& cfg,
                                                       const fs::EnvLookup& env = fs::EnvLookup());

// Refuses a blank path, a directory, an existing file unless `rotate`, and a parent directory that
// is a symbolic link, not a directory, or open to group or others. Run before any key is created
// and again inside the save.
Status CheckCredentialsPath(std::string_view path, bool rotate);

// Tells whether a configuration variable is set (non-blank) in the environment: the command passes
// the configuration's own environment lookup (config::Getenv).
using ConfigVariableLookup = std::function<std::string(std::string_view name)>;

// The runtime credentials file. With a configuration file, only the variables the environment sets
// are exported (the rest are unset and left to the file); without one, all of them. Without a
// lookup every variable counts as unset.
std::string RenderCredentialsFileWithLookup(std::string_view bucket, std::string_view userName,
                                            std::string_view accessKeyID, std::string_view secretAccessKey,
                                            const ConfigVariableLookup& lookup, const config::Config& cfg);

// The provisioning credentials file of `vorlis login`.
std::string RenderProvisioningCredentialsFile(std::string_view accessKeyID, std::string_view secretAccessKey,
                                              std::string_view sessionToken, std::string_view account,
                                              std::string_view identityARN, std::string_view partition);

// Writes `text` to `path` atomically with mode 0600, replacing an existing file only when `rotate`.
// A failure before the rename leaves the target untouched and no temporary file behind; a failure
// after it carries a CredentialsSaveError with Committed set.
Status SaveCredentialsFile(std::string_view path, std::string_view text, bool rotate);

}  // namespace vorlis::bootstrap
