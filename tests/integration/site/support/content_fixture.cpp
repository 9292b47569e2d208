/*
 * Runs the content commands of the site and reads back what they left. Each operation gets its own
 * runtime manager from `features`, calls it with the test's context and passes its answer on, so
 * what one operation leaves for the next lies in the bucket and the distribution, not in this
 * fixture. The views go past the manager to S3, CloudFront and the edge. Both sides must agree on
 * the time, so `SetUp` aligns the clocks and `age` keeps them together.
 */
#include "support/content_fixture.hpp"

#include "aws/http.hpp"
#include "aws/s3/client.hpp"
#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "site/releases/lease.hpp"
#include "support/cloudfront_site.hpp"
#include "support/edge_client.hpp"

namespace vorlis::site::testing {

void ContentTest::SetUp() {
  DeployTest::SetUp();
  clock()->set(Time::fromSystem(site().runtime().clock().now()));
}

Result<UploadResult> ContentTest::upload(const std::string& path) {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  if (!m) return fail("no manager");
  return m->content.Upload(ctx(), path);
}

Result<UploadResult> ContentTest::sync(bool deleteRemote, bool dryRun) {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  if (!m) return fail("no manager");
  return m->content.Sync(ctx(), deleteRemote, dryRun);
}

Result<std::vector<Release>> ContentTest::releases() {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  if (!m) return fail("no manager");
  return m->content.Releases(ctx());
}

Result<RollbackResult> ContentTest::rollback(const std::string& id) {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  if (!m) return fail("no manager");
  return m->content.Rollback(ctx(), id);
}

// `pruned` stays as the caller passed it when no manager can be built; only the returned status
// tells the two cases apart.
Status ContentTest::prune(std::vector<std::string>& pruned) {
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  if (!m) return fail("no manager");
  return m->content.PruneReleases(ctx(), pruned);
}

// Example with `by` = 60: if the emulator is at 100 and the manager at 130, `behind` is 30, the
// manager goes to 190 and the emulator is advanced by 90, also to 190. If the manager is the one
// behind, it is set to the emulator's time first and both advance by 60.
void ContentTest::age(std::chrono::seconds by) {
  // Waits on the manager's clock move it alone; the emulator's follows the wall clock.
  const Time emulator = Time::fromSystem(site().runtime().clock().now());
  const Time manager = clock()->now();
  double behind = 0;
  if (emulator.after(manager)) {
    clock()->set(emulator);
  } else {
    behind = std::chrono::duration<double>(manager.sub(emulator)).count();
  }
  clock()->advance(by);
  emulatorControl(site(), "clock/advance", {{"seconds", behind + static_cast<double>(by.count())}});
}

std::vector<std::string> ContentTest::keysBelow(const std::string& bucket, const std::string& prefix) {
  std::vector<std::string> keys;
  // The added slash keeps siblings out: the prefix "a/b" lists "a/b/x" but not "a/bc/x".
  aws::s3::ListObjectsV2Pages pages(s3(), {.Bucket = bucket, .Prefix = prefix + "/"});
  while (!pages.done()) {
    auto page = pages.next(ctx());
    EXPECT_TRUE(page) << page.error().message();
    // A failed page has already failed the test; leaving the loop returns the keys gathered so
    // far.
    if (!page) break;
    for (const aws::s3::Object& object : page->Contents)
      keys.push_back(object.Key);
  }
  return keys;
}

std::size_t ContentTest::versionsBelow(const std::string& bucket, const std::string& prefix) {
  std::size_t count = 0;
  aws::s3::ListObjectVersionsPages pages(s3(), {.Bucket = bucket, .Prefix = prefix + "/"});
  while (!pages.done()) {
    auto page = pages.next(ctx());
    EXPECT_TRUE(page) << page.error().message();
    if (!page) break;
    // Delete markers count as well, so in a versioned bucket an object written once and then
    // removed by `remove` adds two.
    count += page->Versions.size() + page->DeleteMarkers.size();
  }
  return count;
}

void ContentTest::put(const std::string& bucket, const std::string& key, const std::string& body) {
  auto put = s3().PutObject(ctx(), {.Bucket = bucket, .Key = key, .Body = aws::http::Body::bytes(body)});
  // A fatal assertion returns only from this helper; the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_TRUE(put) << key << ": " << put.error().message();
}

void ContentTest::remove(const std::string& bucket, const std::string& key) {
  auto removed = s3().DeleteObject(ctx(), {.Bucket = bucket, .Key = key});
  ASSERT_TRUE(removed) << key << ": " << removed.error().message();
}

void ContentTest::lockByAnotherRun(const std::string& bucket) {
  // The expiry is reckoned on the manager's clock, so a later `age` brings it nearer without any
  // waiting.
  const std::string body =
      *encodeReleaseMutationLease({std::string(32, 'f'), clock()->now().add(std::chrono::hours(1))});
  put(bucket, naming::mutationLockKeyFor(bucket), body);
}

std::string ContentTest::fetch(const std::string& path) {
  auto edge = edgeClient(site().emulator());
  aws::http::Request request;
  // `path` is appended as it stands and has to begin with a slash.
  request.url = "https://example.com" + path;
  auto answer = edge->send(ctx(), request);
  EXPECT_TRUE(answer) << answer.error().message();
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << path << ": " << answer->body;
  return answer->status == 200 ? answer->body : std::string();
}

std::vector<std::string> ContentTest::invalidations(const std::string& distributionID) {
  auto listed = features(Caller::kAdmin, Rights::kRuntime)
                    ->site.cloudfront()
                    .ListInvalidations(ctx(), {.DistributionId = distributionID});
  EXPECT_TRUE(listed) << listed.error().message();
  std::vector<std::string> ids;
  if (listed) {
    for (const auto& item : listed->Items)
      ids.push_back(item.Id);
  }
  return ids;
}

}  // namespace vorlis::site::testing
