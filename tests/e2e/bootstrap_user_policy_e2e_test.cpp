// `vorlis bootstrap-user` on a runtime user that also carries a permissive inline policy under the
// other namespace's name (the earlier generation's `plovik-site-access`): the run must end with the
// site policy as the user's only permission, whether the two policies fit IAM's quota for a user's
// inline policies together or not, and the saved key must be refused by the emulator's IAM
// evaluation what only the permissive policy allowed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credentials/credentials.hpp"
#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "bootstrap/runtime_policy.hpp"
#include "support/bootstrap_user_fixture.hpp"
#include "support/runtime_user.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::EndsWith;

constexpr std::string_view kLegacyPolicy = "plovik-site-access";
constexpr std::string_view kSitePolicy = "vorlis-site-access";

// A policy that allows everything, padded with further grants to at least `size` characters.
std::string permissivePolicy(std::size_t size) {
  std::string statements = R"({"Effect":"Allow","Action":"*","Resource":"*"})";
  for (int i = 0; statements.size() + 40 < size; ++i) {
    statements +=
        fmt::format(R"(,{{"Effect":"Allow","Action":"s3:*","Resource":"arn:aws:s3:::other-{:04}/*"}})", i);
  }
  return R"({"Version":"2012-10-17","Statement":[)" + statements + "]}";
}

class BootstrapUserPolicyE2E : public BootstrapUserE2E {
 protected:
  // What the key may do beyond the site's work: list the user's own access keys in IAM, and create a
  // bucket. Each probe is ok, or the error's code.
  std::vector<std::string> probes(const RuntimeUserKey& key, const std::string& user) {
    site::AwsSetup setup = emulatorAdminSetup(*emulator_);
    setup.credentials = aws::staticCredentials({key.accessKeyId, key.secretAccessKey, "", std::nullopt});
    aws::iam::Client asKey(setup.clientDependencies());
    aws::s3::Client s3AsKey("us-east-1", setup.clientDependencies());
    const Context ctx = Context::background();
    const auto outcome = [](const auto& answer) {
      return answer ? std::string("ok") : aws::apiErrorCode(answer.error());
    };
    return {outcome(asKey.ListAccessKeys(ctx, {.UserName = user})),
            outcome(s3AsKey.CreateBucket(ctx, {.Bucket = fmt::format("probe-{}", ++probeCount_)}))};
  }

  int probeCount_ = 0;
};

TEST_F(BootstrapUserPolicyE2E, ALegacyNamedPermissivePolicyIsRemovedAndTheSavedKeyHoldsOnlyTheSitePolicy) {
  provisionSite();
  const std::string user = userName();
  const std::map<std::string, std::string> sitePolicies = inlinePolicies(user);
  ASSERT_EQ(sitePolicies.size(), 1u);
  const std::string sitePolicy = sitePolicies.at(std::string(kSitePolicy));

  struct Case {
    std::string name;
    std::string legacy;      // the permissive policy under the legacy name
    bool withoutSitePolicy;  // the user holds only the legacy one, as an earlier generation left it
    std::vector<std::string> options;
  };
  // Beside the site policy, a small permissive policy fits IAM's 2,048-character quota for all of a
  // user's inline policies; a large one that fills the quota alone leaves no room for the site policy.
  const std::string large = permissivePolicy(2048 - 64);
  ASSERT_GT(large.size() + sitePolicy.size(), 2048u);
  ASSERT_LE(large.size(), 2048u);
  const std::vector<Case> cases = {
      {"beside the site policy", permissivePolicy(0), false, {"--rotate"}},
      {"filling the quota alone", large, true, {"--deploy", "--rotate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Context ctx = Context::background();
    if (c.withoutSitePolicy) {
      ASSERT_TRUE(iam().DeleteUserPolicy(ctx, {.UserName = user, .PolicyName = std::string(kSitePolicy)}));
    }
    const Status seeded = iam().PutUserPolicy(
        ctx, {.UserName = user, .PolicyName = std::string(kLegacyPolicy), .PolicyDocument = c.legacy});
    ASSERT_TRUE(seeded) << seeded.error().message();
    // The permissive policy is in force for the key the operator holds.
    EXPECT_EQ(probes(keyInCredentialsFile(credentialsFile()), user), (std::vector<std::string>{"ok", "ok"}));

    const ProcessOutcome run = bootstrapUser(c.options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (c.options.front() == "--deploy") {
      EXPECT_THAT(run.out,
                  EndsWith("Dedicated IAM policy is restricted to the provisioned runtime resources.\n"));
    }
    const std::map<std::string, std::string> after = inlinePolicies(user);
    ASSERT_EQ(after.size(), 1u) << ::testing::PrintToString(after);
    EXPECT_EQ(after.begin()->first, kSitePolicy);
    const auto installed = bootstrap::canonicalPolicyDocument(after.begin()->second);
    const auto expected = bootstrap::canonicalPolicyDocument(sitePolicy);
    ASSERT_TRUE(installed && expected);
    EXPECT_EQ(*installed, *expected);
    EXPECT_EQ(otherPermissions(user), 0u);
    const RuntimeUserKey saved = keyInCredentialsFile(credentialsFile());
    EXPECT_EQ(accessKeys(user), std::set<std::string>{saved.accessKeyId});
    EXPECT_EQ(probes(saved, user), (std::vector<std::string>{"AccessDenied", "AccessDenied"}));
    const ProcessOutcome releases = sourced(credentialsFile(), {"releases"});
    EXPECT_EQ(releases.status, 0) << releases.err;
  }
}

TEST_F(BootstrapUserPolicyE2E, TheRestrictionIsReportedOnlyWhenAFreshReadingShowsTheSitePolicyAlone) {
  provisionSite();
  const std::string user = userName();
  struct Case {
    std::string name;
    nlohmann::json shape;  // what another administrator gives the user once the new file is saved
    std::string cause;     // the end of the error output
  };
  const std::vector<Case> cases = {
      {"an inline policy beside",
       {{"inline_policies", {{std::string(kLegacyPolicy), permissivePolicy(0)}}}},
       "inline policy \"plovik-site-access\" is present beside the site policy\n"},
      {"an attached policy",
       {{"attached_policies", {"arn:aws:iam::aws:policy/AdministratorAccess"}}},
       "is not an isolated vorlis user: user has 1 attached managed policy/policies\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old key's deletion is the last change of the run; the grant lands right after it.
    nlohmann::json shape = c.shape;
    shape["user_name"] = user;
    awsemu::Fault grant;
    grant.operation = "DeleteAccessKey";
    grant.kind = awsemu::FaultKind::kDelay;
    grant.afterHook = [this, shape] { control("iam/user-shape", shape); };
    emulator_->runtime().faults().add(std::move(grant));
    const ProcessOutcome run = bootstrapUser({"--deploy", "--rotate"});
    emulator_->runtime().faults().clear();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("Dedicated IAM policy is restricted")));
    EXPECT_THAT(run.err, ::testing::StartsWith(
                             "new credentials are saved and verified, but IAM policy verification failed: "));
    EXPECT_THAT(run.err, EndsWith(c.cause));
    // Nothing is undone once the file is saved: its key is the user's only one.
    EXPECT_EQ(accessKeys(user), std::set<std::string>{keyInCredentialsFile(credentialsFile()).accessKeyId});

    const Context ctx = Context::background();
    control("iam/user-shape", {{"user_name", user}, {"attached_policies", nlohmann::json::array()}});
    (void)iam().DeleteUserPolicy(ctx, {.UserName = user, .PolicyName = std::string(kLegacyPolicy)});
  }
}

}  // namespace
}  // namespace vorlis::e2e
