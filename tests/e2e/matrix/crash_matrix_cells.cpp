// The crash matrix of each mutating command, from a site that provisioning left serving its first
// version.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlis::e2e
