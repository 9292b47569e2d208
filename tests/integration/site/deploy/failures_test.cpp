// The deploy's harder paths against the emulator: the root layout (site files written in place at
// the bucket root, served with an empty origin path), the lease taken over by another holder in the
// middle of a run, and failures of the steps from the last release check before activation to the
// invalidation, each leaving the site as far as the run got and completed by the next run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/classify.hpp"
#include "site/features.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"
#include "support/cloudfront_site.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Outcome;
using testing::Rights;

// Every request that changes something in S3 or CloudFront, but for deletions: a deploy deletes
// nothing but its own lock, and whether it left another holder's lock is checked on the lock itself.
constexpr std::string_view kWrites[] = {"PutObject",
                                        "CopyObject",
                                        "DeleteObjects",
                                        "PutBucketPolicy",
                                        "CreateFunction",
                                        "UpdateFunction",
                                        "PublishFunction",
                                        "TagResource",
                                        "UntagResource",
                                        "CreateDistribution",
                                        "CreateDistributionWithTags",
                                        "UpdateDistribution",
                                        "CreateInvalidation"};

awsemu::Fault faultOf(std::string operation, awsemu::FaultKind kind, int status, std::string code,
                      int count = -1) {
  awsemu::Fault f = testing::failing(std::move(operation), status, std::move(code), count);
  f.kind = kind;
  return f;
}

class SiteDeployFailures : public testing::DeployTest {
 protected:
  // The release prefix the next atomic deploy of the local files publishes.
  std::string nextPrefix(const std::string& bucket) {
    auto files = sitefiles::Collect(config().SourceDir, "", config().AssetCacheControl,
                                    config().HTMLCacheControl, config().ExcludePatterns);
    EXPECT_TRUE(files) << files.error().message();
    return files ? naming::releasePrefixFor(bucket, releaseID(*files)) : std::string();
  }
  std::uint64_t writes() {
    std::uint64_t total = 0;
    for (std::string_view op : kWrites)
      total += requests(op);
    return total;
  }
  // Adds a page to the local files; the release prefix the next deploy publishes.
  std::string addPage(const std::string& bucket, const std::string& text) {
    write("page-" + std::to_string(++pages_) + ".html", "<p>" + text + "</p>");
    return nextPrefix(bucket);
  }
  bool leaseHeld(const std::string& bucket) { return exists(bucket, naming::mutationLockKeyFor(bucket)); }

  int pages_ = 0;
};

TEST_F(SiteDeployFailures, RootLayoutWritesInPlaceAndNeverDeletes) {
  config().AtomicDeploy = false;
  Outcome pending = deploy(Rights::kProvisioning);
  ASSERT_FALSE(pending.status);
  ASSERT_TRUE(is(pending.status.error(), ErrCertificatePending)) << pending.status.error().message();
  const std::string bucket = pending.result.Bucket;
  // Stopped for the certificate, the files are already in place at the root; no release exists.
  EXPECT_EQ(body(bucket, "index.html"), "<h1>home</h1>");
  EXPECT_TRUE(exists(bucket, "style.css"));
  EXPECT_TRUE(pending.result.ReleaseID.empty());
  EXPECT_TRUE(pending.result.ReleasePrefix.empty());
  auto releases = s3().ListObjectsV2(ctx(), {.Bucket = bucket, .Prefix = naming::releasesRootFor(bucket)});
  ASSERT_TRUE(releases) << releases.error().message();
  EXPECT_EQ(releases->KeyCount, 0);

  testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", pending.result.CertificateARN}});
  Outcome first = deploy(Rights::kProvisioning);
  ASSERT_TRUE(first.status) << first.status.error().message();
  EXPECT_EQ(originPath(first.result), "");
  EXPECT_TRUE(first.result.ReleaseID.empty());
  EXPECT_FALSE(first.result.InvalidationID.empty());

  const ManagerOptions edge = edgeVerification(first.result.DistributionDomain);
  auto verifier = features(Caller::kAdmin, Rights::kRuntime, edge);
  VerifyResult checked;
  Status verified = verifier->verifier.Verify(ctx(), true, false, checked);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(checked.Successful());
  // The site's own records share the bucket root with the content, and the edge refuses them.
  const std::string lifecycleKey = naming::lifecycleKeyFor(bucket);
  ASSERT_TRUE(exists(bucket, lifecycleKey));
  aws::http::Request fetch;
  fetch.url = "https://example.com/" + lifecycleKey;
  auto internal = edge.https->send(ctx(), fetch, {});
  ASSERT_TRUE(internal) << internal.error().message();
  EXPECT_EQ(internal->status, 404);

  // A changed file is overwritten in place; a deleted one stays (a deploy never deletes).
  write("index.html", "<h1>home, again</h1>");
  std::filesystem::remove(dir_ / "style.css");
  clock()->advance(std::chrono::seconds(1));
  resetCounters();
  Outcome second = deploy(Rights::kRuntime);
  ASSERT_TRUE(second.status) << second.status.error().message();
  EXPECT_EQ(body(bucket, "index.html"), "<h1>home, again</h1>");
  EXPECT_TRUE(exists(bucket, "style.css"));
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_NE(second.result.InvalidationID, first.result.InvalidationID);
  EXPECT_EQ(originPath(second.result), "");
  verified = verifier->verifier.Verify(ctx(), true, false, checked);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(checked.Successful());
  EXPECT_EQ(checked.Checks.size(), 2u);  // index.html on both host names
}

