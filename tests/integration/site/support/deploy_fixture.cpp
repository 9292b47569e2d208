/*
 * Sets up a local site directory and drives whole deploys against the emulator. `SetUp` writes the
 * source files and the configuration, `deploy` and `recover` each run a fresh manager, and
 * `provision` chains two deploys around the issue of the certificate. The remaining helpers read
 * the served distribution and the bucket, edit the lifecycle record under the release lease, or
 * hook and script what a manager meets on the network. Helpers that return a value use non-fatal
 * expectations and fall back to an empty value, since a fatal assertion needs a void function.
 */
#include "support/deploy_fixture.hpp"

#include <stdlib.h>

#include <fstream>
#include <vector>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/features.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/manifest.hpp"
#include "support/cloudfront_site.hpp"
#include "support/edge_client.hpp"

namespace vorlis::site::testing {

namespace cf = aws::cloudfront;

void DeployTest::SetUp() {
  SiteEmulatorTest::SetUp();
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-deploy-XXXXXX").string();
  // `mkdtemp` replaces the X's inside `pattern` itself, so the string holds the real directory
  // name only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  config().SourceDir = dir_.string();
  config().Aliases = {"www.example.com"};
  config().AssetCacheControl = "public, max-age=31536000, immutable";
  config().HTMLCacheControl = "no-cache";
  write("index.html", "<h1>home</h1>");
  write("style.css", "body { color: black; }");
}

void DeployTest::TearDown() {
  std::error_code ignored;
  // The error code overload keeps a failed clean-up from throwing out of the tear-down.
  std::filesystem::remove_all(dir_, ignored);
}

void DeployTest::write(const std::string& key, const std::string& body) {
  std::filesystem::create_directories((dir_ / key).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // following deploy reads them.
  std::ofstream(dir_ / key, std::ios::binary) << body;
}

Outcome DeployTest::deploy(Rights rights) {
  auto m = features(Caller::kAdmin, rights);
  if (!m) return {fail("no manager"), {}};
  Outcome out;
  // The result is filled through the reference even when the status is a failure; `provision`
  // relies on this to get the certificate's ARN from a run that stopped.
  out.status = m->deployer.Deploy(ctx(), out.result);
  return out;
}

Outcome DeployTest::recover() {
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  if (!m) return {fail("no manager"), {}};
  Outcome out;
  out.status = m->deployer.RecoverRetained(ctx(), out.result);
  EXPECT_EQ(m->site.config().ErrorDocument, config().ErrorDocument);  // the run's own choice is undone
  return out;
}

DeployResult DeployTest::provision() {
  Outcome pending = deploy(Rights::kProvisioning);
  // This run is expected to fail: a success would mean that it did not wait for the certificate.
  EXPECT_FALSE(pending.status);
  emulatorControl(site(), "acm/issue", {{"certificate_arn", pending.result.CertificateARN}});
  Outcome done = deploy(Rights::kProvisioning);
  EXPECT_TRUE(done.status) << done.status.error().message();
  // Later counts, such as `creations`, then start from zero and leave out the provisioning itself.
  resetCounters();
  return done.result;
}

cf::DistributionConfig DeployTest::served(const std::string& id) {
  auto got =
      features(Caller::kAdmin, Rights::kRuntime)->site.cloudfront().GetDistributionConfig(ctx(), {.Id = id});
  EXPECT_TRUE(got && got->DistributionConfig) << (got ? "no configuration" : got.error().message());
  return got && got->DistributionConfig ? *got->DistributionConfig : cf::DistributionConfig{};
}

std::string DeployTest::originPath(const DeployResult& r) {
  const cf::DistributionConfig config = served(r.DistributionID);
  // The origin is found by the ID derived from the bucket's name. A missing origin fails the test,
  // while an origin without a path just gives "".
  auto origin = config.findOrigin(naming::ForBucket(r.Bucket).OriginID(r.Bucket));
  EXPECT_TRUE(origin.has_value());
  return origin.has_value() ? origin->originPath().value_or("") : "";
}

bool DeployTest::exists(const std::string& bucket, const std::string& key) {
  auto head = s3().HeadObject(ctx(), {.Bucket = bucket, .Key = key});
  // A 404 is a valid answer here; another error fails the test and still returns false.
  EXPECT_TRUE(head || aws::httpStatus(head.error()) == 404) << head.error().message();
  return head.has_value();
}

std::string DeployTest::body(const std::string& bucket, const std::string& key) {
  auto got = s3().GetObject(ctx(), {.Bucket = bucket, .Key = key});
  EXPECT_TRUE(got) << key << ": " << got.error().message();
  return got ? got->Body : std::string();
}

std::uint64_t DeployTest::creations() {
  return requests("CreateBucket") + requests("CreateOriginAccessControl") + requests("RequestCertificate") +
         requests("CreateFunction") + requests("CreateDistributionWithTags") + requests("CreateDistribution");
}

// The order matters: the bucket is proved to be the site's, then the lease is taken, and only then
// is the record read, changed and written, so the whole edit happens under the lease.
void DeployTest::recordActiveRelease(const std::string& bucket, const std::string& prefix) {
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  auto id = m->site.accountIdentity(ctx());
  ASSERT_TRUE(id);
  const SiteTarget site(AccountID(id->accountID), Partition(id->partition), BucketName(bucket));
  auto proven = m->infra.bucket.prove(ctx(), site);
  ASSERT_TRUE(proven) << proven.error().message();
  auto lease = m->leases.acquireReleaseMutationLease(ctx(), site);
  ASSERT_TRUE(lease) << lease.error().message();
  auto record = m->infra.lifecycle.read(ctx(), *proven);
  // Starts as a failure, so that a record that is absent or cannot be read fails the final
  // assertion.
  Status written = fail("no lifecycle record");
  if (record && *record) {
    (*record)->ActiveReleaseID = releaseIDFromPrefix(prefix);
    (*record)->ActiveReleasePrefix = prefix;
    written = m->infra.lifecycle.write(lease->mutation(), &**record);
  }
  // Released before the assertion, which would otherwise return with the lease not explicitly
  // released when the write failed.
  lease->release();
  ASSERT_TRUE(written) << written.error().message();
}

// The hook rides on a delay fault. With `skip` 0 it runs at the first matching request, with 2 at
// the third. Anything it captures by reference must outlive the requests that can trigger it.
void DeployTest::onRequest(std::string operation, std::function<void()> hook, std::string keyPrefix,
                           int skip) {
  awsemu::Fault f;
  f.operation = std::move(operation);
  f.kind = awsemu::FaultKind::kDelay;
  f.keyPrefix = std::move(keyPrefix);
  f.skip = skip;
  f.hook = std::move(hook);
  fault(std::move(f));
}

std::shared_ptr<ScriptedResolver> DeployTest::edgeDNS(const std::string& distributionDomain) {
  auto dns = std::make_shared<ScriptedResolver>();
  // The domain is captured by value because the resolver outlives this call.
  dns->cname = [distributionDomain](const Context&, std::string_view host) -> Result<std::string> {
    // A host answered with its own name has no CNAME. Other hosts get the distribution's domain
    // with the trailing dot of a fully qualified name.
    if (host == "example.com") return std::string(host);
    return distributionDomain + ".";
  };
  dns->host = [](const Context&, std::string_view) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  return dns;
}

ManagerOptions DeployTest::edgeVerification(const std::string& distributionDomain) {
  return {.resolver = edgeDNS(distributionDomain), .https = edgeProbe(site().emulator())};
}

}  // namespace vorlis::site::testing
