// Every resolution rule and its message, driven by environment variables alone.

#include <gtest/gtest.h>

#include "support/config_fixture.hpp"

namespace vorlis::config::testing {
namespace {

// Sets variables, loads the configuration, and compares either the error message or fields of the
// resolved record. Most rules are rows of one table, whose loop rebuilds the environment before
// each row; missing settings, the full set of defaults and the precedence of legacy names have
// tests of their own. A failed load gives one message, so rows that break two rules at once pin
// down the order in which the rules are applied.
class Rules : public ConfigTest {};

TEST_F(Rules, MissingRequiredSettingsAreListedRegionFirst) {
  EXPECT_EQ(
      outcome(loadInfrastructure()),
      "missing required environment variables: AWS_REGION (or region in .vorlis.yaml), VORLIS_DOMAIN (or "
      "domain in .vorlis.yaml)");
  // With one of the two supplied, the list shrinks to the other, so the message names just what is
  // still missing.
  env["VORLIS_DOMAIN"] = "example.com";
  EXPECT_EQ(outcome(loadInfrastructure()),
            "missing required environment variables: AWS_REGION (or region in .vorlis.yaml)");
  env.erase("VORLIS_DOMAIN");
  // Whitespace alone counts as missing, so the message equals the one for unset variables.
  env["AWS_REGION"] = " \t";
  env["VORLIS_DOMAIN"] = "   ";
  EXPECT_EQ(
      outcome(loadInfrastructure()),
      "missing required environment variables: AWS_REGION (or region in .vorlis.yaml), VORLIS_DOMAIN (or "
      "domain in .vorlis.yaml)");
}

TEST_F(Rules, DefaultsFillEverythingElse) {
  setRequired();
  const auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  // The whole record is compared at the end, so a field not assigned below must resolve to what a
  // fresh Config holds. A new setting with another default has to be added here.
  Config want;
  want.Domain = "example.com";
  // Nothing sets a canonical name, so it follows the domain.
  want.CanonicalDomain = "example.com";
  want.Region = "eu-west-1";
  // With neither a file nor a variable, the site is the working directory itself.
  want.SourceDir = root();
  want.IndexDocument = "index.html";
  want.PriceClass = "PriceClass_100";
  want.AssetCacheControl = "public,max-age=300";
  want.HTMLCacheControl = "no-cache";
  want.RoutingMode = "files";
  want.SecurityHeaders = true;
  want.AtomicDeploy = true;
  want.RetainReleases = 5;
  EXPECT_EQ(*cfg, want);
}

// Each case sets some variables on top of the required ones and expects a message, or "ok" and a
// check of the resolved record.
struct RuleCase {
  // Printed when a comparison fails, since the rows share the same assertions.
  std::string name;
  // Applied after the required variables, so a row can also replace one of those, as "domain set
  // empty" does.
  std::map<std::string, std::string, std::less<>> vars;
  // Compared with the whole result of outcome(), so a message must match in full, not just in
  // part.
  std::string want;
  // Rows that expect a message leave this out; the loop tests it before calling.
  std::function<void(const Config&)> check = nullptr;
};

TEST_F(Rules, EachRuleHasItsMessage) {
  // Shared by the domain and alias rows. A single label and an IP address are refused with texts
  // of their own.
  const std::string badLabel = "must be a valid DNS name without a scheme, port, wildcard, or path";
  const std::string bucketRule = "must be 3-63 lowercase letters, numbers, or hyphens";
  // Some rows fix an order: with both bucket and price class set to "x", the bucket is reported;
  // the index document comes before the error document, and atomic deploy before verify all files.
  // Zero retained releases gives the default of 5, while -1 is refused, and a number too large for
  // an integer is reported like text.
  const std::vector<RuleCase> cases = {
      {"domain normalised",
       {{"VORLIS_DOMAIN", " Example.COM. "}},
       "ok",
       [](const Config& c) {
         // " Example.COM. " is trimmed, lower-cased and loses its final dot.
         EXPECT_EQ(c.Domain, "example.com");
         // The default canonical name is taken from the normalised domain, not from the text as
         // given.
         EXPECT_EQ(c.CanonicalDomain, "example.com");
       }},
      {"domain single label",
       {{"VORLIS_DOMAIN", "localhost"}},
       "VORLIS_DOMAIN: must be a fully qualified domain such as example.com"},
      {"domain ipv4", {{"VORLIS_DOMAIN", "192.0.2.10"}}, "VORLIS_DOMAIN: must be a valid DNS name"},
      {"domain ipv6", {{"VORLIS_DOMAIN", "2001:db8::1"}}, "VORLIS_DOMAIN: must be a valid DNS name"},
      {"domain scheme", {{"VORLIS_DOMAIN", "https://example.com"}}, "VORLIS_DOMAIN: " + badLabel},
      {"domain port", {{"VORLIS_DOMAIN", "example.com:443"}}, "VORLIS_DOMAIN: " + badLabel},
      {"domain wildcard", {{"VORLIS_DOMAIN", "*.example.com"}}, "VORLIS_DOMAIN: " + badLabel},
      {"index path",
       {{"VORLIS_INDEX_DOCUMENT", "docs/index.html"}},
       "VORLIS_INDEX_DOCUMENT must be a file name, not a path"},
      {"index backslash",
       {{"VORLIS_INDEX_DOCUMENT", "docs\\index.html"}},
       "VORLIS_INDEX_DOCUMENT must be a file name, not a path"},
      {"error path",
       {{"VORLIS_ERROR_DOCUMENT", "/404.html"}},
       "VORLIS_ERROR_DOCUMENT must be a file name, not a path"},
      {"index and error both paths",
       {{"VORLIS_INDEX_DOCUMENT", "a/i.html"}, {"VORLIS_ERROR_DOCUMENT", "a/e.html"}},
       "VORLIS_INDEX_DOCUMENT must be a file name, not a path"},
      {"names trimmed",
       {{"VORLIS_INDEX_DOCUMENT", " home.html "}, {"VORLIS_ERROR_DOCUMENT", " e.html"}},
       "ok",
       [](const Config& c) {
         EXPECT_EQ(c.IndexDocument, "home.html");
         EXPECT_EQ(c.ErrorDocument, "e.html");
       }},
      {"bucket lower-cased",
       {{"VORLIS_BUCKET", "My-Site-Bucket"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.Bucket, "my-site-bucket"); }},
      {"bucket two characters", {{"VORLIS_BUCKET", "ab"}}, "VORLIS_BUCKET " + bucketRule},
      {"bucket underscore", {{"VORLIS_BUCKET", "my_bucket"}}, "VORLIS_BUCKET " + bucketRule},
      {"bucket dash at end", {{"VORLIS_BUCKET", "bucket-"}}, "VORLIS_BUCKET " + bucketRule},
      {"price class",
       {{"VORLIS_PRICE_CLASS", "PriceClass_All"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.PriceClass, "PriceClass_All"); }},
      {"price class case",
       {{"VORLIS_PRICE_CLASS", "priceclass_200"}},
       "VORLIS_PRICE_CLASS must be PriceClass_100, PriceClass_200, or PriceClass_All"},
      {"bucket before price class",
       {{"VORLIS_BUCKET", "x"}, {"VORLIS_PRICE_CLASS", "x"}},
       "VORLIS_BUCKET " + bucketRule},
      {"aliases deduplicated",
       {{"VORLIS_ALIASES", "WWW.example.com, www.example.com.,example.com,Example.com,,static.example.com,"}},
       "ok",
       [](const Config& c) {
         EXPECT_EQ(c.Aliases, (std::vector<std::string>{"www.example.com", "static.example.com"}));
       }},
      {"alias invalid",
       {{"VORLIS_ALIASES", "www.example.com, Bad_Alias.example.com"}},
       "VORLIS_ALIASES: \"bad_alias.example.com\": " + badLabel},
      {"alias single label",
       {{"VORLIS_ALIASES", "www"}},
       "VORLIS_ALIASES: \"www\": must be a fully qualified domain such as example.com"},
      {"canonical alias",
       {{"VORLIS_ALIASES", "www.example.com"}, {"VORLIS_CANONICAL_DOMAIN", "WWW.Example.com."}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.CanonicalDomain, "www.example.com"); }},
      {"canonical domain",
       {{"VORLIS_CANONICAL_DOMAIN", "example.com"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.CanonicalDomain, "example.com"); }},
      {"canonical foreign",
       {{"VORLIS_ALIASES", "www.example.com"}, {"VORLIS_CANONICAL_DOMAIN", "example.org"}},
       "VORLIS_CANONICAL_DOMAIN must equal VORLIS_DOMAIN or one of VORLIS_ALIASES"},
      {"routing lower-cased",
       {{"VORLIS_ROUTING", " SPA "}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.RoutingMode, "spa"); }},
      {"routing directory",
       {{"VORLIS_ROUTING", "directory"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.RoutingMode, "directory"); }},
      {"routing unknown", {{"VORLIS_ROUTING", "rewrite"}}, "VORLIS_ROUTING must be files, directory, or spa"},
      {"verify mode default", {}, "ok", [](const Config& c) { EXPECT_EQ(c.VerifyMode, "exact"); }},
      {"verify mode checksum",
       {{"VORLIS_VERIFY_MODE", "Checksum"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.VerifyMode, "checksum"); }},
      {"verify mode unknown",
       {{"VORLIS_VERIFY_MODE", "fast"}},
       "VORLIS_VERIFY_MODE must be exact or checksum"},
      {"booleans",
       {{"VORLIS_SECURITY_HEADERS", "F"},
        {"VORLIS_ATOMIC_DEPLOY", "0"},
        {"VORLIS_VERIFY_AFTER_DEPLOY", "TRUE"},
        {"VORLIS_VERIFY_ALL_FILES", " t "}},
       "ok",
       [](const Config& c) {
         // Accepted spellings are a fixed set, not any mix of case: F, 0, TRUE and t pass, while
         // the rows below refuse tRue. They also refuse yes, no and on, although the configuration
         // file takes yes and no.
         EXPECT_FALSE(c.SecurityHeaders);
         EXPECT_FALSE(c.AtomicDeploy);
         EXPECT_TRUE(c.VerifyAfterDeploy);
         EXPECT_TRUE(c.VerifyAllFiles);
       }},
      {"boolean yes", {{"VORLIS_SECURITY_HEADERS", "yes"}}, "VORLIS_SECURITY_HEADERS must be true or false"},
      {"boolean order",
       {{"VORLIS_VERIFY_ALL_FILES", "no"}, {"VORLIS_ATOMIC_DEPLOY", "tRue"}},
       "VORLIS_ATOMIC_DEPLOY must be true or false"},
      {"boolean after",
       {{"VORLIS_VERIFY_AFTER_DEPLOY", "2"}},
       "VORLIS_VERIFY_AFTER_DEPLOY must be true or false"},
      {"boolean all files",
       {{"VORLIS_VERIFY_ALL_FILES", "on"}},
       "VORLIS_VERIFY_ALL_FILES must be true or false"},
      {"retain zero",
       {{"VORLIS_RETAIN_RELEASES", "0"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.RetainReleases, 5); }},
      {"retain value",
       {{"VORLIS_RETAIN_RELEASES", " 12 "}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.RetainReleases, 12); }},
      {"retain negative", {{"VORLIS_RETAIN_RELEASES", "-1"}}, "VORLIS_RETAIN_RELEASES must be at least 1"},
      {"retain text", {{"VORLIS_RETAIN_RELEASES", "five"}}, "VORLIS_RETAIN_RELEASES must be an integer"},
      {"retain fraction", {{"VORLIS_RETAIN_RELEASES", "1.5"}}, "VORLIS_RETAIN_RELEASES must be an integer"},
      {"retain overflow",
       {{"VORLIS_RETAIN_RELEASES", "99999999999999999999"}},
       "VORLIS_RETAIN_RELEASES must be an integer"},
      {"exclude trimmed",
       {{"VORLIS_EXCLUDE", " *.map , ,drafts/ ,"}},
       "ok",
       [](const Config& c) {
         // Four parts, two of them blank, leave two patterns; the slash at the end of drafts/ is
         // kept.
         EXPECT_EQ(c.ExcludePatterns, (std::vector<std::string>{"*.map", "drafts/"}));
       }},
      {"exclude malformed",
       {{"VORLIS_EXCLUDE", "*.map,[abc"}},
       "VORLIS_EXCLUDE pattern \"[abc\" is invalid: syntax error in pattern"},
      {"exclude trailing escape",
       {{"VORLIS_EXCLUDE", "a\\"}},
       "VORLIS_EXCLUDE pattern \"a\\\\\" is invalid: syntax error in pattern"},
      {"cache control as given",
       {{"VORLIS_CACHE_CONTROL", " max-age=60 "}, {"VORLIS_HTML_CACHE_CONTROL", "no-store, whatever"}},
       "ok",
       [](const Config& c) {
         // Only the surrounding spaces go. The text is not checked against known directives, as
         // the next value shows.
         EXPECT_EQ(c.AssetCacheControl, "max-age=60");
         EXPECT_EQ(c.HTMLCacheControl, "no-store, whatever");
       }},
      {"log bucket lower-cased",
       {{"VORLIS_LOG_BUCKET", "Logs-Bucket"}, {"VORLIS_LOG_PREFIX", "//cdn/logs/"}},
       "ok",
       [](const Config& c) {
         EXPECT_EQ(c.LogBucket, "logs-bucket");
         // Both leading slashes are removed and the trailing one stays; a prefix made only of
         // slashes becomes empty.
         EXPECT_EQ(c.LogPrefix, "cdn/logs/");
       }},
      {"log prefix all slashes",
       {{"VORLIS_LOG_PREFIX", "///"}},
       "ok",
       [](const Config& c) { EXPECT_EQ(c.LogPrefix, ""); }},
      {"log bucket invalid", {{"VORLIS_LOG_BUCKET", "l_b"}}, "VORLIS_LOG_BUCKET " + bucketRule},
      {"domain set empty",
       {{"VORLIS_DOMAIN", ""}},
       "missing required environment variables: VORLIS_DOMAIN (or domain in .vorlis.yaml)"},
      {"legacy values",
       {{"PLOVIK_BUCKET", "legacy-bucket"}, {"PLOVIK_ROUTING", "spa"}},
       "ok",
       [](const Config& c) {
         // The legacy names are read here because the row sets no current variable for these two
         // settings.
         EXPECT_EQ(c.Bucket, "legacy-bucket");
         EXPECT_EQ(c.RoutingMode, "spa");
       }},
  };
  for (const RuleCase& c : cases) {
    // Without this, variables of earlier rows would remain and could fail or satisfy a later one.
    // The order matters: clear, then the required values, then the row's own on top.
    env.clear();
    setRequired();
    for (const auto& [name, value] : c.vars)
      env[name] = value;
    const auto got = loadInfrastructure();
    // Does not stop the test, so one wrong row still lets the remaining ones run.
    EXPECT_EQ(outcome(got), c.want) << c.name;
    // A row that expected "ok" but failed has already been reported above; testing `got` first
    // avoids reading a record that does not exist.
    if (got && c.check) c.check(*got);
  }
}

TEST_F(Rules, LegacyDomainIsUsedOnlyWhileTheCurrentOneIsUnset) {
  // The region is set by hand because setRequired() would also set VORLIS_DOMAIN, and the legacy
  // name would then never be used.
  env["AWS_REGION"] = "eu-west-1";
  env["PLOVIK_DOMAIN"] = "legacy.example.com";
  auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Domain, "legacy.example.com");

  // An empty value still counts as set, so the legacy domain is no longer consulted although it
  // holds a name. Being empty, it then gives way to the file.
  env["VORLIS_DOMAIN"] = "";
  write(".vorlis.yaml", "domain: file.example.com\n");
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Domain, "file.example.com");
}

TEST_F(Rules, RelativeSourceFromTheEnvironmentIsTakenAgainstTheWorkingDirectory) {
  setRequired();
  // The path is cleaned as well as joined: public/.. cancels out and the final slash is dropped,
  // giving site below root(). The test creates neither directory.
  env["VORLIS_SOURCE_DIR"] = "public/../site/";
  const auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->SourceDir, path("site"));
  // Empty tells the caller that no configuration file was used.
  EXPECT_EQ(cfg->ConfigFile, "");
}

}  // namespace
}  // namespace vorlis::config::testing
