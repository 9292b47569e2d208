// The crash matrix of each mutating command, from a site that provisioning left serving its first
// version.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "awsemu/core/emulator.hpp"
#include "matrix/crash_matrix.hpp"
#include "naming/site_names.hpp"

namespace vorlis::e2e {
namespace {

TEST_F(CrashMatrix, Upload) {
  runMatrix([this] {
    writeSite(secondVersion());
    return Scenario{{"upload"}, firstVersion(), secondVersion()};
  });
}

TEST_F(CrashMatrix, Deploy) {
  runMatrix([this] {
    writeSite(secondVersion());
    return Scenario{{"deploy"}, firstVersion(), secondVersion()};
  });
}

TEST_F(CrashMatrix, SyncDelete) {
  runMatrix([this] {
    SiteFiles synced = secondVersion();
    synced.erase("about.html");
    writeSite(synced);
    return Scenario{{"sync", "--delete", "--yes"}, firstVersion(), synced};
  });
}

TEST_F(CrashMatrix, Rollback) {
  runMatrix([this] {
    const std::string first = releaseID_;
    writeSite(secondVersion());
    const ProcessOutcome uploaded = run({"upload"});
    EXPECT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
    return Scenario{{"rollback", "--yes", first}, secondVersion(), firstVersion()};
  });
}

TEST_F(CrashMatrix, PruneReleases) {
  runMatrix([this] {
    // Two releases beyond the one that is kept.
    siteSettings_.push_back("VORLIS_RETAIN_RELEASES=1");
    SiteFiles third = secondVersion();
    third["index.html"] = "<!doctype html><h1>third</h1>\n";
    for (const SiteFiles& version : {secondVersion(), third}) {
      writeSite(version);
      const ProcessOutcome uploaded = run({"upload"});
      EXPECT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
    }
    return Scenario{{"releases", "--prune", "--yes"}, third, third};
  });
}

// The site's teardown: afterwards the edge serves nothing, and the kept bucket of
// --retain-bucket still holds the release it served.
TEST_F(CrashMatrix, Destroy) {
  runMatrix([] { return Scenario{{"destroy", "--yes"}, firstVersion(), {}, true}; });
}

TEST_F(CrashMatrix, DestroyRetainBucket) {
  runMatrix([this] {
    SiteFiles kept;
    for (const auto& [path, bytes] : firstVersion())
      kept[naming::releasesRootFor(bucket_) + "/" + releaseID_ + "/" + path] = bytes;
    return Scenario{{"destroy", "--yes", "--retain-bucket"}, firstVersion(), {}, true, kept};
  });
}

// The provisioning run that completes once the certificate is issued: it builds the site and the
// runtime user, and saves the user's credentials file. Known finding: a run killed once the user's
// key exists and before the file is saved (the file is written last) leaves a key nobody holds,
// and the rerun refuses, pointing at saved credentials that do not exist or at --rotate.
TEST_F(CrashMatrix, BootstrapUserDeploy) {
  runMatrix(
      [this] {
        const ProcessOutcome pending = vorlis({"bootstrap-user", "--deploy"});
        EXPECT_EQ(pending.status, 2) << pending.out << pending.err;
        control("acm/issue", {{"domain", "example.com"}});
        auto sound = [this] {
          const std::string label = "Credentials file: ";
          const auto at = completed_.out.find(label);
          const auto end = completed_.out.find(" (mode 0600)\n", at);
          if (at == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << "no credentials file reported:\n" << completed_.out;
            return false;
          }
          return runtimeUserSound(completed_.out.substr(at + label.size(), end - at - label.size()));
        };
        return Scenario{{"bootstrap-user", "--deploy"},
                        {},
                        firstVersion(),
                        true,
                        {},
                        sound,
                        Scenario::KnownRefusal{
                            "CreateAccessKey", "",
                            "(.*\n)?IAM bootstrap failed: the dedicated IAM user already has an access key "
                            "for vorlis-example-com-[0-9a-f]+: AKIA[0-9A-Z]+; use the saved credentials or "
                            "rerun with --rotate\n"}};
      },
      false);
}

// A new key for the runtime user: afterwards the credentials file is whole, its key works and is the
// user's only key. Known finding: a run killed once the new key exists and before the old one is
// deleted leaves the user two keys, and every later --rotate refuses until one is removed by hand.
TEST_F(CrashMatrix, RotateRuntimeKey) {
  runMatrix([this] {
    auto sound = [this] { return runtimeUserSound(credentialsFile()); };
    const auto runtime = emulator_->runtime().accounts().find(key_.accessKeyId);
    const std::string user = runtime ? runtime->caller.name : std::string();
    return Scenario{
        {"bootstrap-user", "--rotate"},
        firstVersion(),
        firstVersion(),
        true,
        {},
        sound,
        Scenario::KnownRefusal{
            "CreateAccessKey", "DeleteAccessKey",
            fmt::format(
                "IAM bootstrap failed: cannot safely rotate IAM user {} because it already has AWS's "
                "maximum of two access keys; refusing to delete a potentially usable saved key before "
                "its replacement is durable and verified; remove one confirmed-unused key explicitly, "
                "then rerun --rotate\n",
                user)}};
  });
}

}  // namespace
}  // namespace vorlis::e2e
