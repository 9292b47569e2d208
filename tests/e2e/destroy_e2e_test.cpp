// `vorlis destroy` against the emulator, as an operator runs it with provisioning credentials: the plan
// changes nothing; the destroy removes exactly the site's resources, beside resources of others that
// look like them, and a second run finds nothing; a destroy that keeps the bucket preserves the served
// release so that the next provisioning serves it again, in the atomic and in the root layout.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws/http.hpp"
#include "awsemu/core/emulator.hpp"
#include "awsemu/core/faults.hpp"
#include "naming/site_names.hpp"
#include "support/destroy_fixture.hpp"

namespace vorlis::e2e {
namespace {

using nlohmann::json;

// The resources of `after` that `before` did not have.
Inventory newResources(const Inventory& before, const Inventory& after) {
  Inventory found;
  for (const auto& [key, value] : after) {
    if (!before.contains(key)) found.emplace(key, value);
  }
  return found;
}

Inventory without(Inventory all, const Inventory& removed) {
  for (const auto& [key, value] : removed)
    all.erase(key);
  return all;
}

TEST_F(DestroyE2E, RemovesExactlyTheSitesResourcesAndASecondRunFindsNothing) {
  startAccount();
  seedLookAlikes();
  useFullSite();
  const Inventory seeded = inventory();
  provisionSite();
  const Inventory provisioned = inventory();
  const Inventory site = newResources(seeded, provisioned);
  ASSERT_TRUE(site.contains("s3 " + bucket_));
  ASSERT_TRUE(site.contains("distribution " + distributionID_));
  const std::string function = only(site, "function");
  const std::string oac = only(site, "oac");
  const std::string certificate = only(site, "certificate");
  ASSERT_EQ(site.size(), 5u);

  resetCounters();
  const ProcessOutcome plan = destroy({});
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  EXPECT_EQ(plan.out,
            "delete\tCloudFront " + distributionID_ + "\tdisable, wait, then delete\n" +
                "delete-if-unassociated\tCloudFront Function " + function +
                "\tassociation safety is rechecked at execution\n" + "delete\tCloudFront OAC " + oac +
                "\townership preflight passed\n" + "delete\t" + certificate +
                "\texact site ownership tags passed preflight\n" + "delete\ts3://" + bucket_ +
                "\tall versions and bucket\n" +
                "retain\tNamecheap DNS and IAM user\tremove separately after confirming the site is "
                "no longer needed\n" +
                "Plan only. Rerun with --yes to execute.\n");
  EXPECT_TRUE(onlyReadsCounted());
  EXPECT_EQ(inventory(), provisioned);

  // The lease lived in the bucket: once the bucket is gone, nothing more is asked of anyone.
  awsemu::Fault gone = faultOn("DeleteBucket");
  gone.afterHook = [this] { resetCounters(); };
  emulator_->runtime().faults().add(std::move(gone));
  const ProcessOutcome done = destroy({"--yes"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_EQ(emulator_->runtime().counters().snapshot(), (std::map<std::string, std::uint64_t>{}));
  for (const std::string& line :
       {"deleted CloudFront " + distributionID_, "deleted CloudFront Function " + function,
        "deleted CloudFront OAC " + oac, "deleted " + certificate, "deleted s3://" + bucket_,
        std::string("retained Namecheap DNS records"), std::string("retained IAM user and credentials")}) {
    EXPECT_TRUE(hasLine(done.out, line)) << line << "\n" << done.out;
  }
  EXPECT_TRUE(done.out.ends_with("deleted s3://" + bucket_ +
                                 "\nretained Namecheap DNS records\nretained IAM user and credentials\n"))
      << done.out;
  // Nothing of the site is left, and every other resource is as it was, byte for byte.
  EXPECT_EQ(inventory(), without(provisioned, site));

  const ProcessOutcome again = destroy({"--yes"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "retained Namecheap DNS records\nretained IAM user and credentials\n");
  EXPECT_EQ(inventory(), without(provisioned, site));

  // A bucket of the site's name that appears during a run without one is not the run's to touch.
  awsemu::Fault appear = faultOn("HeadBucket");
  appear.skip = 1;
  appear.hook = [this] { ASSERT_TRUE(s3().CreateBucket(Context::background(), {bucket_})); };
  emulator_->runtime().faults().add(std::move(appear));
  const ProcessOutcome refused = destroy({"--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("S3 bucket \"" + bucket_ + "\" appeared after destroy preflight"),
            std::string::npos)
      << refused.err;
}

struct Layout {
  std::string name;
  std::vector<std::string> settings;
  friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

class RetainedDestroyE2E : public DestroyE2E, public ::testing::WithParamInterface<Layout> {};

TEST_P(RetainedDestroyE2E, TheNextProvisioningServesTheReleaseServedBefore) {
  const bool rootLayout = GetParam().name == "root";
  startAccount();
  siteSettings_ = GetParam().settings;
  provisionSite();
  const std::string served = originPath();
  ASSERT_EQ(served.empty(), rootLayout) << served;
  const std::pair<int, std::string> page = fetch("/");
  const std::pair<int, std::string> style = fetch("/css/site.css");
  ASSERT_EQ(page.first, 200);

  resetCounters();
  const ProcessOutcome plan = destroy({"--retain-bucket"});
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  EXPECT_TRUE(
      hasLine(plan.out, "update\ts3://" + bucket_ +
                            " bucket policy\tremove exact CloudFront read grant for deleted distribution " +
                            distributionID_))
      << plan.out;
  EXPECT_TRUE(hasLine(plan.out, "retain\ts3://" + bucket_ + "\tbucket and all content")) << plan.out;
  EXPECT_TRUE(onlyReadsCounted());

  if (rootLayout) {
    // A root object written once the snapshot is taken: the distribution is left serving the root.
    awsemu::Fault late = faultOn("PutObject", naming::releasesRootFor(bucket_) + "/");
    late.hook = [this] {
      ASSERT_TRUE(
          s3().PutObject(Context::background(),
                         {.Bucket = bucket_, .Key = "late.html", .Body = aws::http::Body::bytes("late")}));
    };
    emulator_->runtime().faults().add(std::move(late));
    const ProcessOutcome refused = destroy({"--retain-bucket", "--yes"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(
                  "legacy root inventory changed after retained snapshot: unexpected object \"late.html\""),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(originPath(), "");
    // Gone again, the root is the served content once more, and the snapshot already taken is reused.
    ASSERT_TRUE(s3().DeleteObject(Context::background(), {.Bucket = bucket_, .Key = "late.html"}));
  }

  const ProcessOutcome done = destroy({"--retain-bucket", "--yes"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_TRUE(hasLine(done.out, "deleted CloudFront " + distributionID_)) << done.out;
  EXPECT_TRUE(hasLine(done.out, "retained s3://" + bucket_)) << done.out;
  EXPECT_FALSE(exists(lockKey()));
  auto policy = s3().GetBucketPolicy(Context::background(), {.Bucket = bucket_});
  ASSERT_TRUE(policy) << policy.error().message();
  for (const json& statement : json::parse(policy->Policy).at("Statement"))
    EXPECT_EQ(statement.at("Effect"), "Deny") << statement.dump();

  // The lifecycle record names the preserved release: the one served, or the snapshot of the root.
  const json record = json::parse(body(naming::lifecycleKeyFor(bucket_)));
  const std::string id = record.at("active_release_id");
  const std::string prefix = record.at("active_release_prefix");
  EXPECT_EQ(prefix, naming::releasePrefixFor(bucket_, id));
  if (rootLayout) {
    EXPECT_TRUE(exists(prefix + "/.release.json"));
    EXPECT_TRUE(exists("index.html")) << "the root objects stay";
  } else {
    EXPECT_EQ(id, releaseID_);
    EXPECT_EQ("/" + prefix, served);
  }

  // The local files changed since; the recovery serves the kept release, not them.
  write("index.html", "<!doctype html><h1>changed after the destroy</h1>\n");
  const std::string report = recoverRetained();
  EXPECT_NE(report.find("Retained site recovery configured successfully."), std::string::npos) << report;
  distributionID_ = only(inventory(), "distribution");
  EXPECT_EQ(originPath(), "/" + prefix);
  EXPECT_EQ(fetch("/"), page);
  EXPECT_EQ(fetch("/css/site.css"), style);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RetainedDestroyE2E,
                         ::testing::Values(Layout{"atomic", {}},
                                           Layout{"root", {"VORLIS_ATOMIC_DEPLOY=false"}}),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return layout.param.name; });

}  // namespace
}  // namespace vorlis::e2e
