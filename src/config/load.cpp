// Resolution and validation of the configuration record, in a fixed order: the first failing rule
// ends loading with its message and no partial record.

#include <algorithm>
#include <charconv>
#include <set>

#include "config/config.hpp"
#include "config/domain.hpp"
#include "config/file_config.hpp"
#include "core/flags.hpp"
#include "core/glob.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::config {
namespace {

// Turns environment variables and an optional configuration file into one checked Config record.
// Each public loader obtains a LoadedFile and passes it with the Environment to resolve, which
// reads the settings through Layers and hands the lists, the retention count and the source
// directory to helpers of their own. Order matters inside resolve: the normalized domain feeds the
// alias check, and both feed the canonical domain check. Load and LoadFile then pass the record to
// ValidateContent, while LoadInfrastructure returns it without that step.
constexpr std::string_view kDefaultIndexDocument = "index.html";
constexpr std::string_view kDefaultPriceClass = "PriceClass_100";
constexpr std::string_view kDefaultAssetCacheControl = "public,max-age=300";
constexpr std::string_view kDefaultHTMLCacheControl = "no-cache";
constexpr std::int64_t kDefaultRetainReleases = 5;

// One setting from the layers: the trimmed environment value when non-empty, else the trimmed file
// value when non-empty, else the default.
class Layers {
 public:
  // Holds references only, so the environment and the loaded file must outlive this object.
  Layers(const Environment& env, const LoadedFile& file) : env_(env), file_(file) {}

  // Returns the value untrimmed; callers trim it themselves or test the raw text.
  std::string env(std::string_view variable) const { return Getenv(env_.lookup, variable); }

  // A blank environment value counts as unset, so a variable cannot clear a setting that the file
  // provides.
  std::string text(std::string_view variable, std::string fileConfig::*member,
                   std::string_view fallback = {}) const {
    const std::string fromEnv = text::trimmed(env(variable));
    if (!fromEnv.empty()) return fromEnv;
    const std::string fromFile(text::trimSpace(file_.values.*member));
    if (!fromFile.empty()) return fromFile;
    return std::string(fallback);
  }

  // The file value is optional, so an explicit false there beats a default of true. An environment
  // value that does not parse is an error and never falls back to the file.
  Result<bool> boolean(std::string_view variable, std::optional<bool> fileConfig::*member,
                       bool fallback) const {
    const std::string fromEnv = text::trimmed(env(variable));
    if (!fromEnv.empty()) {
      const std::optional<bool> parsed = parseBoolean(fromEnv);
      if (!parsed) return fail("{} must be true or false", variable);
      return *parsed;
    }
    return (file_.values.*member).value_or(fallback);
  }

  const fileConfig& file() const { return file_.values; }
  const std::string& filePath() const { return file_.path; }

 private:
  const Environment& env_;
  const LoadedFile& file_;
};

// An empty name passes, which is what lets the error document stay unset.
bool isFileName(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos;
}

// With the variable unset, a relative source, including the default ".", is taken from the
// directory of the configuration file instead of the working directory. For example, "public" in
// /site/.vorlis.yaml becomes /site/public.
Result<std::string> resolveSourceDir(const Environment& env, const Layers& layers) {
  std::string source = layers.text("VORLIS_SOURCE_DIR", &fileConfig::source, ".");
  if (!paths::isAbs(source) && layers.env("VORLIS_SOURCE_DIR").empty() && !layers.filePath().empty()) {
    source = paths::join(paths::dir(layers.filePath()), source);
  }
  auto absolute = env.absolute(source);
  if (!absolute) return fail("resolve VORLIS_SOURCE_DIR: {}", absolute.error());
  return *absolute;
}

// Keeps the order of first appearance. The domain must already be normalized, because it is
// compared with normalized aliases.
Result<std::vector<std::string>> resolveAliases(const Layers& layers, const std::string& domain) {
  std::string text = text::trimmed(layers.env("VORLIS_ALIASES"));
  // Joining the file's list with commas sends both sources through the same splitting, normalizing
  // and validation below.
  if (text.empty()) text = fmt::format("{}", fmt::join(layers.file().aliases, ","));
  std::vector<std::string> aliases;
  // Seeding the set with the primary domain drops it from the aliases like any other duplicate:
  // with domain a.com, "b.com,,a.com,b.com" yields just b.com.
  std::set<std::string, std::less<>> seen = {domain};
  for (std::string_view piece : text::splitCommas(text)) {
    std::string alias = NormalizeDomain(piece);
    if (alias.empty() || seen.contains(alias)) continue;
    if (Status valid = ValidateDomain(alias); !valid) {
      return fail("VORLIS_ALIASES: {}", errorf("{}: {}", quote(alias), valid.error()));
    }
    // The insert copies the alias and must come before the move, which leaves the string
    // unspecified.
    seen.insert(alias);
    aliases.push_back(std::move(alias));
  }
  return aliases;
}

Result<std::int64_t> resolveRetainReleases(const Layers& layers) {
  std::int64_t value = layers.file().retainReleases;
  const std::string fromEnv = text::trimmed(layers.env("VORLIS_RETAIN_RELEASES"));
  if (!fromEnv.empty()) {
    std::string_view digits = fromEnv;
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check rejects trailing characters such as "5x". A number too large for 64 bits sets
    // ec and gets the same message.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return fail("VORLIS_RETAIN_RELEASES must be an integer");
    }
  }
  // Zero from either layer selects the default, so "0" gives 5 while "-1" fails below.
  if (value == 0) return kDefaultRetainReleases;
  if (value < 0) return fail("VORLIS_RETAIN_RELEASES must be at least 1");
  return value;
}

