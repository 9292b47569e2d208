// A CI job's path through the vorlis binary: no stored key at all, only AWS_ROLE_ARN and
// AWS_WEB_IDENTITY_TOKEN_FILE, the job's OpenID Connect token exchanged at the emulator's STS for a
// session of the deploy role. Once the administrator has provisioned the site, the job deploys and
// uploads with that session alone; a token STS refuses fails the command with STS's reason and
// without the token in any output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "build_tree.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace stdfs = std::filesystem;

constexpr std::string_view kIssuer = "https://token.ci.example";
const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

class WebIdentityE2E : public SiteE2E {
 protected:
  void SetUp() override {
    SiteE2E::SetUp();
    startEmulator();
    control("sts/oidc-provider", {{"url", kIssuer}, {"client_ids", {"sts.amazonaws.com"}}});
    roleArn_ = control("sts/web-identity-role", {{"role_name", "site-deploy"},
                                                 {"provider", kIssuer},
                                                 {"subject", "repo:example/site:ref:refs/heads/main"}})
                   .value("role_arn", "");
    ASSERT_FALSE(roleArn_.empty());
  }

  // The CI job's token, written where the job's runner writes it.
  void issueToken(std::string_view audience = "sts.amazonaws.com") {
    token_ = control("sts/web-identity-token", {{"issuer", kIssuer},
                                                {"audience", audience},
                                                {"subject", "repo:example/site:ref:refs/heads/main"},
                                                {"expires_in", 3600}})
                 .value("token", "");
    ASSERT_FALSE(token_.empty());
    std::ofstream(root_ / "oidc-token", std::ios::trunc) << token_;
  }

  // The site's environment with the web identity as the only credentials.
  ProcessOutcome vorlisAsRole(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (const std::string& entry : environmentWith(adminKey(), {})) {
      if (!entry.starts_with("AWS_ACCESS_KEY_ID=") && !entry.starts_with("AWS_SECRET_ACCESS_KEY="))
        env.push_back(entry);
    }
    env.push_back("AWS_ROLE_ARN=" + roleArn_);
    env.push_back("AWS_WEB_IDENTITY_TOKEN_FILE=" + (root_ / "oidc-token").string());
    env.push_back("AWS_ROLE_SESSION_NAME=ci-deploy");
    return runProcess(kVorlis, args, env, root_);
  }

  std::string roleArn_;
  std::string token_;
};

TEST_F(WebIdentityE2E, ACiJobDeploysAndUploadsWithItsTokenAlone) {
  provisionSite();
  issueToken();
  write("index.html", "<!doctype html><h1>deployed from CI</h1>\n");
  resetCounters();
  const ProcessOutcome deployed = vorlisAsRole({"deploy"});
  ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
  EXPECT_THAT(deployed.out, HasSubstr("Deployment configured successfully."));
  EXPECT_EQ(requests("AssumeRoleWithWebIdentity"), 1u) << "one exchange per run, cached for its requests";
  EXPECT_EQ(fetch("/"), (std::pair<int, std::string>{200, "<!doctype html><h1>deployed from CI</h1>\n"}));

  write("index.html", "<!doctype html><h1>uploaded from CI</h1>\n");
  const ProcessOutcome uploaded = vorlisAsRole({"upload"});
  ASSERT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
  EXPECT_EQ(requests("AssumeRoleWithWebIdentity"), 2u);
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>uploaded from CI</h1>\n");

  for (const ProcessOutcome* run : {&deployed, &uploaded}) {
    EXPECT_THAT(run->out + run->err, Not(HasSubstr(token_))) << "the token never reaches output";
  }
}

TEST_F(WebIdentityE2E, ATokenStsRefusesFailsTheCommandWithStsReason) {
  issueToken("api://another-audience");
  const ProcessOutcome refused = vorlisAsRole({"releases"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("InvalidIdentityToken"));
  EXPECT_THAT(refused.err, HasSubstr(roleArn_)) << "the message names the role it tried";
  EXPECT_THAT(refused.err, Not(HasSubstr(token_)));
  EXPECT_EQ(requests("ListObjectsV2") + requests("GetObject") + requests("HeadBucket"), 0u)
      << "nothing is asked of S3 without credentials";
}

}  // namespace
}  // namespace vorlis::e2e
