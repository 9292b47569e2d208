#pragma once
// The fixture of the content-command tests: a provisioned site (two local files, the domain with one
// alias) on which upload, sync, the listing, rollback and pruning run as a runtime manager would run
// them, with views of what they left: the releases' objects and versions, the bytes served at the
// emulator's edge, and a lock held by another run.
//
// The manager's clock is set to the emulator's at the start, so that creation times written by the
// manager and last-modified times kept by the emulator are comparable; `age` moves both forward.
//
//   class MyTest : public site::testing::ContentTest {};
//   TEST_F(MyTest, Something) {
//     const DeployResult site = provision();
//     write("index.html", "<h1>changed</h1>");
//     auto uploaded = upload("index.html");
//     EXPECT_EQ(fetch("/"), "<h1>changed</h1>");
//   }

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "site/api/content_results.hpp"
#include "site/releases/manifest.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::site::testing {

class ContentTest : public DeployTest {
 protected:
  void SetUp() override;

  // The operations, each through a runtime manager built for the call.
  Result<UploadResult> upload(const std::string& path = "");
  Result<UploadResult> sync(bool deleteRemote, bool dryRun);
  Result<std::vector<Release>> releases();
  Result<RollbackResult> rollback(const std::string& id);
  Status prune(std::vector<std::string>& pruned);

  // Brings the manager's clock and the emulator's to the later of the two, then moves both forward
  // by `by`.
  void age(std::chrono::seconds by = std::chrono::seconds::zero());

  // Keys of the current objects below `prefix` (a "/" is added), in listing order.
  std::vector<std::string> keysBelow(const std::string& bucket, const std::string& prefix);
  // Object versions plus delete markers below `prefix` (a "/" is added).
  std::size_t versionsBelow(const std::string& bucket, const std::string& prefix);
  // Writes an object behind the manager's back (no checksum, no metadata); deletes one without a
  // version id (a delete marker).
  void put(const std::string& bucket, const std::string& key, const std::string& body);
  void remove(const std::string& bucket, const std::string& key);
  // A valid lock of another run, expiring in an hour.
  void lockByAnotherRun(const std::string& bucket);
  // The body the emulator's edge serves for https://example.com<path> ("" on a failure, failing the
  // test unless it is a 200).
  std::string fetch(const std::string& path);
  // The invalidations of the distribution, newest first.
  std::vector<std::string> invalidations(const std::string& distributionID);
};

}  // namespace vorlis::site::testing