// A non-blank variable replaces the file's list instead of adding to it. A lone "," therefore
// yields no patterns at all, even when the file lists some.
Result<std::vector<std::string>> resolveExcludePatterns(const Layers& layers) {
  std::vector<std::string> raw;
  const std::string fromEnv = layers.env("VORLIS_EXCLUDE");
  if (!text::trimSpace(fromEnv).empty()) {
    for (std::string_view piece : text::splitCommas(fromEnv))
      raw.emplace_back(piece);
  } else {
    // File entries are taken whole, so a pattern containing a comma can be written there but not
    // in the variable.
    raw = layers.file().exclude;
  }
  std::vector<std::string> patterns;
  for (const std::string& entry : raw) {
    const std::string pattern(text::trimSpace(entry));
    if (pattern.empty()) continue;
    if (auto valid = validateGlob(pattern); !valid) {
      return fail("VORLIS_EXCLUDE pattern {} is invalid: {}", quote(pattern), valid.error());
    }
    patterns.push_back(pattern);
  }
  return patterns;
}

Result<Config> resolve(const Environment& env, const LoadedFile& file) {
  const Layers layers(env, file);
  Config cfg;

  const std::string region = layers.text("AWS_REGION", &fileConfig::region);
  const std::string domain = layers.text("VORLIS_DOMAIN", &fileConfig::domain);
  // Both required settings are checked before failing, so one message names everything that is
  // missing.
  std::vector<std::string> missing;
  if (region.empty()) missing.emplace_back("AWS_REGION (or region in .vorlis.yaml)");
  if (domain.empty()) missing.emplace_back("VORLIS_DOMAIN (or domain in .vorlis.yaml)");
  if (!missing.empty()) {
    return fail("missing required environment variables: {}", fmt::join(missing, ", "));
  }
  cfg.Region = region;

  cfg.Domain = NormalizeDomain(domain);
  if (Status valid = ValidateDomain(cfg.Domain); !valid) return fail("VORLIS_DOMAIN: {}", valid.error());

  // VORLIS_ASSIGN expands to several statements, so it cannot be the unbraced body of an if.
  VORLIS_ASSIGN(cfg.SourceDir, resolveSourceDir(env, layers));

  cfg.IndexDocument = layers.text("VORLIS_INDEX_DOCUMENT", &fileConfig::indexDocument, kDefaultIndexDocument);
  if (!isFileName(cfg.IndexDocument)) return fail("VORLIS_INDEX_DOCUMENT must be a file name, not a path");
  // There is no default here: an empty name means no error document is configured.
  cfg.ErrorDocument = layers.text("VORLIS_ERROR_DOCUMENT", &fileConfig::errorDocument);
  if (!isFileName(cfg.ErrorDocument)) return fail("VORLIS_ERROR_DOCUMENT must be a file name, not a path");

  // Lowercasing comes before validation, so a name typed in capitals is accepted. An empty name
  // skips the check and stays empty.
  cfg.Bucket = text::lowerAscii(layers.text("VORLIS_BUCKET", &fileConfig::bucket));
  if (!cfg.Bucket.empty() && !validBucketName(cfg.Bucket)) {
    return fail("VORLIS_BUCKET must be 3-63 lowercase letters, numbers, or hyphens");
  }

  // Compared with case intact, unlike the routing and verify modes, so "priceclass_100" is
  // rejected.
  cfg.PriceClass = layers.text("VORLIS_PRICE_CLASS", &fileConfig::priceClass, kDefaultPriceClass);
  if (cfg.PriceClass != "PriceClass_100" && cfg.PriceClass != "PriceClass_200" &&
      cfg.PriceClass != "PriceClass_All") {
    return fail("VORLIS_PRICE_CLASS must be PriceClass_100, PriceClass_200, or PriceClass_All");
  }

  VORLIS_ASSIGN(cfg.Aliases, resolveAliases(layers, cfg.Domain));

  cfg.CanonicalDomain = NormalizeDomain(layers.text("VORLIS_CANONICAL_DOMAIN", &fileConfig::canonicalDomain));
  if (cfg.CanonicalDomain.empty()) cfg.CanonicalDomain = cfg.Domain;
  // Needs cfg.Aliases already filled. An alias equal to the domain was dropped there, so the
  // domain is compared separately.
  if (cfg.CanonicalDomain != cfg.Domain &&
      std::find(cfg.Aliases.begin(), cfg.Aliases.end(), cfg.CanonicalDomain) == cfg.Aliases.end()) {
    return fail("VORLIS_CANONICAL_DOMAIN must equal VORLIS_DOMAIN or one of VORLIS_ALIASES");
  }

  cfg.RoutingMode = text::lowerAscii(layers.text("VORLIS_ROUTING", &fileConfig::routing, "files"));
  if (cfg.RoutingMode != "files" && cfg.RoutingMode != "directory" && cfg.RoutingMode != "spa") {
    return fail("VORLIS_ROUTING must be files, directory, or spa");
  }

  VORLIS_ASSIGN(cfg.SecurityHeaders,
                layers.boolean("VORLIS_SECURITY_HEADERS", &fileConfig::securityHeaders, true));
  VORLIS_ASSIGN(cfg.AtomicDeploy, layers.boolean("VORLIS_ATOMIC_DEPLOY", &fileConfig::atomicDeploy, true));
  VORLIS_ASSIGN(cfg.VerifyAfterDeploy,
                layers.boolean("VORLIS_VERIFY_AFTER_DEPLOY", &fileConfig::verifyAfterDeploy, false));
  VORLIS_ASSIGN(cfg.VerifyAllFiles,
                layers.boolean("VORLIS_VERIFY_ALL_FILES", &fileConfig::verifyAllFiles, false));
  cfg.VerifyMode = text::lowerAscii(layers.text("VORLIS_VERIFY_MODE", &fileConfig::verifyMode, "exact"));
  if (cfg.VerifyMode != "exact" && cfg.VerifyMode != "checksum") {
    return fail("VORLIS_VERIFY_MODE must be exact or checksum");
  }

  VORLIS_ASSIGN(cfg.RetainReleases, resolveRetainReleases(layers));
  VORLIS_ASSIGN(cfg.ExcludePatterns, resolveExcludePatterns(layers));

  cfg.AssetCacheControl =
      layers.text("VORLIS_CACHE_CONTROL", &fileConfig::assetCacheControl, kDefaultAssetCacheControl);
  cfg.HTMLCacheControl =
      layers.text("VORLIS_HTML_CACHE_CONTROL", &fileConfig::htmlCacheControl, kDefaultHTMLCacheControl);

  cfg.LogBucket = text::lowerAscii(layers.text("VORLIS_LOG_BUCKET", &fileConfig::logBucket));
  if (!cfg.LogBucket.empty() && !validBucketName(cfg.LogBucket)) {
    return fail("VORLIS_LOG_BUCKET must be 3-63 lowercase letters, numbers, or hyphens");
  }

  cfg.LogPrefix = layers.text("VORLIS_LOG_PREFIX", &fileConfig::logPrefix);
  // Strips leading slashes only: "//logs/" becomes "logs/". For an empty or all-slash prefix the
  // search returns npos, which is clamped to the length, leaving an empty string.
  cfg.LogPrefix.erase(0, std::min(cfg.LogPrefix.find_first_not_of('/'), cfg.LogPrefix.size()));

  cfg.ConfigFile = file.path;
  return cfg;
}

}  // namespace

Result<Config> LoadInfrastructure(const Environment& env) {
  VORLIS_ASSIGN(const LoadedFile file, discoverConfigFile(env));
  return resolve(env, file);
}

Result<Config> Load(const Environment& env) {
  VORLIS_ASSIGN(Config cfg, LoadInfrastructure(env));
  return ValidateContent(std::move(cfg));
}

// Reads the file at the given path instead of discovering one, and resolves it against an
// Environment built from workingDir rather than one supplied by the caller.
Result<Config> LoadFile(std::string_view path, std::string workingDir) {
  const Environment env = Environment::none(std::move(workingDir));
  VORLIS_ASSIGN(const LoadedFile file, readConfigFile(env, path, true));
  VORLIS_ASSIGN(Config cfg, resolve(env, file));
  return ValidateContent(std::move(cfg));
}

}  // namespace vorlis::config
