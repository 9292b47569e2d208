// Pruning against the emulator: the retention count includes the active release; nothing is
// deleted while a candidate (an incomplete one included) is younger than an hour, which the test
// passes by moving the clocks, not by sleeping; every version and delete marker of a pruned release
// goes; a candidate that becomes active right before its deletion is refused; and a release whose
// objects cannot be read whole stops the prune instead of being taken for damaged and deleted.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "support/cloudfront_site.hpp"
#include "support/content_fixture.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;

class ContentPrune : public testing::ContentTest {
 protected:
  // The provisioned release and `more` uploaded ones, a minute apart; their ids, oldest first.
  std::vector<std::string> publish(int more) {
    site_ = provision();
    std::vector<std::string> ids = {site_.ReleaseID};
    for (int i = 0; i < more; ++i) {
      age(std::chrono::minutes(1));
      write("index.html", "<h1>release " + std::to_string(i) + "</h1>");
      auto uploaded = upload();
      EXPECT_TRUE(uploaded) << uploaded.error().message();
      if (uploaded) ids.push_back(uploaded->ReleaseID);
    }
    resetCounters();
    return ids;
  }
  std::string prefixOf(const std::string& id) { return naming::releasePrefixFor(site_.Bucket, id); }

  DeployResult site_;
};

TEST_F(ContentPrune, RetentionCountsTheActiveReleaseAndWaitsOutTheSafetyWindow) {
  config().RetainReleases = 2;
  const std::vector<std::string> ids = publish(3);  // the last one is active
  std::vector<std::string> pruned;

  // The two oldest are candidates, but younger than an hour: nothing is deleted.
  Status young = prune(pruned);
  ASSERT_FALSE(young);
  EXPECT_EQ(young.error().message(),
            "refusing to prune " + ids[1] + ", " + ids[0] + " until each release is at least 1h0m0s old");
  EXPECT_TRUE(pruned.empty());
  EXPECT_EQ(requests("ListObjectVersions") + requests("DeleteObject"), 1u);  // the lock's release

  // The oldest release gains a second version of an object and a delete marker.
  put(site_.Bucket, prefixOf(ids[0]) + "/style.css", "rewritten");
  remove(site_.Bucket, prefixOf(ids[0]) + "/index.html");
  ASSERT_EQ(versionsBelow(site_.Bucket, prefixOf(ids[0])), 5u);
  age(std::chrono::hours(1));
  // An incomplete release written just now blocks the whole prune, older candidates included.
  const std::string stray = std::string(32, 'e');
  put(site_.Bucket, prefixOf(stray) + "/page.html", "half");
  Status blocked = prune(pruned);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "refusing to prune " + stray + " until each release is at least 1h0m0s old");
  EXPECT_EQ(versionsBelow(site_.Bucket, prefixOf(ids[0])), 5u);
  EXPECT_EQ(versionsBelow(site_.Bucket, prefixOf(ids[1])), 3u);

  age(std::chrono::hours(1));
  resetCounters();
  Status done = prune(pruned);
  ASSERT_TRUE(done) << done.error().message();
  // Newest first: the stray, the rewritten oldest (now incomplete, dated by its new objects), then
  // the complete one beyond the retention.
  EXPECT_EQ(pruned, (std::vector<std::string>{stray, ids[0], ids[1]}));
  for (const std::string& id : pruned)
    EXPECT_EQ(versionsBelow(site_.Bucket, prefixOf(id)), 0u) << id;
  EXPECT_EQ(requests("DeleteObject"), 1u + 5u + 3u + 1u);  // stray, oldest, second, the lock

  auto left = releases();
  ASSERT_TRUE(left) << left.error().message();
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].ID, ids[3]);
  EXPECT_TRUE((*left)[0].Active);
  EXPECT_EQ((*left)[1].ID, ids[2]);
  EXPECT_FALSE((*left)[1].Incomplete);
  EXPECT_EQ(fetch("/"), "<h1>release 2</h1>");

  // Within the retention: nothing to do, nothing requested beyond the listing.
  resetCounters();
  pruned.clear();
  ASSERT_TRUE(prune(pruned));
  EXPECT_TRUE(pruned.empty());
  EXPECT_EQ(requests("ListObjectVersions"), 0u);
}

