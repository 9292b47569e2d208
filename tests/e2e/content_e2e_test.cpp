// The content commands through the vorlis binary against the emulator, with a runtime IAM user's
// own keys (only the site's runtime policy) in both layouts: upload of one file (--file and
// VORLIS_UPLOAD_FILE) and of nothing changed; sync's dry run (no lease, no write, no verification),
// without and with --delete; the release table with an incomplete release; rollback served at the
// edge, refused for an incomplete release; pruning; and an interrupted upload.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"
#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/network_namespace.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

constexpr int kSiteFiles = 11;

class ContentE2E : public SiteE2E {
 protected:
  std::string lockKey() const { return naming::mutationLockKeyFor(bucket_); }
  std::string prefixOf(const std::string& id) const { return naming::releasePrefixFor(bucket_, id); }
  // The release the site serves now, from the origin path.
  std::string activeRelease() {
    const std::string path = originPath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(slash + 1);
  }
};

TEST_F(ContentE2E, UploadOneFileOrNothingWithRuntimeCredentials) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();

  // Both files change; only the style sheet is uploaded, the rest is copied inside S3.
  write("index.html", "<!doctype html><h1>edited</h1>\n");
  write("css/site.css", "h1 { color: navy; }\n");
  resetCounters();
  const ProcessOutcome one = vorlis({"upload", "--file", "css/site.css"}, key);
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_NE(one.out.find(fmt::format("Upload complete: 1 uploaded, 0 unchanged, 20 bytes written to s3://{}\n"
                                     "CloudFront invalidation ",
                                     bucket_)),
            std::string::npos)
      << one.out;
  EXPECT_TRUE(one.out.ends_with(" created for /*\n")) << one.out;
  EXPECT_EQ(requests("CopyObject"), kSiteFiles - 1u);
  EXPECT_EQ(requests("PutObject"), 3u);  // the style sheet, the manifest and the lock
  const std::string first = activeRelease();
  EXPECT_NE(first, releaseID_);
  EXPECT_EQ(fetch("/css/site.css").second, "h1 { color: navy; }\n");
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>vorlis e2e</h1>\n");

  // An empty --file leaves the choice to VORLIS_UPLOAD_FILE.
  resetCounters();
  const ProcessOutcome fromEnvironment =
      vorlis({"upload", "--file="}, key, {"VORLIS_UPLOAD_FILE= index.html "});
  ASSERT_EQ(fromEnvironment.status, 0) << fromEnvironment.out << fromEnvironment.err;
  EXPECT_NE(fromEnvironment.out.find("Upload complete: 1 uploaded, 0 unchanged, 31 bytes"), std::string::npos)
      << fromEnvironment.out;
  EXPECT_EQ(requests("CopyObject"), kSiteFiles - 1u);
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>edited</h1>\n");

  // --all ignores the variable; nothing is left to change, the release is activated again and the
  // cache still invalidated.
  resetCounters();
  const std::string second = activeRelease();
  const ProcessOutcome none = vorlis({"upload", "--all"}, key, {"VORLIS_UPLOAD_FILE=missing.html"});
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_NE(none.out.find(fmt::format("Upload complete: 0 uploaded, {} unchanged, 0 bytes", kSiteFiles)),
            std::string::npos)
      << none.out;
  EXPECT_NE(none.out.find("CloudFront invalidation "), std::string::npos) << none.out;
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_EQ(activeRelease(), second);
  EXPECT_FALSE(exists(lockKey()));
}

