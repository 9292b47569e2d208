// The shared config and credentials files: INI parsing as the SDKs read it, the merge of the two
// files, the selected profile, the region and the endpoint overrides fed to the resolver.

#include "aws/credentials/files.hpp"

#include <gtest/gtest.h>

#include "aws/credentials/region.hpp"
#include "support/credentials_fixture.hpp"

namespace vorlis::aws {
namespace {

// Feeds literal text, or files under a scratch home directory, through the readers and then checks
// single values. Text passes through parseIni into named sections of keys and values,
// mergeSharedConfig joins a config and a credentials IniFile, and the later tests ask the merged
// SharedConfig for a profile, a region or endpoints. The path tests start at loadSharedConfig
// instead, with home.env standing in for the process environment. The last test carries the result
// one step further, into an EndpointResolver.
struct IniCase {
  std::string name;
  std::string text;
  std::string section;
  std::string key;
  // std::nullopt means that the key must be absent while its section must still exist, because the
  // loop asserts the section before it looks for the key.
  std::optional<std::string> want;
};

TEST(SharedFilesIni, ParsesAsTheSdksDo) {
  // Two rows differ only in what precedes the indented line. After "s3 =" with no value, the
  // indented endpoint_url becomes the flat key "s3.endpoint_url"; after "key = first", the
  // indented text joins the value with a line break. Likewise " ; note" is cut because a space
  // precedes the mark, while the # in "a#b" has none and stays.
  const std::vector<IniCase> cases = {
      {"plain key", "[default]\nregion = eu-west-1\n", "default", "region", "eu-west-1"},
      {"spaces around header and key", "[  profile dev  ]\n  \nregion=us-east-2  \n", "profile dev", "region",
       "us-east-2"},
      {"hash comment line", "[default]\n# region = x\nregion = a\n", "default", "region", "a"},
      {"semicolon comment line", "[default]\n; region = x\n", "default", "region", std::nullopt},
      {"inline comment after space", "[default]\nregion = a ; note\n", "default", "region", "a"},
      {"hash inside a value stays", "[default]\ncredential_process = cmd --tag=a#b\n", "default",
       "credential_process", "cmd --tag=a#b"},
      {"value with equals sign", "[default]\naws_secret_access_key = ab=cd==\n", "default",
       "aws_secret_access_key", "ab=cd=="},
      {"nested property", "[services s]\ns3 =\n  endpoint_url = http://127.0.0.1:1\n", "services s",
       "s3.endpoint_url", "http://127.0.0.1:1"},
      {"continuation of a value", "[default]\nkey = first\n  second\n", "default", "key", "first\nsecond"},
      {"key before any section is ignored", "region = x\n[default]\n", "default", "region", std::nullopt},
      {"later duplicate wins", "[default]\nregion = a\nregion = b\n", "default", "region", "b"},
      {"CRLF line ends", "[default]\r\nregion = a\r\n", "default", "region", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = parseIni(c.text);
    auto section = ini.sections.find(c.section);
    // Must be fatal, since the next statement dereferences the iterator. A failure here also ends
    // the test, so later rows do not run.
    ASSERT_NE(section, ini.sections.end());
    auto got = section->second.find(c.key);
    if (!c.want) {
      EXPECT_EQ(got, section->second.end());
    } else {
      ASSERT_NE(got, section->second.end());
      EXPECT_EQ(got->second, *c.want);
    }
  }
}

TEST(SharedFilesMerge, CredentialsFileWinsAndConfigNeedsTheProfilePrefix) {
  // The default profile appears under both spellings with different regions, and the bare [dev]
  // holds a region that would show up below if config sections without the "profile " prefix
  // counted as profiles.
  IniFile config = parseIni(
      "[default]\nregion = a\n[profile default]\nregion = b\n[profile dev]\nregion = c\n"
      "aws_access_key_id = FROMCONFIG\n[dev]\nregion = ignored\n[sso-session corp]\nsso_region = eu-west-1\n"
      "[services local]\nsts =\n  endpoint_url = http://127.0.0.1:9\n");
  // Sections here are bare profile names, so [dev] is the same profile as [profile dev] in the
  // config text.
  IniFile credentials = parseIni("[dev]\naws_access_key_id = FROMCREDS\n[other]\naws_access_key_id = X\n");
  SharedConfig merged = mergeSharedConfig(config, credentials);

  EXPECT_EQ(sectionValue(merged.profile("default"), "region"), "b");
  // Merging works key by key: dev keeps region "c" from the config although its access key comes
  // from the credentials text. Replacing whole profiles would lose the region.
  EXPECT_EQ(sectionValue(merged.profile("dev"), "region"), "c");
  EXPECT_EQ(sectionValue(merged.profile("dev"), "aws_access_key_id"), "FROMCREDS");
  EXPECT_EQ(sectionValue(merged.profile("other"), "aws_access_key_id"), "X");
  EXPECT_EQ(merged.ssoSessions.count("corp"), 1u);
  EXPECT_EQ(merged.services.count("local"), 1u);
  // Session and services sections go into maps of their own, under the name without its prefix,
  // and a name that is no profile yields a null pointer.
  EXPECT_EQ(merged.profile("sso-session corp"), nullptr);
}

TEST(SharedFilesPaths, VariablesOverrideTheHomeDirectory) {
  testing::CredentialsHome home;
  home.config("[profile a]\nregion = from-home\n");
  auto alt = home.write("elsewhere/cfg", "[profile a]\nregion = from-variable\n");
  auto creds = home.write("elsewhere/creds", "[a]\naws_access_key_id = K\n");

  auto loaded = loadSharedConfig(home.lookup());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(sectionValue(loaded->profile("a"), "region"), "from-home");

  // Both config files define profile a, so the region alone tells which one was read.
  home.env["AWS_CONFIG_FILE"] = alt.string();
  // The tilde has to expand to the fixture's home, where home.write put elsewhere/creds; otherwise
  // the key K is not found.
  home.env["AWS_SHARED_CREDENTIALS_FILE"] = "~/elsewhere/creds";
  loaded = loadSharedConfig(home.lookup());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(sectionValue(loaded->profile("a"), "region"), "from-variable");
  EXPECT_EQ(sectionValue(loaded->profile("a"), "aws_access_key_id"), "K");
  (void)creds;
}

TEST(SharedFilesPaths, MissingFilesAreEmpty) {
  testing::CredentialsHome home;
  auto loaded = loadSharedConfig(home.lookup());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->profiles.empty());
  EXPECT_EQ(selectedProfileName(home.lookup()), "default");
  home.env["AWS_PROFILE"] = "dev";
  EXPECT_EQ(selectedProfileName(home.lookup()), "dev");
}

TEST(SharedFilesPaths, AFileThatCannotBeLookedAtIsAnErrorNotAnEmptyFile) {
  testing::CredentialsHome home;
  // A symbolic link to itself cannot be resolved (ELOOP): neither missing nor readable.
  std::filesystem::create_directories(home.dir() / ".aws");
  std::filesystem::create_symlink(home.dir() / ".aws" / "config", home.dir() / ".aws" / "config");
  auto loaded = loadSharedConfig(home.lookup());
  // Taking this for a missing file would silently drop the user's profiles, so the load has to
  // fail and name the step that failed.
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("read the shared AWS config file"), std::string::npos)
      << loaded.error().message();
}

TEST(ProfileRegion, EnvironmentBeforeProfile) {
  SharedConfig config = mergeSharedConfig(parseIni("[profile dev]\nregion = eu-central-1\n"), {});
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> want;
  };
  // The rows fix the precedence: AWS_REGION beats AWS_DEFAULT_REGION, which beats the profile. In
  // the last row AWS_REGION is set but empty, which counts as unset, so the profile's eu-central-1
  // is used.
  const std::vector<Case> cases = {
      {{}, "eu-central-1"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}}, "us-west-1"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}, {"AWS_REGION", "ap-south-1"}}, "ap-south-1"},
      {{{"AWS_REGION", ""}}, "eu-central-1"},
  };
  for (const auto& c : cases) {
    // Keeps "unset" (std::nullopt) apart from "set to an empty string", a difference the last row
    // depends on.
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(resolveRegion(env, config, "dev"), c.want);
  }
  EnvLookup none = [](std::string_view) { return std::optional<std::string>(); };
  // The config has no default profile and no variable is set, so the answer is no region at all
  // rather than a built-in one.
  EXPECT_EQ(resolveRegion(none, config, "default"), std::nullopt);
}

