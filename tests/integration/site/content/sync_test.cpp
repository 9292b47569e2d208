// Sync against the emulator: in the atomic layout remote-only files stay without --delete, and with
// it a release without them is built even when only deletions are needed; a dry run lists the same
// changes, takes no lease and writes nothing; the versioning refusals; in the root layout the
// product's own keys of both namespaces and a root manifest are never deleted; and a lease lost
// mid-sync stops every further write and deletion.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/releases/lease.hpp"
#include "support/content_fixture.hpp"

namespace vorlis::site {
namespace {

class ContentSync : public testing::ContentTest {
 protected:
  // The writes and deletions of objects since the last reset.
  std::uint64_t objectChanges() {
    return requests("PutObject") + requests("CopyObject") + requests("DeleteObject") +
           requests("DeleteObjects");
  }
};

const std::string kStyle = "body { color: black; }";

TEST_F(ContentSync, AtomicLayoutKeepsRemoteOnlyFilesUnlessDeletingThenBuildsAReleaseWithoutThem) {
  const DeployResult site = provision();
  std::filesystem::remove(dir_ / "style.css");
  write("about.html", "<h1>about</h1>");

  auto kept = sync(false, false);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_FALSE(kept->DryRun);
  EXPECT_EQ(kept->Changes, (std::vector<SyncChange>{{"upload", "about.html", 14}}));
  EXPECT_EQ(kept->Uploaded, 1);
  EXPECT_EQ(kept->Unchanged, 1);
  EXPECT_EQ(kept->Deleted, 0);
  EXPECT_EQ(
      keysBelow(site.Bucket, kept->ReleasePrefix),
      (std::vector<std::string>{kept->ReleasePrefix + "/.release.json", kept->ReleasePrefix + "/about.html",
                                kept->ReleasePrefix + "/index.html", kept->ReleasePrefix + "/style.css"}));
  EXPECT_EQ(originPath(site), "/" + kept->ReleasePrefix);

  // Only a deletion: the new release is copied from the active one, nothing is uploaded.
  resetCounters();
  auto removed = sync(true, false);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->Changes,
            (std::vector<SyncChange>{{"delete", "style.css", std::int64_t(kStyle.size())}}));
  EXPECT_EQ(removed->Uploaded, 0);
  EXPECT_EQ(removed->Bytes, 0);
  EXPECT_EQ(removed->Deleted, 1);
  EXPECT_EQ(removed->Unchanged, 2);
  EXPECT_EQ(removed->ReleasePrefix, naming::releasePrefixFor(site.Bucket, removed->ReleaseID));
  EXPECT_EQ(keysBelow(site.Bucket, removed->ReleasePrefix),
            (std::vector<std::string>{removed->ReleasePrefix + "/.release.json",
                                      removed->ReleasePrefix + "/about.html",
                                      removed->ReleasePrefix + "/index.html"}));
  EXPECT_EQ(requests("CopyObject"), 2u);
  EXPECT_EQ(requests("PutObject"), 2u);  // the manifest and the lock
  EXPECT_EQ(originPath(site), "/" + removed->ReleasePrefix);
  EXPECT_FALSE(removed->InvalidationID.empty());
  // The replaced release is still stored (pruning removes it later).
  EXPECT_FALSE(keysBelow(site.Bucket, kept->ReleasePrefix).empty());

  // Nothing left to change: the active release is activated again and the cache invalidated.
  age(std::chrono::seconds(1));
  resetCounters();
  auto same = sync(true, false);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_TRUE(same->Changes.empty());
  EXPECT_EQ(same->ReleaseID, removed->ReleaseID);
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_NE(same->InvalidationID, removed->InvalidationID);
}

TEST_F(ContentSync, ADryRunTakesNoLeaseAndWritesNothing) {
  const DeployResult site = provision();
  std::filesystem::remove(dir_ / "style.css");
  write("about.html", "<h1>about</h1>");
  lockByAnotherRun(site.Bucket);
  resetCounters();

  auto planned = sync(true, true);
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_TRUE(planned->DryRun);
  EXPECT_EQ(planned->Changes,
            (std::vector<SyncChange>{{"upload", "about.html", 14},
                                     {"delete", "style.css", std::int64_t(kStyle.size())}}));
  EXPECT_EQ(planned->Uploaded, 0);
  EXPECT_EQ(planned->Deleted, 1);
  EXPECT_EQ(planned->Unchanged, 1);
  EXPECT_EQ(planned->ReleaseID, site.ReleaseID);
  EXPECT_TRUE(planned->InvalidationID.empty());
  EXPECT_EQ(objectChanges(), 0u);
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);

