#pragma once
// The configuration file the wizard writes: its settings in a fixed key order, encoded as one YAML
// mapping, and its installation, which proves the new file loads (site content checks included)
// before one rename puts it in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::cli {

// The answers as they are written. Empty `aliases`, `bucket`, `errorDocument`, `exclude`,
// `logBucket` and `logPrefix` are left out of the document.
struct GeneratedConfig {
  std::string domain;
  std::vector<std::string> aliases;
  std::string canonicalDomain;
  std::string region;
  std::string source;  // as answered: relative paths resolve against the file's directory
  std::string bucket;
  std::string routing;
  bool securityHeaders = true;
  bool atomicDeploy = true;
  std::int64_t retainReleases = 5;
  bool verifyAfterDeploy = false;
  bool verifyAllFiles = false;
  std::string indexDocument;
  std::string errorDocument;
  std::string priceClass;
  std::vector<std::string> exclude;
  std::string logBucket;
  std::string logPrefix;
};

// The YAML document, keys in the order of the struct with the two fixed cache-control values after
// "price_class". A text that is not valid UTF-8 is refused, naming its key: YAML holds UTF-8 text, and
// the file must read back as exactly what was answered.
Result<std::string> encodeGeneratedConfig(const GeneratedConfig& generated);

// Writes `document` to a temporary file in the directory of `path` (mode 0644), flushes it, loads it
// with the strict loader and the content checks, and only then renames it onto `path`. Whatever
// fails, `path` is untouched and the temporary file is gone.
Status validateAndInstall(std::string_view path, std::string_view document);

}  // namespace vorlis::cli