TEST_F(ContentPrune, ACandidateThatBecomesActiveIsNeverDeleted) {
  config().RetainReleases = 1;
  const std::vector<std::string> ids = publish(1);
  age(std::chrono::hours(1));
  const std::string lockKey = naming::mutationLockKeyFor(site_.Bucket);
  // The first fence check of the deletion loop: the operator switches the site back to the
  // candidate meanwhile.
  onRequest(
      "HeadObject",
      [&] {
        auto admin = features(testing::Caller::kAdmin, testing::Rights::kProvisioning);
        auto got = admin->site.cloudfront().GetDistributionConfig(ctx(), {.Id = site_.DistributionID});
        ASSERT_TRUE(got && got->DistributionConfig);
        got->DistributionConfig->findOrigin(naming::ForBucket(site_.Bucket).OriginID(site_.Bucket))
            ->setOriginPath("/" + prefixOf(ids[0]));
        ASSERT_TRUE(admin->site.cloudfront().UpdateDistribution(
            ctx(), {.Id = site_.DistributionID,
                    .IfMatch = got->ETag,
                    .DistributionConfig = *got->DistributionConfig}));
      },
      lockKey);

  std::vector<std::string> pruned;
  Status refused = prune(pruned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to prune release " + ids[0] + " because it became active; retry the command");
  EXPECT_TRUE(pruned.empty());
  EXPECT_EQ(pendingFaults(), 0u);
  EXPECT_EQ(requests("ListObjectVersions"), 0u);
  EXPECT_EQ(versionsBelow(site_.Bucket, prefixOf(ids[0])), 3u);
  EXPECT_EQ(fetch("/"), "<h1>home</h1>");
}

TEST_F(ContentPrune, AReleaseThatCannotBeReadWholeStopsThePruneAndStays) {
  config().RetainReleases = 1;
  const std::vector<std::string> ids = publish(1);
  // The older release's style sheet as another tool would store it: the same bytes and metadata
  // without an S3 checksum, so that the listing downloads it; every download arrives a byte short.
  const std::string style = prefixOf(ids[0]) + "/style.css";
  auto admin = features(testing::Caller::kAdmin, testing::Rights::kProvisioning);
  auto stored = admin->site.s3().HeadObject(ctx(), {.Bucket = site_.Bucket, .Key = style});
  ASSERT_TRUE(stored) << stored.error().message();
  testing::emulatorControl(site(), "s3/objects",
                           {{"bucket", site_.Bucket},
                            {"key", style},
                            {"body", "body { color: black; }"},
                            {"content_type", stored->ContentType},
                            {"cache_control", stored->CacheControl},
                            {"metadata", stored->Metadata}});
  age(std::chrono::hours(2));
  awsemu::Fault cut;
  cut.operation = "GetObject";
  cut.kind = awsemu::FaultKind::kShortBody;
  cut.keyPrefix = style;
  cut.count = -1;
  fault(cut);
  const std::size_t versions = versionsBelow(site_.Bucket, prefixOf(ids[0]));

  std::vector<std::string> pruned;
  Status stopped = prune(pruned);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "read release " + ids[0] +
                ": read release object \"style.css\": release object content length is 21, want 22");
  EXPECT_TRUE(pruned.empty());
  EXPECT_EQ(versionsBelow(site_.Bucket, prefixOf(ids[0])), versions);

  // Read whole again, the release is complete, and beyond the retention.
  site().runtime().faults().clear();
  Status done = prune(pruned);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(pruned, std::vector<std::string>{ids[0]});
}

}  // namespace
}  // namespace vorlis::site
