#pragma once
// The shared AWS files: ~/.aws/config and ~/.aws/credentials (or the files named by
// AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE). Both are INI files read as the official SDKs
// read them: `#` and `;` start a comment at the start of a line or after white space, `[profile
// name]` names a profile in the config file (`[default]` too) while the credentials file uses
// `[name]`, `[sso-session name]` and `[services name]` are sections of their own, and an indented
// line after a key with an empty value is a nested property (`s3 =` then `  endpoint_url = ...`).
// A key set in the credentials file wins over the same key in the config file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/endpoints.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

// The keys of one section. A nested property is stored as "parent.child" ("s3.endpoint_url").
using IniSection = std::map<std::string, std::string, std::less<>>;

struct IniFile {
  // Section headers exactly as written between the brackets, trimmed ("profile dev", "default").
  std::map<std::string, IniSection, std::less<>> sections;
};

// Parses INI text. Lines that are neither a section header, a key nor a continuation are ignored,
// as the SDKs ignore them; so are keys before the first section.
IniFile parseIni(std::string_view text);

struct SharedConfig {
  std::map<std::string, IniSection, std::less<>> profiles;     // by profile name
  std::map<std::string, IniSection, std::less<>> ssoSessions;  // `[sso-session name]`
  std::map<std::string, IniSection, std::less<>> services;     // `[services name]`

  const IniSection* profile(std::string_view name) const;
};

// Builds the merged view of the two files' contents.
SharedConfig mergeSharedConfig(const IniFile& config, const IniFile& credentials);

// Where the shared files are: AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and
// ~/.aws/credentials with the home directory from HOME. A leading "~/" in a variable is expanded.
struct SharedFilePaths {
  std::filesystem::path config;
  std::filesystem::path credentials;
};
SharedFilePaths sharedFilePaths(const EnvLookup& env);
// The home directory from HOME ("" when unset).
std::filesystem::path homeDirectory(const EnvLookup& env);
// Expands a leading "~/" (or a lone "~") with the home directory.
std::filesystem::path expandHome(std::string_view path, const EnvLookup& env);

// Reads and merges both files; a missing file counts as empty, an unreadable one is an error.
Result<SharedConfig> loadSharedConfig(const EnvLookup& env);

// The profile selected by AWS_PROFILE, else "default".
std::string selectedProfileName(const EnvLookup& env);
// True when AWS_PROFILE names a profile explicitly.
bool profileExplicitlySelected(const EnvLookup& env);

// The value of `key` in a section, nullopt when absent or empty.
std::optional<std::string> sectionValue(const IniSection* section, std::string_view key);

}  // namespace vorlis::aws