TEST_F(ContentE2E, SyncDryRunThenWithoutAndWithDelete) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  removeLocal("page7.html");
  write("new.html", "<p>new</p>");

  // Another run holds the lease: the dry run does not need it, writes nothing and never verifies
  // (verification could not reach the site here and would fail the command).
  const std::string otherLock = *site::encodeReleaseMutationLease(
      {std::string(32, 'f'), Time::fromSystem(std::chrono::system_clock::now()).add(std::chrono::hours(1))});
  ASSERT_TRUE(
      s3().PutObject(Context::background(),
                     {.Bucket = bucket_, .Key = lockKey(), .Body = aws::http::Body::bytes(otherLock)}));
  resetCounters();
  const ProcessOutcome planned =
      vorlis({"sync", "--delete", "--dry-run"}, key, {"VORLIS_VERIFY_AFTER_DEPLOY=true"});
  ASSERT_EQ(planned.status, 0) << planned.out << planned.err;
  EXPECT_EQ(planned.out,
            "upload\t10\tnew.html\n"
            "delete\t6\tpage7.html\n"
            "Sync: 0 uploaded, 1 deleted, 10 unchanged (dry run)\n");
  EXPECT_EQ(planned.err, "");
  EXPECT_EQ(requests("PutObject") + requests("CopyObject") + requests("DeleteObject"), 0u);
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);
  EXPECT_EQ(body(lockKey()), otherLock);
  ASSERT_TRUE(s3().DeleteObject(Context::background(), {.Bucket = bucket_, .Key = lockKey()}));

  const ProcessOutcome unconfirmed = vorlis({"sync", "--delete"}, key);
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_EQ(unconfirmed.err, "sync --delete requires --yes, or use --dry-run first\n");

  // Without --delete the remote-only page stays in the new release.
  const ProcessOutcome kept = vorlis({"sync"}, key);
  ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
  EXPECT_NE(kept.out.find("upload\t10\tnew.html\nSync: 1 uploaded, 0 deleted, 10 unchanged\n"),
            std::string::npos)
      << kept.out;
  EXPECT_EQ(fetch("/new.html").second, "<p>new</p>");
  EXPECT_EQ(fetch("/page7.html").second, "page 7");

  // With --delete --yes only the deletion is left: a release without the page, nothing uploaded.
  resetCounters();
  const ProcessOutcome removed = vorlis({"sync", "--delete", "--yes"}, key);
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out, "delete\t6\tpage7.html\nSync: 0 uploaded, 1 deleted, 11 unchanged\n");
  EXPECT_EQ(requests("CopyObject"), 11u);
  EXPECT_EQ(fetch("/page7.html").first, 404);
  EXPECT_FALSE(exists(lockKey()));
}

TEST_F(ContentE2E, TheRootLayoutWithRuntimeCredentials) {
  siteSettings_ = {"VORLIS_ATOMIC_DEPLOY=false"};
  startEmulator();
  provisionSite();
  ASSERT_EQ(originPath(), "");
  const RuntimeUserKey key = runtimeUser();
  for (const std::string object : {"old.html", ".release.json", "_vorlis/notes.txt", "_plovik/notes.txt"}) {
    ASSERT_TRUE(s3().PutObject(Context::background(),
                               {.Bucket = bucket_, .Key = object, .Body = aws::http::Body::bytes("kept?")}));
  }

  write("index.html", "<!doctype html><h1>root</h1>\n");
  const ProcessOutcome uploaded = vorlis({"upload", "--file", "index.html"}, key);
  ASSERT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
  EXPECT_NE(uploaded.out.find("Upload complete: 1 uploaded, 0 unchanged, 29 bytes"), std::string::npos)
      << uploaded.out;
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>root</h1>\n");
  EXPECT_TRUE(exists("old.html"));

  write("css/site.css", "h1 { color: olive; }\n");
  const ProcessOutcome synced = vorlis({"sync", "--delete", "--yes"}, key);
  ASSERT_EQ(synced.status, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("update\t21\tcss/site.css\ndelete\t5\told.html\n"
                            "Sync: 1 uploaded, 1 deleted, 10 unchanged\n"),
            std::string::npos)
      << synced.out;
  EXPECT_FALSE(exists("old.html"));
  for (const std::string object : {".release.json", "_vorlis/notes.txt", "_plovik/notes.txt"})
    EXPECT_TRUE(exists(object)) << object;
  EXPECT_EQ(fetch("/css/site.css").second, "h1 { color: olive; }\n");

  // An object another tool wrote without a checksum is downloaded, pinned to the version its HEAD
  // saw, and hashed before it counts as changed; the runtime policy grants the s3:GetObjectVersion
  // that this read needs.
  control("s3/objects", {{"bucket", bucket_},
                         {"key", "404.html"},
                         {"body", "<p>another tool</p>"},
                         {"content_type", "text/html; charset=utf-8"},
                         {"cache_control", "no-cache"}});
  const ProcessOutcome legacy = vorlis({"upload", "--file", "404.html"}, key);
  ASSERT_EQ(legacy.status, 0) << legacy.out << legacy.err;
  EXPECT_NE(legacy.out.find("Upload complete: 1 uploaded, 0 unchanged, 33 bytes"), std::string::npos)
      << legacy.out;
  EXPECT_EQ(fetch("/404.html").second, "<!doctype html><h1>not here</h1>\n");

  // No release is stored in the root layout.
  const ProcessOutcome listed = vorlis({"releases"}, key);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n");
}

