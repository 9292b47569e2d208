// The manager's default AWS setup, as an operator configures it: the standard credential chain and
// endpoint overrides from the environment and the shared files, and extra trust roots from
// AWS_CA_BUNDLE, reaching the emulator over HTTPS.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;

// Each test writes shared files into a temporary home, describes the environment as a map and
// builds a manager over it. The account STS reports then shows which credentials were used.
class DefaultAwsSetupTest : public testing::SiteEmulatorTest {
 protected:
  void SetUp() override {
    SiteEmulatorTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-aws-setup-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the path is
    // usable only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed. home_ may then be empty, which removes nothing, and
    // the error code keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // The variables of a machine with the given shared files and nothing else configured.
  std::map<std::string, std::string> environment(const std::string& config, const std::string& credentials) {
    write(".aws/config", config);
    write(".aws/credentials", credentials);
    // Disabling instance metadata keeps the credential chain from finding a role on the machine
    // that runs the tests.
    return {{"HOME", home_.string()},
            {"AWS_EC2_METADATA_DISABLED", "true"},
            {"AWS_CA_BUNDLE", site().emulator().caFile().string()}};
  }

  // A manager built exactly as `New` builds it by default, over `vars` instead of the process
  // environment.
  Result<std::unique_ptr<SiteFeatures>> managerOver(std::map<std::string, std::string> vars) {
    ManagerOptions options;
    options.clock = clock();
    options.loadAws = [vars = std::move(vars)](const Context& c, std::string_view region) {
      // The lookup gets its own copy of the variables, so it does not depend on the loader's
      // lifetime. A name missing from the map reads as unset and never falls back to the process
      // environment.
      return loadEnvironmentAwsSetup(c, region, [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
      });
    };
    return testing::featuresOf(SiteContext::New(ctx(), nullptr, config(), options));
  }

  // Gives only the key lines; the caller puts the section header in front.
  static std::string keys(Caller caller) {
    aws::Credentials c = testing::credentialsOf(caller);
    return "aws_access_key_id = " + c.accessKeyId + "\naws_secret_access_key = " + c.secretAccessKey + "\n";
  }

  std::string endpoint() { return site().emulator().httpsEndpoint(); }

 private:
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((home_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // manager reads it.
    std::ofstream(home_ / relative) << text;
  }

  std::filesystem::path home_;
};

TEST_F(DefaultAwsSetupTest, CredentialsAndEndpointsComeFromTheChainAndTheSharedFiles) {
  // Nothing is expected to listen here, so a case that picks this endpoint over the right one
  // fails at the identity call.
  const std::string closed = "https://127.0.0.1:1";
  struct Case {
    std::string name;
    std::string config;
    std::string credentials;
    std::map<std::string, std::string> extra;
    Caller expected;
  };
  // Each case sets a losing source against a winning one where precedence matters. In the second,
  // the file holds kOtherAdmin's keys and the environment kAdmin's, so kAdmin's account proves
  // that the environment won.
  const std::vector<Case> cases = {
      {"profile keys and the profile's endpoint_url",
       "[profile site]\nendpoint_url = " + endpoint() + "\n",
       "[site]\n" + keys(Caller::kOtherAdmin),
       {{"AWS_PROFILE", "site"}},
       Caller::kOtherAdmin},
      {"environment keys before the default profile",
       "[default]\nendpoint_url = " + endpoint() + "\n",
       "[default]\n" + keys(Caller::kOtherAdmin),
       {{"AWS_ACCESS_KEY_ID", testing::credentialsOf(Caller::kAdmin).accessKeyId},
        {"AWS_SECRET_ACCESS_KEY", testing::credentialsOf(Caller::kAdmin).secretAccessKey}},
       Caller::kAdmin},
      {"the services section before the profile's endpoint_url",
       "[default]\nendpoint_url = " + closed +
           "\nservices = emu\n[services emu]\nsts =\n  endpoint_url = " + endpoint() + "\n",
       "[default]\n" + keys(Caller::kAdmin),
       {},
       Caller::kAdmin},
      {"AWS_ENDPOINT_URL_STS before the shared files",
       "[default]\nendpoint_url = " + closed + "\n",
       "[default]\n" + keys(Caller::kAdmin),
       {{"AWS_ENDPOINT_URL_STS", endpoint()}},
       Caller::kAdmin},
  };
  for (const auto& c : cases) {
    auto vars = environment(c.config, c.credentials);
    // insert keeps existing entries, so the extras can add variables but not replace those set by
    // environment().
    vars.insert(c.extra.begin(), c.extra.end());
    auto m = managerOver(vars);
    ASSERT_TRUE(m) << c.name << ": " << m.error().message();
    auto id = (*m)->site.accountIdentity(ctx());
    ASSERT_TRUE(id) << c.name << ": " << id.error().message();
    EXPECT_EQ(id->accountID, testing::accountOf(c.expected)) << c.name;
  }
}

TEST_F(DefaultAwsSetupTest, TheEmulatorIsTrustedOnlyThroughTheCaBundle) {
  auto vars =
      environment("[default]\nendpoint_url = " + endpoint() + "\n", "[default]\n" + keys(Caller::kAdmin));
  // The keys and the endpoint stay valid, so trust is the only thing that can fail.
  vars.erase("AWS_CA_BUNDLE");
  auto m = managerOver(vars);
  // Construction succeeds because the endpoint is first contacted by the identity call.
  ASSERT_TRUE(m) << m.error().message();
  auto id = (*m)->site.accountIdentity(ctx());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("read AWS account identity: ")) << id.error().message();
  // The TLS handshake fails before a request is sent, so the emulator counts none.
  EXPECT_EQ(requests("GetCallerIdentity"), 0u);
}

TEST_F(DefaultAwsSetupTest, NoCredentialSourceFailsAtConstruction) {
  // The credentials file is empty, no key variables are set and metadata is disabled, so the chain
  // runs out of sources.
  auto m = managerOver(environment("[default]\nendpoint_url = " + endpoint() + "\n", ""));
  ASSERT_FALSE(m);
  EXPECT_TRUE(
      m.error().message().starts_with("load AWS credentials from environment: no AWS credentials found"))
      << m.error().message();

  auto missingProfile = managerOver([&] {
    // The default profile has valid keys, which shows that a missing named profile is an error and
    // not a reason to fall back.
    auto vars = environment("", "[default]\n" + keys(Caller::kAdmin));
    vars["AWS_PROFILE"] = "nowhere";
    return vars;
  }());
  ASSERT_FALSE(missingProfile);
  EXPECT_TRUE(missingProfile.error().message().starts_with("load AWS credentials from environment: "))
      << missingProfile.error().message();
  EXPECT_EQ(requests("GetCallerIdentity"), 0u);
}

}  // namespace
}  // namespace vorlis::site
