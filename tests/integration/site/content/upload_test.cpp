// Upload against the emulator: one file in the atomic layout becomes a release whose other entries
// are the active release's, copied inside S3; an upload with nothing changed re-activates the active
// release without touching the distribution and still invalidates "/*"; in the root layout objects
// are overwritten in place, nothing is deleted, and the cache is invalidated even when nothing
// changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "support/content_fixture.hpp"

namespace vorlis::site {
namespace {

class ContentUpload : public testing::ContentTest {};

TEST_F(ContentUpload, OneFileInTheAtomicLayoutCopiesTheRestOfTheActiveRelease) {
  const DeployResult site = provision();
  // Both files change locally; only the style sheet is uploaded.
  write("index.html", "<h1>home, edited but not uploaded</h1>");
  write("style.css", "body { color: teal; }");

  auto uploaded = upload("style.css");
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(uploaded->Bucket, site.Bucket);
  EXPECT_EQ(uploaded->Uploaded, 1);
  EXPECT_EQ(uploaded->Unchanged, 0);
  EXPECT_EQ(uploaded->Bytes, 21);
  EXPECT_NE(uploaded->ReleaseID, site.ReleaseID);
  EXPECT_EQ(uploaded->ReleasePrefix, naming::releasePrefixFor(site.Bucket, uploaded->ReleaseID));
  EXPECT_EQ(uploaded->DistributionID, site.DistributionID);
  EXPECT_FALSE(uploaded->InvalidationID.empty());
  EXPECT_EQ(uploaded->InvalidationPaths, std::vector<std::string>{"/*"});
  EXPECT_EQ(originPath(site), "/" + uploaded->ReleasePrefix);

  // The index of the new release is the active release's, copied server-side, not the local file.
  EXPECT_EQ(requests("CopyObject"), 1u);
  EXPECT_EQ(requests("PutObject"), 3u);  // the style sheet, the manifest and the lock
  EXPECT_EQ(body(site.Bucket, uploaded->ReleasePrefix + "/index.html"), "<h1>home</h1>");
  EXPECT_EQ(fetch("/"), "<h1>home</h1>");
  EXPECT_EQ(fetch("/style.css"), "body { color: teal; }");
  EXPECT_FALSE(exists(site.Bucket, naming::mutationLockKeyFor(site.Bucket)));
}

TEST_F(ContentUpload, NothingChangedReactivatesTheActiveReleaseAndStillInvalidates) {
  const DeployResult site = provision();
  const std::vector<std::string> before = invalidations(site.DistributionID);
  age(std::chrono::seconds(1));  // invalidation caller references follow the clock
  resetCounters();

  auto uploaded = upload();
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(uploaded->Uploaded, 0);
  EXPECT_EQ(uploaded->Unchanged, 2);
  EXPECT_EQ(uploaded->Bytes, 0);
  EXPECT_EQ(uploaded->ReleaseID, site.ReleaseID);
  EXPECT_EQ(uploaded->ReleasePrefix, site.ReleasePrefix);
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_GE(requests("GetDistribution"), 1u);  // the wait for deployment
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_EQ(requests("CopyObject"), 0u);
  EXPECT_EQ(requests("PutObject"), 1u);  // the lock
  const std::vector<std::string> after = invalidations(site.DistributionID);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), uploaded->InvalidationID), after.end());
  EXPECT_EQ(originPath(site), "/" + site.ReleasePrefix);
}

TEST_F(ContentUpload, TheRootLayoutOverwritesInPlaceAndNeverDeletes) {
  config().AtomicDeploy = false;
  const DeployResult site = provision();
  ASSERT_EQ(originPath(site), "");
  put(site.Bucket, "only-remote.html", "<p>left alone</p>");
  write("index.html", "<h1>home, edited</h1>");
  resetCounters();

  auto uploaded = upload();
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(uploaded->Uploaded, 1);
  EXPECT_EQ(uploaded->Unchanged, 1);
  EXPECT_EQ(uploaded->Bytes, 21);
  EXPECT_TRUE(uploaded->ReleaseID.empty());
  EXPECT_EQ(uploaded->DistributionID, site.DistributionID);
  EXPECT_FALSE(uploaded->InvalidationID.empty());
  EXPECT_EQ(uploaded->InvalidationPaths, std::vector<std::string>{"/*"});
  EXPECT_EQ(body(site.Bucket, "index.html"), "<h1>home, edited</h1>");
  EXPECT_EQ(fetch("/"), "<h1>home, edited</h1>");
  EXPECT_TRUE(exists(site.Bucket, "only-remote.html"));
  EXPECT_EQ(requests("DeleteObject"), 1u);  // the lock's release
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(originPath(site), "");

  // Nothing changed: nothing is written, the cache is invalidated all the same.
  age(std::chrono::seconds(1));
  resetCounters();
  auto again = upload("index.html");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Uploaded, 0);
  EXPECT_EQ(again->Unchanged, 1);
  EXPECT_FALSE(again->InvalidationID.empty());
  EXPECT_NE(again->InvalidationID, uploaded->InvalidationID);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_EQ(requests("PutObject"), 1u);  // the lock
}

}  // namespace
}  // namespace vorlis::site
