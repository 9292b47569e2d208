// bootstrap-user --provision and --finalize through the binary: the administrator's reprovisioning
// puts back into service the release a retained-bucket destroy kept (not the local files) and points
// the runtime user's policy at the new distribution; a configuration that preparing the content would
// change stops it before any change; --finalize rewrites the policy and nothing else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bootstrap_user_fixture.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Requests that change something other than the runtime user's policy. Tagging is left out: the
// site's CloudFront resources are tagged as part of installing the policy that refers to them.
constexpr const char* kSiteMutations[] = {
    "PutObject",          "DeleteObject",       "CopyObject",      "PutBucketPolicy", "CreateDistribution",
    "UpdateDistribution", "CreateInvalidation", "CreateFunction",  "UpdateFunction",  "PublishFunction",
    "RequestCertificate", "CreateAccessKey",    "DeleteAccessKey", "CreateUser"};

TEST_F(BootstrapUserE2E, ProvisionRecoversTheRetainedReleaseAndRefinalizesTheUser) {
  provisionSite();
  const std::string user = userName();
  const std::string keys = *accessKeys(user).begin();
  const std::string before = fileText(credentialsFile());
  const std::pair<int, std::string> page = fetch("/");
  ASSERT_EQ(page.first, 200);
  const std::string oldDistribution = distributionID_;

  const ProcessOutcome destroyed = vorlis({"destroy", "--retain-bucket", "--yes"});
  ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
  write("index.html", "<!doctype html><h1>changed after the destroy</h1>\n");

  const ProcessOutcome pending = bootstrapUser({"--provision"});
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  EXPECT_THAT(pending.out,
              StartsWith("Reprovisioning site infrastructure with the administrator identity...\n"));
  EXPECT_THAT(pending.out, EndsWith("run `vorlis bootstrap-user --provision` again.\n"));
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome done = bootstrapUser({"--provision"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_THAT(done.out, HasSubstr("\nRetained site recovery configured successfully.\n"));
  EXPECT_THAT(done.out, Not(HasSubstr("vorlis verify --wait")));
  const auto at = done.out.find("CloudFront ID:         ");
  ASSERT_NE(at, std::string::npos) << done.out;
  distributionID_ = done.out.substr(at + 23, done.out.find('\n', at) - at - 23);
  EXPECT_NE(distributionID_, oldDistribution);
  EXPECT_THAT(done.out, EndsWith("Site reprovisioned and dedicated IAM policy refinalized for CloudFront "
                                 "distribution " +
                                 distributionID_ + ".\n"));
  EXPECT_EQ(fetch("/"), page) << "the kept release, not the local files";

  // The runtime user's policy names the new distribution; its key and file are untouched.
  const auto policies = inlinePolicies(user);
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_THAT(policies.begin()->second, HasSubstr("distribution/" + distributionID_));
  EXPECT_THAT(policies.begin()->second, Not(HasSubstr(oldDistribution)));
  EXPECT_EQ(accessKeys(user), std::set<std::string>{keys});
  EXPECT_EQ(fileText(credentialsFile()), before);
  const ProcessOutcome upload = sourced(credentialsFile(), {"upload"});
  ASSERT_EQ(upload.status, 0) << upload.out << upload.err;
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>changed after the destroy</h1>\n");
}

TEST_F(BootstrapUserE2E, ProvisionStopsBeforeAnyChangeWhenPreparingTheContentWouldChangeTheConfiguration) {
  provisionSite();
  resetCounters();
  const ProcessOutcome stopped = bootstrapUser({"--provision"}, {"VORLIS_ERROR_DOCUMENT=gone.html"});
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_THAT(stopped.err, StartsWith("configuration error: ")) << stopped.err;
  EXPECT_THAT(stopped.err, HasSubstr("gone.html")) << stopped.err;
  for (const char* operation : kSiteMutations)
    EXPECT_EQ(requests(operation), 0u) << operation;
  EXPECT_EQ(requests("PutUserPolicy"), 0u);
  EXPECT_EQ(requests("TagResource"), 0u);
}

TEST_F(BootstrapUserE2E, FinalizeRewritesOnlyThePolicy) {
  provisionSite();
  const std::string user = userName();
  const auto policies = inlinePolicies(user);
  ASSERT_EQ(policies.size(), 1u);
  const std::set<std::string> keys = accessKeys(user);
  const std::string before = fileText(credentialsFile());
  // Narrowed behind the tool's back: the policy without its last statement.
  nlohmann::json narrowed = nlohmann::json::parse(policies.begin()->second);
  narrowed["Statement"].erase(narrowed["Statement"].size() - 1);
  ASSERT_TRUE(iam().PutUserPolicy(
      Context::background(),
      {.UserName = user, .PolicyName = policies.begin()->first, .PolicyDocument = narrowed.dump()}));

  resetCounters();
  const ProcessOutcome done = bootstrapUser({"--finalize"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_THAT(done.out, EndsWith("Dedicated IAM policy finalized for CloudFront distribution " +
                                 distributionID_ + ".\n"));
  EXPECT_EQ(inlinePolicies(user), policies);
  EXPECT_EQ(accessKeys(user), keys);
  EXPECT_EQ(fileText(credentialsFile()), before);
  EXPECT_EQ(requests("PutUserPolicy"), 1u);
  for (const char* operation : kSiteMutations)
    EXPECT_EQ(requests(operation), 0u) << operation;
}

}  // namespace
}  // namespace vorlis::e2e