  // The same run for real stops at the other run's lease.
  auto refused = sync(true, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("another release mutation is in progress"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(originPath(site), "/" + site.ReleasePrefix);
}

TEST_F(ContentSync, VersioningMustBeEnabled) {
  const DeployResult site = provision();
  ASSERT_TRUE(s3().PutBucketVersioning(ctx(), {.Bucket = site.Bucket, .Status = "Suspended"}));
  resetCounters();

  auto planned = sync(true, true);
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().message(),
            "sync requires S3 bucket versioning to be Enabled; run `vorlis bootstrap-user --provision` with "
            "administrator credentials to configure the site bucket");
  auto real = sync(false, false);
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().message(),
            "release mutations require S3 bucket versioning to be Enabled; run `vorlis bootstrap-user "
            "--provision` with administrator credentials to configure the site bucket");
  EXPECT_EQ(objectChanges(), 0u);
}

TEST_F(ContentSync, TheRootLayoutNeverDeletesTheProductsOwnKeys) {
  config().AtomicDeploy = false;
  const DeployResult site = provision();
  const std::vector<std::string> own = {
      ".release.json",
      "_vorlis/notes.txt",
      "_plovik",
      "_plovik/releases/0123456789abcdef/index.html",
      naming::ownershipKeyFor(site.Bucket),
      naming::lifecycleKeyFor(site.Bucket),
  };
  for (const std::string& key : own) {
    if (!exists(site.Bucket, key)) put(site.Bucket, key, "kept");
  }
  for (const char* key : {"old.html", "docs/.release.json", "docs/old.txt"})
    put(site.Bucket, key, "stale");
  write("index.html", "<h1>home, synced</h1>");
  resetCounters();

  auto planned = sync(true, true);
  ASSERT_TRUE(planned) << planned.error().message();
  const std::vector<SyncChange> changes = {{"update", "index.html", 21},
                                           {"delete", "docs/.release.json", 5},
                                           {"delete", "docs/old.txt", 5},
                                           {"delete", "old.html", 5}};
  EXPECT_EQ(planned->Changes, changes);
  EXPECT_EQ(planned->Deleted, 3);
  EXPECT_EQ(planned->Unchanged, 1);
  EXPECT_EQ(objectChanges(), 0u);

  auto synced = sync(true, false);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(synced->Changes, changes);
  EXPECT_EQ(synced->Uploaded, 1);
  EXPECT_EQ(synced->Bytes, 21);
  EXPECT_EQ(synced->Deleted, 3);
  EXPECT_FALSE(synced->InvalidationID.empty());
  EXPECT_EQ(synced->DistributionID, site.DistributionID);
  EXPECT_EQ(fetch("/"), "<h1>home, synced</h1>");
  for (const std::string& key : own)
    EXPECT_TRUE(exists(site.Bucket, key)) << key;
  for (const char* key : {"old.html", "docs/.release.json", "docs/old.txt"})
    EXPECT_FALSE(exists(site.Bucket, key)) << key;
  EXPECT_TRUE(exists(site.Bucket, "style.css"));
}

TEST_F(ContentSync, ALostLeaseStopsFurtherWritesAndDeletions) {
  config().AtomicDeploy = false;
  const DeployResult site = provision();
  for (const char* key : {"gone-a.html", "gone-b.html"})
    put(site.Bucket, key, "stale");
  write("index.html", "<h1>home, synced</h1>");
  const std::string lockKey = naming::mutationLockKeyFor(site.Bucket);
  // Another run takes the lock over while the first deletion is under way.
  onRequest(
      "DeleteObject", [&] { lockByAnotherRun(site.Bucket); }, "gone-a.html");
  resetCounters();

  auto lost = sync(true, false);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(is(lost.error(), ErrLeaseLost)) << lost.error().message();
  EXPECT_EQ(body(site.Bucket, "index.html"), "<h1>home, synced</h1>");  // written before the deletions
  EXPECT_FALSE(exists(site.Bucket, "gone-a.html"));
  EXPECT_TRUE(exists(site.Bucket, "gone-b.html"));
  EXPECT_EQ(requests("PutObject"), 3u);  // the lock, the index and the other run's lock
  EXPECT_EQ(requests("CreateInvalidation"), 0u);
  EXPECT_TRUE(exists(site.Bucket, lockKey));  // the other run's lock is left alone
  remove(site.Bucket, lockKey);

  // In the atomic layout a loss during the copies leaves the site on its release.
  config().AtomicDeploy = true;
  const DeployResult atomic = deploy(testing::Rights::kProvisioning).result;
  ASSERT_FALSE(atomic.ReleasePrefix.empty());
  write("about.html", "<h1>about</h1>");
  onRequest("CopyObject", [&] { lockByAnotherRun(site.Bucket); });
  resetCounters();
  auto copying = sync(false, false);
  ASSERT_FALSE(copying);
  EXPECT_TRUE(is(copying.error(), ErrLeaseLost)) << copying.error().message();
  EXPECT_EQ(requests("PutObject"), 2u);  // the lock, and the other run's: no upload, no manifest
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);
  EXPECT_EQ(originPath(site), "/" + atomic.ReleasePrefix);
}

}  // namespace
}  // namespace vorlis::site