TEST_F(SiteDeployFailures, ALeaseTakenOverMidRunStopsTheRunBeforeItsNextWrite) {
  const DeployResult published = provision();
  const std::string bucket = published.Bucket;
  const std::string lockKey = naming::mutationLockKeyFor(bucket);
  const std::string otherLock =
      *encodeReleaseMutationLease({std::string(32, 'f'), clock()->now().add(std::chrono::hours(1))});
  const struct {
    std::string name;
    std::string operation;  // the request at which another holder overwrites the lock
    std::string key;        // of that request, below the release prefix ("": any key)
    int skip;
    bool activated;       // the run had switched the origin path before the loss
    bool batchMayFinish;  // the loss falls inside a batch of concurrent uploads
  } cases[] = {
      {"during the upload", "PutObject", "/", 0, false, true},
      // The proof before activation that the release is unchanged since its verification (a listing of
      // its versions), the last request before the routing function's fence.
      {"before the activation", "ListObjectVersions", "/", 0, false, false},
      {"during the wait before the invalidation", "ListInvalidations", "", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = addPage(bucket, c.name);
    const std::string before = originPath(published);
    resetCounters();
    std::uint64_t writesAtLoss = 0;
    std::uint64_t putsAtLoss = 0;
    onRequest(
        c.operation,
        [&] {
          ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket,
                                             .Key = lockKey,
                                             .Body = aws::http::Body::bytes(otherLock),
                                             .ContentType = "application/json"}));
          writesAtLoss = writes();
          putsAtLoss = requests("PutObject");
        },
        c.key.empty() ? "" : prefix + c.key, c.skip);

    Outcome lost = deploy(Rights::kRuntime);
    ASSERT_FALSE(lost.status);
    EXPECT_TRUE(is(lost.status.error(), ErrLeaseLost)) << lost.status.error().message();
    EXPECT_EQ(pendingFaults(), 0u);
    ASSERT_GT(writesAtLoss, 0u);
    if (c.batchMayFinish) {
      EXPECT_EQ(writes() - requests("PutObject"), writesAtLoss - putsAtLoss);
      EXPECT_FALSE(exists(bucket, prefix + "/.release.json"));  // the release was never completed
    } else {
      EXPECT_EQ(writes(), writesAtLoss);
    }
    EXPECT_EQ(originPath(published), c.activated ? "/" + prefix : before);
    EXPECT_EQ(requests("CreateInvalidation"), 0u);
    EXPECT_TRUE(lost.result.InvalidationID.empty());
    // The other holder's lock is left alone.
    EXPECT_EQ(body(bucket, lockKey), otherLock);
    auto removed = s3().DeleteObject(ctx(), {.Bucket = bucket, .Key = lockKey});
    ASSERT_TRUE(removed) << removed.error().message();
  }
}