TEST_F(ContentE2E, ReleaseTableAndRollback) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::string first = releaseID_;
  std::vector<std::string> ids = {first};
  for (const std::string index : {"<h1>two</h1>", "<h1>three</h1>"}) {
    write("index.html", index);
    const ProcessOutcome uploaded = vorlis({"upload"}, key);
    ASSERT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
    ids.push_back(activeRelease());
  }
  // The second release loses its manifest behind the product's back.
  control("s3/objects/delete",
          {{"bucket", bucket_}, {"key", prefixOf(ids[1]) + "/.release.json"}, {"purge", true}});

  const ProcessOutcome listed = vorlis({"releases"}, key);
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_TRUE(listed.out.starts_with("ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n"))
      << listed.out;
  const std::vector<std::string> active = releaseRow(listed.out, ids[2]);
  ASSERT_EQ(active.size(), 7u) << listed.out;
  EXPECT_EQ(active[0], "true");
  EXPECT_EQ(active[1], "complete");
  EXPECT_TRUE(parseRFC3339(active[3]).has_value()) << active[3];
  EXPECT_TRUE(active[3].ends_with("Z")) << active[3];
  EXPECT_EQ(active[4], std::to_string(kSiteFiles));
  EXPECT_EQ(active[6], "");
  const std::vector<std::string> broken = releaseRow(listed.out, ids[1]);
  ASSERT_EQ(broken.size(), 7u) << listed.out;
  EXPECT_EQ(broken[0], "false");
  EXPECT_EQ(broken[1], "incomplete");
  EXPECT_EQ(broken[4], std::to_string(kSiteFiles));  // the objects present, the manifest gone
  EXPECT_TRUE(broken[6].starts_with("corrupt release: read release \"" + ids[1] + "\": ")) << broken[6];
  EXPECT_EQ(releaseRow(listed.out, first).at(1), "complete");

  // An incomplete release is refused and nothing changes.
  resetCounters();
  const ProcessOutcome refused = vorlis({"rollback", "--yes", ids[1]}, key);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("rollback failed: corrupt release: read release \"" + ids[1] + "\": "))
      << refused.err;
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);
  EXPECT_EQ(activeRelease(), ids[2]);

  const ProcessOutcome misplaced = vorlis({"rollback", first, "--yes"}, key);
  EXPECT_EQ(misplaced.status, 1);
  EXPECT_EQ(misplaced.err, "Usage: vorlis rollback --yes <release-id>\n");

  const ProcessOutcome rolledBack = vorlis({"rollback", "--yes", first}, key);
  ASSERT_EQ(rolledBack.status, 0) << rolledBack.out << rolledBack.err;
  EXPECT_TRUE(rolledBack.out.starts_with("Activated release " + first + "; invalidation ")) << rolledBack.out;
  EXPECT_TRUE(rolledBack.out.ends_with(" started.\n")) << rolledBack.out;
  EXPECT_EQ(activeRelease(), first);
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>vorlis e2e</h1>\n");

  // The active release again: no distribution change, a new invalidation all the same.
  resetCounters();
  const ProcessOutcome again = vorlis({"rollback", "--yes", first}, key);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
}

TEST_F(ContentE2E, PruneKeepsTheRetentionCountingTheActiveRelease) {
  siteSettings_ = {"VORLIS_RETAIN_RELEASES=2"};
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  std::vector<std::string> ids = {releaseID_};
  for (const std::string index : {"<h1>two</h1>", "<h1>three</h1>"}) {
    write("index.html", index);
    ASSERT_EQ(vorlis({"upload"}, key).status, 0);
    ids.push_back(activeRelease());
  }

  const ProcessOutcome unconfirmed = vorlis({"releases", "--prune"}, key);
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_EQ(unconfirmed.err, "releases --prune requires --yes\n");

  const ProcessOutcome young = vorlis({"releases", "--prune", "--yes"}, key);
  EXPECT_EQ(young.status, 1);
  EXPECT_EQ(young.err, "prune releases failed: refusing to prune " + ids[0] +
                           " until each release is at least 1h0m0s old\n");
  EXPECT_EQ(young.out, "");

  backdateReleases(std::chrono::hours(2));
  const std::size_t versions = versionsBelow(prefixOf(ids[0]));
  ASSERT_GT(versions, 0u);
  resetCounters();
  const ProcessOutcome pruned = vorlis({"releases", "--prune", "--yes"}, key);
  ASSERT_EQ(pruned.status, 0) << pruned.out << pruned.err;
  EXPECT_EQ(pruned.out, "deleted release " + ids[0] + "\n");
  EXPECT_EQ(versionsBelow(prefixOf(ids[0])), 0u);
  EXPECT_EQ(requests("DeleteObject"), versions + 1);  // every version, and the lock
  const ProcessOutcome listed = vorlis({"releases"}, key);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(releaseRow(listed.out, ids[2]).at(0), "true");
  EXPECT_EQ(releaseRow(listed.out, ids[1]).at(1), "complete");
  EXPECT_TRUE(releaseRow(listed.out, ids[0]).empty()) << listed.out;
}

