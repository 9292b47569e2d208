// The configuration file: discovery, strict YAML reading, and its place between the environment and
// the defaults.

#include <gtest/gtest.h>

#include "config/file_config.hpp"
#include "support/config_fixture.hpp"

namespace vorlis::config::testing {
namespace {

// Writes YAML files into the fixture's temporary directory, sets variables in its env map, and
// loads the configuration to see which value ends up in the record. Each load reads the files and
// variables as they stand at that moment, so a test can rewrite a file or change a variable and
// load again. The tests of strict and lenient reading skip discovery and the resolution rules by
// passing text straight to decodeFileConfig().
class ConfigFile : public ConfigTest {};

// The values differ from the defaults, such as 9 releases instead of 5 and `directory` instead of
// `files`, so a key that is not read shows up. Capitals, padding and an empty pattern check that
// file values are normalised too. Unlike the variables, the file may spell booleans as yes and no.
const char* const kFullFile = R"(# every key
domain: Example.com
aliases: [www.example.com, static.example.com]
canonical_domain: www.example.com
region: eu-central-1
source: public
bucket: Site-Bucket
index_document: home.html
error_document: missing.html
price_class: PriceClass_200
asset_cache_control: max-age=60
html_cache_control: no-store
exclude:
  - "*.map"
  - " drafts/ "
  - ""
routing: directory
security_headers: false
atomic_deploy: no
retain_releases: 9
verify_after_deploy: true
verify_all_files: yes
verify_mode: checksum
log_bucket: Logs-Bucket
log_prefix: /cdn/
)";

TEST_F(ConfigFile, EveryKeyFeedsItsField) {
  write(".vorlis.yaml", kFullFile);
  const auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Domain, "example.com");
  EXPECT_EQ(cfg->Aliases, (std::vector<std::string>{"www.example.com", "static.example.com"}));
  EXPECT_EQ(cfg->CanonicalDomain, "www.example.com");
  EXPECT_EQ(cfg->Region, "eu-central-1");
  EXPECT_EQ(cfg->SourceDir, path("public"));
  EXPECT_EQ(cfg->Bucket, "site-bucket");
  EXPECT_EQ(cfg->IndexDocument, "home.html");
  EXPECT_EQ(cfg->ErrorDocument, "missing.html");
  EXPECT_EQ(cfg->PriceClass, "PriceClass_200");
  EXPECT_EQ(cfg->AssetCacheControl, "max-age=60");
  EXPECT_EQ(cfg->HTMLCacheControl, "no-store");
  // Three items become two: " drafts/ " is trimmed and the empty one is dropped.
  EXPECT_EQ(cfg->ExcludePatterns, (std::vector<std::string>{"*.map", "drafts/"}));
  EXPECT_EQ(cfg->RoutingMode, "directory");
  EXPECT_FALSE(cfg->SecurityHeaders);
  EXPECT_FALSE(cfg->AtomicDeploy);
  EXPECT_EQ(cfg->RetainReleases, 9);
  EXPECT_TRUE(cfg->VerifyAfterDeploy);
  EXPECT_TRUE(cfg->VerifyAllFiles);
  EXPECT_EQ(cfg->VerifyMode, "checksum");
  EXPECT_EQ(cfg->LogBucket, "logs-bucket");
  // The leading slash is removed and the trailing one is kept.
  EXPECT_EQ(cfg->LogPrefix, "cdn/");
  EXPECT_EQ(cfg->ConfigFile, path(".vorlis.yaml"));
}

TEST_F(ConfigFile, EnvironmentWinsWhenNonEmptyAndFileWinsOverDefaults) {
  write(".vorlis.yaml", kFullFile);
  env["VORLIS_DOMAIN"] = "other.example.org";
  env["VORLIS_ALIASES"] = "www.other.example.org";
  env["VORLIS_CANONICAL_DOMAIN"] = " ";  // blank: the file's value stands
  env["VORLIS_BUCKET"] = "";
  env["VORLIS_SECURITY_HEADERS"] = "true";
  env["VORLIS_RETAIN_RELEASES"] = "";
  env["VORLIS_EXCLUDE"] = "*.tmp";
  env["VORLIS_SOURCE_DIR"] = "out";
  auto cfg = loadInfrastructure();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(outcome(cfg), "VORLIS_CANONICAL_DOMAIN must equal VORLIS_DOMAIN or one of VORLIS_ALIASES");

  env["VORLIS_CANONICAL_DOMAIN"] = "other.example.org";
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Domain, "other.example.org");
  EXPECT_EQ(cfg->Aliases, (std::vector<std::string>{"www.other.example.org"}));
  EXPECT_EQ(cfg->Bucket, "site-bucket");
  EXPECT_TRUE(cfg->SecurityHeaders);
  // No variable is set for this one, so the file's `no` still beats the default of true.
  EXPECT_FALSE(cfg->AtomicDeploy);
  EXPECT_EQ(cfg->RetainReleases, 9);
  // The variable's list replaces the file's list; the two are not joined.
  EXPECT_EQ(cfg->ExcludePatterns, (std::vector<std::string>{"*.tmp"}));
  EXPECT_EQ(cfg->SourceDir, path("out"));
}

