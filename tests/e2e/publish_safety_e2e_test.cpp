// What the content commands must not publish or delete, through the vorlis binary against the
// emulator: names that cannot be S3 keys are refused before any request; in the root layout a
// failed write stops the writes after it; and a release whose object arrives with another length
// fails the listing and pruning instead of being taken for damaged.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

class PublishSafetyE2E : public SiteE2E {
 protected:
  std::uint64_t allRequests() { return emulator_->runtime().counters().total(); }
  std::string prefixOf(const std::string& id) const { return naming::releasePrefixFor(bucket_, id); }
};

// A key of exactly `bytes` bytes: folders of 200 characters, then a file name.
std::string keyOfLength(std::size_t bytes) {
  std::string key;
  while (bytes - key.size() > 250)
    key += std::string(199, 'd') + "/";
  return key + std::string(bytes - key.size() - 5, 'f') + ".html";
}

TEST_F(PublishSafetyE2E, NamesThatCannotBeKeysAreRefusedBeforeAnyRequest) {
  startEmulator();
  const std::string site = std::filesystem::canonical(root_ / "site").string();
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"caf\xe9.html", "its name is not valid UTF-8, as S3 object keys must be"},
      {keyOfLength(1025),
       "its object key is 1025 bytes, more than the 974 a site key may have (S3 keys are limited to 1024 "
       "bytes, and a release prefix takes 50 of them)"},
  };
  for (const Case& c : cases) {
    write(c.name, "<p>unpublishable</p>");
    const std::string refusal =
        "scan site files: refusing to publish " + quote(site + "/" + c.name) + ": " + c.reason + "\n";
    for (const std::string routing : {"directory", "files"}) {
      SCOPED_TRACE(quote(c.name.substr(0, 40)) + " with routing " + routing);
      const std::vector<std::string> env = {"VORLIS_ROUTING=" + routing};
      resetCounters();
      const ProcessOutcome checked = vorlis({"config", "check"}, env);
      EXPECT_EQ(checked.status, 1) << checked.out;
      EXPECT_EQ(checked.err, "configuration check failed: " + refusal);
      for (const std::vector<std::string>& command :
           {std::vector<std::string>{"deploy"}, {"upload"}, {"upload", "--file", "index.html"}, {"sync"}}) {
        SCOPED_TRACE(command.front());
        const ProcessOutcome refused = vorlis(command, env);
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_EQ(refused.err, "configuration error: " + refusal);
      }
      EXPECT_EQ(allRequests(), 0u);
    }
    std::filesystem::remove(root_ / "site" / c.name);
  }
}

TEST_F(PublishSafetyE2E, InTheRootLayoutAFailedWriteStopsEveryWriteAfterIt) {
  siteSettings_ = {"VORLIS_ATOMIC_DEPLOY=false"};
  startEmulator();
  provisionSite();
  ASSERT_EQ(originPath(), "");
  const RuntimeUserKey key = runtimeUser();
  for (int i = 0; i < 8; ++i)
    write(fmt::format("page{}.html", i), fmt::format("page {} edited", i));
  awsemu::Fault refused;
  refused.operation = "PutObject";
  refused.keyPrefix = "page3.html";
  refused.status = 403;
  refused.code = "AccessDenied";
  refused.message = "Access Denied";
  refused.count = -1;
  emulator_->runtime().faults().add(std::move(refused));

  const ProcessOutcome synced = vorlis({"sync"}, key);
  EXPECT_EQ(synced.status, 1) << synced.out;
  EXPECT_TRUE(synced.err.starts_with(fmt::format("sync failed: upload s3://{}/page3.html: ", bucket_)))
      << synced.err;
  emulator_->runtime().faults().clear();
  for (int i = 0; i < 8; ++i) {
    const std::string page = fmt::format("page{}.html", i);
    EXPECT_EQ(body(page), i < 3 ? fmt::format("page {} edited", i) : fmt::format("page {}", i)) << page;
  }
}

TEST_F(PublishSafetyE2E, AReleaseObjectOfAnotherLengthFailsTheListingAndThePrune) {
  siteSettings_ = {"VORLIS_RETAIN_RELEASES=1"};
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::string first = releaseID_;
  write("index.html", "<h1>two</h1>");
  ASSERT_EQ(vorlis({"upload"}, key).status, 0);
  backdateReleases(std::chrono::hours(2));

  // The first release's page as another tool would store it (the same bytes and metadata, no S3
  // checksum, so that the listing downloads it), and every download of it arrives a byte short.
  const std::string page = prefixOf(first) + "/page0.html";
  auto stored = s3().HeadObject(Context::background(), {.Bucket = bucket_, .Key = page});
  ASSERT_TRUE(stored) << stored.error().message();
  control("s3/objects", {{"bucket", bucket_},
                         {"key", page},
                         {"body", "page 0"},
                         {"content_type", stored->ContentType},
                         {"cache_control", stored->CacheControl},
                         {"metadata", stored->Metadata}});
  awsemu::Fault cut;
  cut.operation = "GetObject";
  cut.kind = awsemu::FaultKind::kShortBody;
  cut.keyPrefix = page;
  cut.count = -1;
  emulator_->runtime().faults().add(std::move(cut));
  const std::string readFailure = fmt::format(
      "read release {}: read release object \"page0.html\": release object content length is 5, "
      "want 6\n",
      first);

  const ProcessOutcome listed = vorlis({"releases"}, key);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "list releases failed: " + readFailure);

  const std::size_t versions = versionsBelow(prefixOf(first));
  const ProcessOutcome pruned = vorlis({"releases", "--prune", "--yes"}, key);
  EXPECT_EQ(pruned.status, 1);
  EXPECT_EQ(pruned.err, "prune releases failed: " + readFailure);
  EXPECT_EQ(versionsBelow(prefixOf(first)), versions);

  // Read whole, the release is complete again.
  emulator_->runtime().faults().clear();
  const ProcessOutcome whole = vorlis({"releases"}, key);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(releaseRow(whole.out, first).at(1), "complete");
}

}  // namespace
}  // namespace vorlis::e2e
