/*
 * Prepares a site bucket and a local directory for tests that work on release content directly.
 * `SetUp` resolves and proves the bucket, then builds a mutation over it with the counting lease,
 * so a test can see or break the ownership checks. `localFile` describes files for upload, `seed`
 * plants objects through the control API, and `head` and `body` read back what is stored.
 */
#include "support/site_content.hpp"

#include <stdlib.h>

#include <fstream>

#include "aws/http.hpp"
#include "core/crypto.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site::testing {

// The count rises before the comparison, so refused assertions are counted too. With `failure`
// set, `failFrom` 0 fails every call, and 3 lets the first two pass. A context that is done can
// also make the answer a failure.
Status CountingLease::assertOwned(const Context& ctx) {
  ++asserts;
  if (failure && asserts >= failFrom) return fail(*failure);
  return ctx.check();
}

void SiteContentTest::SetUp() {
  SiteEmulatorTest::SetUp();
  manager_ = features(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(manager_);
  auto id = manager_->site.accountIdentity(ctx());
  ASSERT_TRUE(id) << id.error().message();
  account_ = id->accountID;
  bucket_ = manager_->site.bucketName(AccountID(account_)).str();
  auto site = manager_->site.resolveTarget(ctx());
  ASSERT_TRUE(site) << site.error().message();
  auto proven = manager_->infra.bucket.ensure(ctx(), *site);
  ASSERT_TRUE(proven) << proven.error().message();
  target_.emplace(std::move(*proven));
  // Comes after `target_`, which it dereferences.
  mutation_.emplace(ctx(), lease, *target_);

  std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-site-content-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  resetCounters();
}

void SiteContentTest::TearDown() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

sitefiles::File SiteContentTest::localFile(const std::string& key, std::string_view body,
                                           std::string contentType, std::string cacheControl) {
  std::filesystem::path path = dir_ / key;
  std::filesystem::create_directories(path.parent_path());
  // Truncating lets a test rewrite a key with a shorter body and leave no old tail, which would
  // contradict the digest and size computed below from `body`.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  return {path.string(),           key,
          std::move(contentType),  std::move(cacheControl),
          crypto::sha256Hex(body), std::int64_t(body.size())};
}

nlohmann::json SiteContentTest::seed(nlohmann::json object) {
  // Replaces any bucket the caller named, so seeds land only in this site's bucket.
  object["bucket"] = bucket_;
  aws::http::Client client;
  aws::http::Request request{.method = "POST",
                             .url = site().emulator().httpEndpoint() + "/_awsemu/s3/objects",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = aws::http::Body::bytes(object.dump())};
  auto answer = client.send(ctx(), request);
  EXPECT_TRUE(answer) << answer.error().message();
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << answer->body;
  // With exceptions off, an unreadable answer comes back as a discarded value instead of throwing.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

aws::s3::HeadObjectOutput SiteContentTest::head(const std::string& key) {
  // S3 returns stored checksums only when this mode is asked for, and the expected owner makes the
  // request fail on a bucket of another account.
  auto out = s3().HeadObject(
      ctx(), {.Bucket = bucket_, .Key = key, .ChecksumMode = "ENABLED", .ExpectedBucketOwner = account_});
  EXPECT_TRUE(out) << key << ": " << out.error().message();
  return out ? *out : aws::s3::HeadObjectOutput{};
}

std::string SiteContentTest::body(const std::string& key) {
  auto out = s3().GetObject(ctx(), {.Bucket = bucket_, .Key = key, .ExpectedBucketOwner = account_});
  EXPECT_TRUE(out) << key << ": " << out.error().message();
  return out ? out->Body : std::string();
}

}  // namespace vorlis::site::testing