TEST_F(ConfigFile, ExcludeVariableReplacesTheFileListUnlessBlank) {
  write(".vorlis.yaml", "exclude: ['*.map']\n");
  setRequired();
  // Spaces and tabs alone count as blank, so the file's list stays in force.
  env["VORLIS_EXCLUDE"] = " \t ";
  auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ExcludePatterns, (std::vector<std::string>{"*.map"}));

  env["VORLIS_EXCLUDE"] = " , ";  // not blank: replaces the list, and holds no pattern
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ExcludePatterns, std::vector<std::string>{});
}

TEST_F(ConfigFile, FileAliasesAreTreatedLikeTheCommaSeparatedVariable) {
  write(".vorlis.yaml",
        "aliases:\n  - WWW.example.com\n  - www.example.com.,static.example.com\n  - example.com\n");
  setRequired();
  const auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Aliases, (std::vector<std::string>{"www.example.com", "static.example.com"}));
}

TEST_F(ConfigFile, RelativeSourceIsTakenAgainstTheFilesDirectory) {
  write("conf/site.yaml", "source: ../public\n");
  setRequired();
  // The path in the variable is relative to the working directory, while `source` inside the file
  // is relative to conf, so ../public leads to public directly below root().
  env["VORLIS_CONFIG"] = "conf/site.yaml";
  auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->SourceDir, path("public"));
  EXPECT_EQ(cfg->ConfigFile, path("conf/site.yaml"));

  // Without a `source` key, the default is the directory of the file, not the working directory.
  write("conf/site.yaml", "domain: example.com\n");
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->SourceDir, path("conf"));

  write("conf/site.yaml", "source: " + path("abs") + "\n");
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->SourceDir, path("abs"));

  // The same text as in the first file now gives another result, because a source from the
  // environment is taken against the working directory even when a file in conf is in use.
  env["VORLIS_SOURCE_DIR"] = "../public";
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Cuts the last component off root() to get its parent; this needs an absolute root without a
  // trailing slash.
  EXPECT_EQ(cfg->SourceDir, root().substr(0, root().rfind('/')) + "/public");
}

TEST_F(ConfigFile, DiscoveryPrefersTheCurrentNameThenTheLegacyOne) {
  setRequired();
  write(".plovik.yaml", "bucket: legacy-bucket\n");
  auto cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Bucket, "legacy-bucket");
  EXPECT_EQ(cfg->ConfigFile, path(".plovik.yaml"));

  // The legacy file is still there, so this load has to choose between the two names.
  write(".vorlis.yaml", "bucket: current-bucket\n");
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Bucket, "current-bucket");
  EXPECT_EQ(cfg->ConfigFile, path(".vorlis.yaml"));

  // The name is trimmed before use, and it outranks both files that discovery would find.
  env["VORLIS_CONFIG"] = " other.yaml ";
  write("other.yaml", "bucket: named-bucket\n");
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Bucket, "named-bucket");
  EXPECT_EQ(cfg->ConfigFile, path("other.yaml"));

  // With the current variable gone, the legacy one names the file, and it still outranks the
  // .vorlis.yaml that is present.
  env.erase("VORLIS_CONFIG");
  env["PLOVIK_CONFIG"] = "other.yaml";
  cfg = loadInfrastructure();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Bucket, "named-bucket");
}

TEST_F(ConfigFile, AFileNamedByTheVariableIsRequired) {
  setRequired();
  // Having no file at all is fine when nothing names one, but a named file must exist. The message
  // shows the resolved absolute path, not the text of the variable.
  env["VORLIS_CONFIG"] = "absent.yaml";
  EXPECT_EQ(outcome(loadInfrastructure()),
            "open VORLIS_CONFIG: open " + path("absent.yaml") + ": no such file or directory");
}

