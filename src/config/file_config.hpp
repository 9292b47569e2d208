#pragma once
// The configuration file: its discovery (VORLIS_CONFIG, else .vorlis.yaml, else the legacy
// .plovik.yaml in the working directory) and its strict reading. The file holds exactly one YAML
// document, a mapping with only the keys below; an unknown or repeated key, a value of the wrong
// type, an empty file and a second document are all refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.hpp"
#include "core/error.hpp"

namespace vorlis::config {

// The file's settings as written. Absent text keys are empty; absent booleans are nullopt, so that
// "false" can be told from "not given".
struct fileConfig {
  std::string domain;
  std::vector<std::string> aliases;
  std::string canonicalDomain;
  std::string region;
  std::string source;
  std::string bucket;
  std::string indexDocument;
  std::string errorDocument;
  std::string priceClass;
  std::string assetCacheControl;
  std::string htmlCacheControl;
  std::vector<std::string> exclude;
  std::string routing;
  std::optional<bool> securityHeaders;
  std::optional<bool> atomicDeploy;
  std::int64_t retainReleases = 0;
  std::optional<bool> verifyAfterDeploy;
  std::optional<bool> verifyAllFiles;
  std::string verifyMode;
  std::string logBucket;
  std::string logPrefix;
};

struct LoadedFile {
  fileConfig values;
  // Absolute path of the file that was read; empty when no file was read.
  std::string path;
};

// Decodes the text of a configuration file. Errors read "decode VORLIS_CONFIG: ..." or "decode
// trailing VORLIS_CONFIG content: ...".
Result<fileConfig> decodeFileConfig(std::string_view text);

// Reads the file at `path` (relative to the working directory). A missing file is an error when
// `required`, and otherwise yields empty settings and an empty path.
Result<LoadedFile> readConfigFile(const Environment& env, std::string_view path, bool required);

// The file named by VORLIS_CONFIG (required), else the optional default file.
Result<LoadedFile> discoverConfigFile(const Environment& env);

}  // namespace vorlis::config