TEST(ProfileEndpoints, ServicesSectionFeedsTheResolver) {
  // "services = local" is what links the dev profile to [services local]. The upper-case "S3" and
  // "TRUE" check that service names are folded to lower case and that the flag is read without
  // regard to case.
  SharedConfig config = mergeSharedConfig(
      parseIni(
          "[profile dev]\nendpoint_url = http://127.0.0.1:4000\nservices = local\n"
          "[services local]\nsts =\n  endpoint_url = http://127.0.0.1:5000\n"
          "S3 =\n  endpoint_url = http://127.0.0.1:6000\n"
          "[profile quiet]\nendpoint_url = http://127.0.0.1:4000\nignore_configured_endpoint_urls = TRUE\n"),
      {});
  ConfigEndpoints dev = configEndpoints(config, "dev");
  EXPECT_EQ(dev.endpointUrl, "http://127.0.0.1:4000");
  EXPECT_EQ(dev.services.at("sts"), "http://127.0.0.1:5000");
  EXPECT_EQ(dev.services.at("s3"), "http://127.0.0.1:6000");
  EXPECT_FALSE(dev.ignoreConfiguredEndpointUrls);
  EXPECT_TRUE(configEndpoints(config, "quiet").ignoreConfiguredEndpointUrls);

  EnvLookup none = [](std::string_view) { return std::optional<std::string>(); };
  // With no environment variables, the addresses can only come from the profile.
  EndpointResolver resolver(none, dev);
  auto sts = resolver.resolve(Service::kSts, "eu-west-1");
  ASSERT_TRUE(sts) << sts.error().message();
  EXPECT_EQ(sts->baseUrl(), "http://127.0.0.1:5000");
  // The services section has no entry for ACM, so the profile's general endpoint_url on port 4000
  // applies, while STS above got its own on port 5000.
  auto acm = resolver.resolve(Service::kAcm, "us-east-1");
  ASSERT_TRUE(acm) << acm.error().message();
  EXPECT_EQ(acm->baseUrl(), "http://127.0.0.1:4000");
}

}  // namespace
}  // namespace vorlis::aws