TEST_F(ConfigFile, ADirectoryIsNotAConfigurationFile) {
  setRequired();
  // A directory with the default name is not skipped as if no file were there; it stops the load
  // with a decoding error.
  makeDir(".vorlis.yaml");
  const std::string got = outcome(loadInfrastructure());
  EXPECT_TRUE(got.starts_with("decode VORLIS_CONFIG: ")) << got;
  EXPECT_NE(got.find("is a directory"), std::string::npos) << got;
}

TEST_F(ConfigFile, StrictReadingRefusesWhatIsNotOneMappingOfKnownKeys) {
  struct Case {
    std::string text;
    std::string wantPrefix;
    // May be empty: searching for an empty string succeeds at position 0, so such a case rests on
    // its prefix alone.
    std::string wantPart;
  };
  const std::string decode = "decode VORLIS_CONFIG: ";
  // Keys are case-sensitive, and quoted "false" and '3' are strings, not a boolean or an integer.
  // Content after a second `---` has two outcomes: a well-formed document is refused as one too
  // many, while a broken one gets the "trailing" prefix.
  const std::vector<Case> cases = {
      {"", decode, "end of input"},
      {"# only a comment\n\n", decode, "end of input"},
      {"domain: example.com\nregion: eu-west-1\nsurprise: 1\n", decode, "line 3: unknown key \"surprise\""},
      {"Domain: example.com\n", decode, "unknown key \"Domain\""},
      {"domain: a.example.com\ndomain: b.example.com\n", decode, "line 2: key \"domain\" is repeated"},
      {"domain: example.com\n---\nregion: eu-west-1\n",
       "decode VORLIS_CONFIG: multiple YAML documents are not allowed", ""},
      {"domain: example.com\n---\n[unclosed\n", "decode trailing VORLIS_CONFIG content: ", "line"},
      {"domain: [example.com\n", decode, "line"},
      {"- domain\n", decode, "must be a mapping"},
      {"just text\n", decode, "must be a mapping"},
      {"domain: [a, b]\n", decode, "line 1: domain must be a string"},
      {"aliases: www.example.com\n", decode, "line 1: aliases must be a list of strings"},
      {"exclude: [[a]]\n", decode, "exclude must be a list of strings"},
      {"security_headers: \"false\"\n", decode, "security_headers must be true or false"},
      {"atomic_deploy: maybe\n", decode, "atomic_deploy must be true or false"},
      {"verify_all_files: 1\n", decode, "verify_all_files must be true or false"},
      {"retain_releases: five\n", decode, "retain_releases must be an integer"},
      {"retain_releases: 2.5\n", decode, "retain_releases must be an integer"},
      {"retain_releases: '3'\n", decode, "retain_releases must be an integer"},
  };
  for (const Case& c : cases) {
    const auto got = decodeFileConfig(c.text);
    // Stops the test if a text is accepted, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(got) << c.text;
    const std::string& message = got.error().message();
    EXPECT_TRUE(message.starts_with(c.wantPrefix)) << c.text << " -> " << message;
    EXPECT_NE(message.find(c.wantPart), std::string::npos) << c.text << " -> " << message;
  }
}

TEST_F(ConfigFile, LenientWhereYamlItselfIs) {
  // Nulls leave defaults in force, scalars of any kind are text, an explicit start marker is fine.
  const auto got = decodeFileConfig(
      "---\ndomain: 123.example.com\nbucket:\nsecurity_headers: ~\nretain_releases: +7\n"
      "region: !!str eu-west-1\naliases: [a.example.com, ~]\n...\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->domain, "123.example.com");
  EXPECT_EQ(got->bucket, "");
  // A null boolean stays distinct from false, so the default can still apply; a null string simply
  // becomes empty.
  EXPECT_EQ(got->securityHeaders, std::nullopt);
  EXPECT_EQ(got->retainReleases, 7);
  EXPECT_EQ(got->region, "eu-west-1");
  // A null item keeps its place in the list as an empty string; dropping empty items is not the
  // decoder's work.
  EXPECT_EQ(got->aliases, (std::vector<std::string>{"a.example.com", ""}));

  // The start marker makes this one empty document, which is accepted, whereas empty text or a
  // lone comment holds no document and is refused.
  const auto empty = decodeFileConfig("---\n");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->domain, "");
}

TEST_F(ConfigFile, ABadFileStopsLoadingEvenWhenTheEnvironmentHasEverything) {
  setRequired();
  // The domain is valid and the environment would supply it anyway; the unknown key alone must
  // stop the load.
  write(".vorlis.yaml", "domain: example.com\nunknown_setting: true\n");
  const std::string got = outcome(loadInfrastructure());
  EXPECT_TRUE(got.starts_with("decode VORLIS_CONFIG: ")) << got;
}

}  // namespace
}  // namespace vorlis::config::testing
