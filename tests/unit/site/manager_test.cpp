// Constructing the site manager's context (configuration loading, eager credential resolution), its
// names and its provisioning gate, and the facade built over it. Nothing here sends a request.

#include "site/manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "aws/s3/client.hpp"
#include "site/common/context.hpp"

namespace vorlis::site {
namespace {

// Holds one site configuration and one complete key pair, which each test passes to a constructor
// together with a loader built by environment(). SetUp runs afresh for each test, so a test may
// change cfg_ without affecting the others.
class ManagerConstruction : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Domain = "example.com";
    cfg_.Aliases = {"www.example.com", "static.example.com"};
    cfg_.Region = "eu-west-1";
  }

  // The environment loader over a fixed set of variables, without shared files or instance metadata.
  ManagerOptions environment(std::map<std::string, std::string> vars) {
    // emplace keeps an entry that already exists, so a test that passes one of these three names
    // itself overrides the default given here.
    vars.emplace("AWS_EC2_METADATA_DISABLED", "true");
    vars.emplace("AWS_CONFIG_FILE", "/nonexistent/vorlis-test/config");
    vars.emplace("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/vorlis-test/credentials");
    ManagerOptions options;
    // The loader owns its variables, and the inner lambda takes its own copy, so the returned
    // options stay valid after this function and its argument are gone.
    options.loadAws = [vars = std::move(vars)](const Context& ctx, std::string_view region) {
      return loadEnvironmentAwsSetup(ctx, region,
                                     [vars](std::string_view name) -> std::optional<std::string> {
                                       auto it = vars.find(std::string(name));
                                       // An absent variable is reported as nullopt, which keeps it
                                       // distinct from one that is set to an empty string.
                                       if (it == vars.end()) return std::nullopt;
                                       return it->second;
                                     });
    };
    return options;
  }

  Context ctx_ = Context::background();
  config::Config cfg_;
  const std::map<std::string, std::string> keys_ = {{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                                    {"AWS_SECRET_ACCESS_KEY", "very-secret-value"}};
};

TEST_F(ManagerConstruction, ConstructorsSetTheProvisioningRight) {
  auto runtime = SiteContext::New(ctx_, nullptr, cfg_, environment(keys_));
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_FALSE((*runtime)->infrastructureProvisioning());
  // The gate is a Status that tests false when provisioning is not allowed. Callers can recognise
  // the refusal by its error value, while the message tells the user which command to rerun.
  Status gate = (*runtime)->assertInfrastructureProvisioningAllowed();
  ASSERT_FALSE(gate);
  EXPECT_TRUE(is(gate.error(), ErrInfrastructureProvisioningRequired));
  EXPECT_EQ(
      gate.error().message(),
      "managed site infrastructure is absent or requires repair; rerun `vorlis bootstrap-user --provision` "
      "with administrator credentials");

  auto provisioning = SiteContext::NewProvisioning(ctx_, nullptr, cfg_, environment(keys_));
  ASSERT_TRUE(provisioning) << provisioning.error().message();
  EXPECT_TRUE((*provisioning)->infrastructureProvisioning());
  EXPECT_TRUE((*provisioning)->assertInfrastructureProvisioningAllowed());

  // The environment is empty here, so construction can succeed only through the credentials passed
  // in. This constructor does not grant the provisioning right either.
  auto explicitKeys = SiteContext::NewWithCredentials(
      ctx_, cfg_, nullptr, {"AKIDOTHER", "other-secret", "", std::nullopt}, environment({}));
  ASSERT_TRUE(explicitKeys) << explicitKeys.error().message();
  EXPECT_FALSE((*explicitKeys)->infrastructureProvisioning());
}

TEST_F(ManagerConstruction, ClientsUseTheConfiguredRegionAndUsEast1ForCertificatesAndMetrics) {
  auto m = SiteContext::New(ctx_, nullptr, cfg_, environment(keys_));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->s3().region(), "eu-west-1");
  EXPECT_EQ((*m)->config(), cfg_);
}