TEST_F(ContentE2E, AnInterruptedUploadExitsOneReleasesTheLeaseAndTheNextCompletes) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  write("index.html", "<!doctype html><h1>interrupted</h1>\n");
  std::promise<pid_t> child;
  std::shared_future<pid_t> childPid = child.get_future().share();
  awsemu::Fault fault;
  fault.operation = "PutObject";
  fault.keyPrefix = naming::releasesRootFor(bucket_) + "/";
  fault.kind = awsemu::FaultKind::kDelay;
  // The answer is held back until the interrupt must have been seen: what is left of an upload
  // after its last object write can finish before a busy machine schedules the signal's thread.
  fault.delay = std::chrono::seconds(2);
  fault.hook = [childPid] { ::kill(childPid.get(), SIGINT); };
  emulator_->runtime().faults().add(std::move(fault));

  ChildProcess interrupted(build_tree::buildDir() / "src" / "vorlis", {"upload"}, environmentWith(key, {}),
                           root_);
  child.set_value(interrupted.pid());
  const ProcessOutcome stopped = interrupted.wait();
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(stopped.err.starts_with("upload failed: ")) << stopped.err;
  EXPECT_FALSE(exists(lockKey()));
  EXPECT_EQ(activeRelease(), releaseID_);

  const ProcessOutcome next = vorlis({"upload"}, key);
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(activeRelease(), releaseID_);
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>interrupted</h1>\n");
}

TEST_F(ContentE2E, UploadAndSyncVerifyOverTheEdgeWhenConfigured) {
  if (!insideTestNamespace()) {
    if (auto available = userNamespacesAvailable(); !available) {
      GTEST_SKIP() << "unprivileged user namespaces are unavailable: " << available.error().message();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const ProcessOutcome inner = rerunInNamespace(std::string(test->test_suite_name()) + "." + test->name());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;
    return;
  }
  // Inside: the site's host names and the distribution's own name resolve to the edge on 443.
  const std::filesystem::path hosts = root_ / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost example.com\n";
  ASSERT_TRUE(prepareNamespace(hosts, root_));
  auto resolver = NoSuchNameResolver::start();
  ASSERT_TRUE(resolver) << resolver.error().message();
  startEmulator(443);
  provisionSite();
  ASSERT_FALSE(distributionDomain_.empty());
  std::ofstream(hosts, std::ios::trunc) << "127.0.0.1 localhost example.com " << distributionDomain_ << "\n";
  const RuntimeUserKey key = runtimeUser();
  const std::vector<std::string> verifying = {"VORLIS_VERIFY_AFTER_DEPLOY=true",
                                              "VORLIS_VERIFY_ALL_FILES=true",
                                              "SSL_CERT_FILE=" + emulator_->caFile().string()};

  write("index.html", "<!doctype html><h1>verified upload</h1>\n");
  const ProcessOutcome uploaded = vorlis({"upload"}, key, verifying);
  EXPECT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
  EXPECT_NE(uploaded.out.find("OK\t200\tindex.html\thttps://example.com/"), std::string::npos)
      << uploaded.out;
  EXPECT_TRUE(uploaded.out.ends_with("HTTPS verification succeeded.\n")) << uploaded.out;

  removeLocal("page7.html");
  const ProcessOutcome synced = vorlis({"sync", "--delete", "--yes"}, key, verifying);
  EXPECT_EQ(synced.status, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("Sync: 0 uploaded, 1 deleted, 10 unchanged\n"), std::string::npos) << synced.out;
  EXPECT_NE(synced.out.find("OK\t200\tpage6.html\thttps://example.com/page6.html"), std::string::npos)
      << synced.out;
  EXPECT_TRUE(synced.out.ends_with("HTTPS verification succeeded.\n")) << synced.out;
}

}  // namespace
}  // namespace vorlis::e2e