TEST_F(SiteDeployFailures, LateStepFailuresReleaseTheLeaseAndTheNextRunCompletes) {
  const DeployResult published = provision();
  const std::string bucket = published.Bucket;
  const struct {
    std::string name;
    std::function<void(const std::string& prefix)> inject;
    std::string message;  // how the error begins (after the active-release report, when there is one)
    bool activated;       // the origin path points at the new release afterwards
    bool distribution;    // the result names the distribution
    bool reportsActive;   // the error says the release is active and the cache was not invalidated
  } cases[] = {
      {"the release reread before activation",
       [&](const std::string& prefix) {
         awsemu::Fault f = testing::failing("ListObjectVersions", 403, "AccessDenied", -1);
         f.keyPrefix = prefix + "/";
         fault(f);
       },
       "reverify release immediately before activation: ", false, false, false},
      {"the routing function throttled",
       [&](const std::string& prefix) {
         // Armed by the proof before activation, so that the checks before the upload pass.
         onRequest(
             "ListObjectVersions", [&] { fault(testing::throttling("DescribeFunction")); }, prefix + "/");
       },
       "describe CloudFront routing function: ", false, false, false},
      {"the activation refused",
       [&](const std::string&) {
         fault(testing::failing("UpdateDistribution", 412, "PreconditionFailed", -1));
       },
       "update CloudFront distribution: ", false, false, false},
      {"the activation failing after it committed, unreadable afterwards",
       [&](const std::string&) {
         fault(faultOf("UpdateDistribution", awsemu::FaultKind::kFailAfterCommit, 500, "InternalError", 1));
         // The read that would show the committed update is refused: the update's outcome stays in
         // doubt, and both errors are reported.
         onRequest("UpdateDistribution",
                   [&] { fault(testing::failing("GetDistribution", 403, "AccessDenied", -1)); });
       },
       "update CloudFront distribution: ", true, false, false},
      {"the bucket policy unreadable after activation",
       [&](const std::string&) {
         onRequest("UpdateDistribution",
                   [&] { fault(testing::failing("GetBucketPolicy", 403, "AccessDenied", -1)); });
       },
       "read existing S3 bucket policy: ", true, true, false},
      {"the invalidations unlisted before the invalidation",
       [&](const std::string&) { fault(testing::failing("ListInvalidations", 403, "AccessDenied", -1)); },
       "wait before post-deploy invalidation: list CloudFront invalidations: ", true, true, true},
      {"the invalidation refused",
       [&](const std::string&) {
         fault(testing::failing("CreateInvalidation", 400, "TooManyInvalidationsInProgress", -1));
       },
       "create CloudFront invalidation: ", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = addPage(bucket, c.name);
    const std::string before = originPath(published);
    clock()->advance(std::chrono::seconds(1));
    c.inject(prefix);
    resetCounters();

    Outcome failed = deploy(Rights::kRuntime);
    ASSERT_FALSE(failed.status);
    const std::string id = releaseIDFromPrefix(prefix);
    const std::string active = c.reportsActive
                                   ? "release " + id +
                                         " is active but the CloudFront cache was not invalidated; "
                                         "run `vorlis rollback --yes " +
                                         id + "`: "
                                   : "";
    EXPECT_TRUE(failed.status.error().message().starts_with(active + c.message))
        << failed.status.error().message();
    EXPECT_FALSE(is(failed.status.error(), ErrLeaseLost));
    EXPECT_FALSE(leaseHeld(bucket));
    EXPECT_EQ(failed.result.ReleasePrefix, prefix);
    EXPECT_EQ(originPath(published), c.activated ? "/" + prefix : before);
    EXPECT_EQ(failed.result.DistributionID.empty(), !c.distribution);
    EXPECT_TRUE(failed.result.InvalidationID.empty());
    EXPECT_EQ(requests("CreateInvalidation") > 0, c.name == "the invalidation refused");

    // Nothing was rolled back; the next run finds the release and completes the switch.
    site().runtime().faults().clear();
    clock()->advance(std::chrono::seconds(1));
    resetCounters();
    Outcome completed = deploy(Rights::kRuntime);
    ASSERT_TRUE(completed.status) << completed.status.error().message();
    EXPECT_EQ(completed.result.ReleasePrefix, prefix);
    EXPECT_EQ(originPath(published), "/" + prefix);
    EXPECT_EQ(requests("UpdateDistribution"), c.activated ? 0u : 1u);
    EXPECT_FALSE(completed.result.InvalidationID.empty());
  }
}

}  // namespace
}  // namespace vorlis::site