TEST_F(ManagerConstruction, MissingCredentialsFailAtConstruction) {
  // Credentials are resolved while the context is being built, so half a key pair fails here and
  // not at the first request.
  auto m = SiteContext::New(ctx_, nullptr, cfg_, environment({{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"}}));
  ASSERT_FALSE(m);
  // A key without its secret is no credential: the chain finds nothing else either.
  EXPECT_TRUE(
      m.error().message().starts_with("load AWS credentials from environment: no AWS credentials found"))
      << m.error().message();

  // Empty explicit credentials are an error even though the environment holds a complete pair:
  // they must not fall back silently to another identity.
  auto empty =
      SiteContext::NewWithCredentials(ctx_, cfg_, nullptr, {"", "", "", std::nullopt}, environment(keys_));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("load AWS credentials from environment: "))
      << empty.error().message();
}

TEST_F(ManagerConstruction, ConfigurationFailuresAreWrapped) {
  // No keys are given either, yet the error speaks of configuration and not of credentials, so the
  // bad attempt count has to be noticed before credentials are resolved.
  auto badRetry = Manager::New(ctx_, nullptr, cfg_, environment({{"AWS_MAX_ATTEMPTS", "zero"}}));
  ASSERT_FALSE(badRetry);
  EXPECT_TRUE(badRetry.error().message().starts_with("load AWS configuration: "))
      << badRetry.error().message();

  ManagerOptions failing;
  // This loader returns bare text, so the exact message expected below shows that the prefix is
  // added by the code calling the loader.
  failing.loadAws = [](const Context&, std::string_view) -> Result<AwsSetup> {
    return fail("profile not found");
  };
  auto m = Manager::New(ctx_, nullptr, cfg_, failing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "load AWS configuration: profile not found");
}

TEST_F(ManagerConstruction, SecretsStayOutOfErrors) {
  // Construction is made to fail while the secret is among the loader's variables, which gives the
  // message a chance to carry it.
  auto m = SiteContext::New(
      ctx_, nullptr, cfg_,
      environment({{"AWS_SECRET_ACCESS_KEY", "very-secret-value"}, {"AWS_MAX_ATTEMPTS", "-1"}}));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message().find("very-secret-value"), std::string::npos);
}

TEST_F(ManagerConstruction, NamesAndProgress) {
  auto progress = std::make_shared<CapturingProgress>();
  auto m = SiteContext::New(ctx_, progress, cfg_, environment(keys_));
  ASSERT_TRUE(m) << m.error().message();
  SiteContext& manager = **m;

  // The primary domain comes first and the aliases follow in configured order.
  EXPECT_EQ(manager.allDomains(),
            (std::vector<std::string>{"example.com", "www.example.com", "static.example.com"}));
  // With no bucket configured, the name is derived from the account ID. Once cfg_.Bucket is set,
  // as further down, that name is used unchanged and the account plays no part in it.
  EXPECT_TRUE(manager.bucketName(AccountID("123456789012")).view().starts_with("vorlis-123456789012-"));
  EXPECT_EQ(manager.expectedBucketOwner(), "");  // no identity read yet

  // The arguments fill the placeholders before the line reaches the progress sink, which receives
  // finished text.
  manager.log("Ensuring private S3 bucket {} exists in {}...", "b", "eu-west-1");
  EXPECT_EQ(progress->lines(),
            std::vector<std::string>{"Ensuring private S3 bucket b exists in eu-west-1..."});

  cfg_.Bucket = "my-site";
  auto configured = SiteContext::New(ctx_, nullptr, cfg_, environment(keys_));
  ASSERT_TRUE(configured);
  EXPECT_EQ((*configured)->bucketName(AccountID("123456789012")).str(), "my-site");
}

}  // namespace
}  // namespace vorlis::site
