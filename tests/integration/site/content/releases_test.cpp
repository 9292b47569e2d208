// The release listing and rollback against the emulator: damaged releases (a manifest removed, an
// object changed, a directory that is no release) listed as incomplete with their problem and the
// objects actually present, an unset creation time when the objects vanish before they are counted,
// an access failure failing the listing; rollback serving the earlier release's bytes at the edge,
// refusing an incomplete release without changing anything, and re-activating the active release
// without a distribution update.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "support/cloudfront_site.hpp"
#include "support/content_fixture.hpp"

namespace vorlis::site {
namespace {

class ContentReleases : public testing::ContentTest {
 protected:
  // The provisioned release, and two more uploaded a minute apart; the last is active.
  void publishThree() {
    first_ = provision();
    for (const char* index : {"<h1>two</h1>", "<h1>three</h1>"}) {
      age(std::chrono::minutes(1));
      write("index.html", index);
      auto uploaded = upload();
      ASSERT_TRUE(uploaded) << uploaded.error().message();
      later_.push_back(*uploaded);
    }
    resetCounters();
  }

  DeployResult first_;
  std::vector<UploadResult> later_;
};

const std::string kStyle = "body { color: black; }";

TEST_F(ContentReleases, DamagedReleasesAreListedIncompleteWithTheirProblem) {
  publishThree();
  const std::string bucket = first_.Bucket;
  const UploadResult& second = later_[0];
  const UploadResult& third = later_[1];
  age(std::chrono::minutes(1));
  // Behind the product's back: the first release loses its manifest, the second gets an object
  // changed, and a directory appears that is no release at all.
  testing::emulatorControl(
      site(), "s3/objects/delete",
      {{"bucket", bucket}, {"key", first_.ReleasePrefix + "/.release.json"}, {"purge", true}});
  testing::emulatorControl(site(), "s3/objects",
                           {{"bucket", bucket},
                            {"key", second.ReleasePrefix + "/index.html"},
                            {"body", "<h1>tampered</h1>"},
                            {"checksum", "sha256"},
                            {"content_type", "text/html; charset=utf-8"},
                            {"cache_control", "no-cache"}});
  age(std::chrono::minutes(1));
  const std::string strayPrefix = naming::releasesRootFor(bucket) + "/not-a-release";
  testing::emulatorControl(site(), "s3/objects",
                           {{"bucket", bucket}, {"key", strayPrefix + "/page.html"}, {"body", "stray"}});

  auto listed = releases();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 4u);
  const Release& stray = (*listed)[0];
  EXPECT_EQ(stray.ID, "not-a-release");
  EXPECT_EQ(stray.Prefix, strayPrefix);
  EXPECT_TRUE(stray.Incomplete);
  EXPECT_EQ(stray.Problem,
            "corrupt release: invalid release ID \"not-a-release\": must be 16 or 32 lowercase hexadecimal "
            "characters");
  EXPECT_EQ(stray.FileCount, 1);
  EXPECT_EQ(stray.Bytes, 5);

  const Release& tampered = (*listed)[1];
  EXPECT_EQ(tampered.ID, second.ReleaseID);
  EXPECT_TRUE(tampered.Incomplete);
  EXPECT_FALSE(tampered.Active);
  EXPECT_EQ(tampered.Problem,
            "corrupt release: release object \"index.html\" does not match its manifest checksum or size");
  EXPECT_EQ(tampered.FileCount, 2);  // the manifest is not counted
  EXPECT_EQ(tampered.Bytes, std::int64_t(std::string("<h1>tampered</h1>").size() + kStyle.size()));

  const Release& active = (*listed)[2];
  EXPECT_EQ(active.ID, third.ReleaseID);
  EXPECT_EQ(active.Prefix, third.ReleasePrefix);
  EXPECT_TRUE(active.Active);
  EXPECT_FALSE(active.Incomplete);
  EXPECT_EQ(active.Problem, "");
  EXPECT_EQ(active.FileCount, 2);
  EXPECT_EQ(active.Bytes, std::int64_t(std::string("<h1>three</h1>").size() + kStyle.size()));
  EXPECT_FALSE(active.CreatedAt.isZero());

