#pragma once
// The resolved configuration of one site, assembled from the optional YAML file, the VORLIS_*
// environment variables and built-in defaults, then normalised and validated. The environment wins
// over the file, the file over the defaults; every failure is one error whose text names the setting.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.hpp"
#include "core/error.hpp"

namespace vorlis::config {

struct Config {
  std::string Domain;                        // primary host name, normalised
  std::vector<std::string> Aliases;          // other host names, normalised, unique, never Domain
  std::string CanonicalDomain;               // Domain or one of Aliases
  std::string Region;                        // AWS region of the site bucket
  std::string SourceDir;                     // absolute path of the local site directory
  std::string Bucket;                        // empty: derived from the account
  std::string IndexDocument;                 // file name of the index document
  std::string ErrorDocument;                 // file name of the error document, or empty
  std::string PriceClass;                    // CloudFront price class
  std::string AssetCacheControl;             // Cache-Control of non-HTML files
  std::string HTMLCacheControl;              // Cache-Control of HTML-like files
  std::vector<std::string> ExcludePatterns;  // trimmed, no empty entries
  std::string RoutingMode;                   // "files", "directory" or "spa"
  bool SecurityHeaders = true;
  bool AtomicDeploy = true;
  std::int64_t RetainReleases = 5;  // at least 1
  bool VerifyAfterDeploy = false;
  bool VerifyAllFiles = false;
  // How a release is proven before it is activated: "exact" (every body downloaded and hashed) or
  // "checksum" (S3's stored SHA-256 checksums, a download only where an object has none).
  std::string VerifyMode = "exact";
  std::string LogBucket;   // pre-existing access-log bucket, or empty
  std::string LogPrefix;   // access-log object prefix, no leading "/"
  std::string ConfigFile;  // absolute path of the file read, or empty

  friend bool operator==(const Config&, const Config&) = default;
};

// Every host name of the site: the primary domain followed by the aliases in configured order.
std::vector<std::string> allDomains(const Config& cfg);

// Environment and file, then the local content checks of `ValidateContent`.
Result<Config> Load(const Environment& env = Environment::process());

// Environment and file without looking at the local content: for commands that manage AWS
// resources but read no local files.
Result<Config> LoadInfrastructure(const Environment& env = Environment::process());

// The named file alone, which must exist, with no environment values at all, then the content
// checks. Relative paths are taken against `workingDir` (the current directory when empty).
Result<Config> LoadFile(std::string_view path, std::string workingDir = {});

// The local content checks: the source directory exists, the index document (and the error
// document, "404.html" being picked up when present) is an uploadable top-level file, and a routing
// mode other than "files" leaves no file without an extension. Returns the record with
// ErrorDocument possibly filled in or cleared.
Result<Config> ValidateContent(Config cfg);

}  // namespace vorlis::config