  const Release& unmanifested = (*listed)[3];
  EXPECT_EQ(unmanifested.ID, first_.ReleaseID);
  EXPECT_TRUE(unmanifested.Incomplete);
  EXPECT_TRUE(
      unmanifested.Problem.starts_with("corrupt release: read release \"" + first_.ReleaseID + "\": "))
      << unmanifested.Problem;
  EXPECT_EQ(unmanifested.FileCount, 2);
  for (std::size_t i = 1; i < listed->size(); ++i)
    EXPECT_FALSE((*listed)[i].CreatedAt.after((*listed)[i - 1].CreatedAt)) << "newest first at " << i;

  // Listing wrote nothing.
  EXPECT_EQ(requests("PutObject") + requests("DeleteObject") + requests("CopyObject"), 0u);
}

TEST_F(ContentReleases, ObjectsGoneBeforeTheyAreCountedLeaveTheCreationTimeUnset) {
  const DeployResult site = provision();
  // "-" sorts before every hexadecimal digit: this directory is inspected first, by the second
  // listing of the run (after the releases root).
  const std::string stray = naming::releasesRootFor(site.Bucket) + "/-stray";
  put(site.Bucket, stray + "/page.html", "stray");
  onRequest(
      "ListObjectsV2", [&] { remove(site.Bucket, stray + "/page.html"); }, "", 1);

  auto listed = releases();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].ID, site.ReleaseID);
  const Release& vanished = (*listed)[1];
  EXPECT_EQ(vanished.ID, "-stray");
  EXPECT_TRUE(vanished.Incomplete);
  EXPECT_TRUE(vanished.CreatedAt.isZero());
  EXPECT_EQ(vanished.FileCount, 0);
}

TEST_F(ContentReleases, AnAccessFailureFailsTheListing) {
  const DeployResult site = provision();
  awsemu::Fault denied = testing::failing("GetObject", 403, "AccessDenied");
  denied.keyPrefix = site.ReleasePrefix + "/.release.json";
  fault(denied);
  auto listed = releases();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message().starts_with("read release " + site.ReleaseID + ": read release \"" +
                                                   site.ReleaseID + "\": "))
      << listed.error().message();
  EXPECT_FALSE(is(listed.error(), ErrCorruptRelease));
}

TEST_F(ContentReleases, RollbackServesTheEarlierRelease) {
  publishThree();
  ASSERT_EQ(fetch("/"), "<h1>three</h1>");
  resetCounters();

  auto rolledBack = rollback(first_.ReleaseID);
  ASSERT_TRUE(rolledBack) << rolledBack.error().message();
  EXPECT_EQ(rolledBack->Release.ID, first_.ReleaseID);
  EXPECT_EQ(rolledBack->Release.Prefix, first_.ReleasePrefix);
  EXPECT_TRUE(rolledBack->Release.Active);
  EXPECT_EQ(rolledBack->Release.FileCount, 2);
  EXPECT_FALSE(rolledBack->InvalidationID.empty());
  EXPECT_EQ(requests("UpdateDistribution"), 1u);
  EXPECT_EQ(originPath(first_), "/" + first_.ReleasePrefix);
  EXPECT_EQ(fetch("/"), "<h1>home</h1>");
  EXPECT_FALSE(exists(first_.Bucket, naming::mutationLockKeyFor(first_.Bucket)));

  // The active release again: no configuration change, but the wait and the invalidation.
  age(std::chrono::seconds(1));
  resetCounters();
  auto again = rollback(first_.ReleaseID);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_GE(requests("GetDistribution"), 1u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_NE(again->InvalidationID, rolledBack->InvalidationID);
}

TEST_F(ContentReleases, RollbackRefusesAnIncompleteReleaseOrABadIDAndChangesNothing) {
  publishThree();
  const std::string bucket = first_.Bucket;
  remove(bucket, first_.ReleasePrefix + "/style.css");
  resetCounters();

  auto refused = rollback(first_.ReleaseID);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrCorruptRelease)) << refused.error().message();
  EXPECT_EQ(refused.error().message(), "corrupt release: release object \"style.css\" is missing");
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);
  EXPECT_EQ(originPath(first_), "/" + later_[1].ReleasePrefix);
  EXPECT_FALSE(exists(bucket, naming::mutationLockKeyFor(bucket)));
  EXPECT_EQ(fetch("/"), "<h1>three</h1>");

  resetCounters();
  auto invalid = rollback("0123456789abcde");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(),
            "invalid release ID \"0123456789abcde\": must be 16 or 32 lowercase hexadecimal characters");
  EXPECT_EQ(site().runtime().counters().total(), 0u);
}

}  // namespace
}  // namespace vorlis::site
