// The deploy against the emulator: the first provisioning run stopping for DNS validation of the
// certificate, the next one creating and activating the distribution, unchanged and changed content,
// runtime credentials with and without provisioned infrastructure, the refusals before the lease,
// the lease held by another run, recovery of a retained release, and the content commands' checks.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "naming/site_names.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/classify.hpp"
#include "site/features.hpp"
#include "site/releases/lease.hpp"
#include "support/cloudfront_site.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;
using testing::Caller;
using testing::Rights;

using testing::Outcome;

class SiteDeploy : public testing::DeployTest {};

TEST_F(SiteDeploy, ProvisioningStopsForTheCertificateThenPublishesAndReusesUnchangedContent) {
  Outcome pending = deploy(Rights::kProvisioning);
  ASSERT_FALSE(pending.status);
  EXPECT_TRUE(is(pending.status.error(), ErrCertificatePending)) << pending.status.error().message();
  const DeployResult& first = pending.result;
  EXPECT_EQ(first.CertificateStatus, "PENDING_VALIDATION");
  ASSERT_EQ(first.ValidationRecords.size(), 2u);
  EXPECT_EQ(first.ValidationRecords[1].Domain, "www.example.com");
  // The release is uploaded and complete but nothing of CloudFront's distribution exists; the lease is gone.
  ASSERT_FALSE(first.ReleaseID.empty());
  EXPECT_EQ(first.ReleasePrefix, naming::releasePrefixFor(first.Bucket, first.ReleaseID));
  EXPECT_TRUE(exists(first.Bucket, first.ReleasePrefix + "/index.html"));
  EXPECT_TRUE(exists(first.Bucket, first.ReleasePrefix + "/.release.json"));
  EXPECT_FALSE(exists(first.Bucket, naming::mutationLockKeyFor(first.Bucket)));
  EXPECT_TRUE(first.DistributionID.empty());
  EXPECT_EQ(requests("CreateDistributionWithTags") + requests("CreateDistribution"), 0u);
  std::vector<std::string> steps;  // without the per-file lines of the upload
  for (const std::string& line : progress().lines()) {
    if (!line.starts_with(" ")) steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Ensuring private S3 bucket " + first.Bucket + " exists in us-east-1...",
                       "Uploading 2 site file(s)...", "Verifying complete release " + first.ReleaseID + "...",
                       "Ensuring ACM certificate exists in us-east-1..."}));

  // Issued: the same certificate, the distribution serving the release, the grant, the invalidation.
  testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", first.CertificateARN}});
  Outcome published = deploy(Rights::kProvisioning);
  ASSERT_TRUE(published.status) << published.status.error().message();
  const DeployResult& second = published.result;
  EXPECT_EQ(second.CertificateARN, first.CertificateARN);
  EXPECT_EQ(second.CertificateStatus, "ISSUED");
  EXPECT_EQ(second.ReleaseID, first.ReleaseID);
  ASSERT_FALSE(second.DistributionID.empty());
  EXPECT_EQ(originPath(second), "/" + second.ReleasePrefix);
  EXPECT_FALSE(second.InvalidationID.empty());
  EXPECT_EQ(second.SiteRecords,
            (std::vector<DNSRecord>{siteDNSRecord("example.com", second.DistributionDomain),
                                    siteDNSRecord("www.example.com", second.DistributionDomain)}));
  EXPECT_EQ(second.SiteRecord, second.SiteRecords.front());
  {
    auto m = features(Caller::kAdmin, Rights::kRuntime);
    auto site = m->site.resolveTarget(ctx());
    ASSERT_TRUE(site);
    ASSERT_EQ(site->bucket().str(), second.Bucket);
    Status policy = m->infra.policy.assertManaged(ctx(), *site, second.DistributionID);
    EXPECT_TRUE(policy) << policy.error().message();
  }

  // Unchanged content: same release, no distribution update, still an invalidation (a new one: its
  // caller reference follows the clock).
  clock()->advance(std::chrono::seconds(1));
  resetCounters();
  Outcome again = deploy(Rights::kProvisioning);
  ASSERT_TRUE(again.status) << again.status.error().message();
  EXPECT_EQ(again.result.ReleaseID, second.ReleaseID);
  EXPECT_EQ(again.result.ReleasePrefix, second.ReleasePrefix);
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_NE(again.result.InvalidationID, second.InvalidationID);
  EXPECT_EQ(creations(), 0u);

  // A changed file: a new release, and the origin path switches to it.
  write("index.html", "<h1>home, again</h1>");
  Outcome changed = deploy(Rights::kProvisioning);
  ASSERT_TRUE(changed.status) << changed.status.error().message();
  EXPECT_NE(changed.result.ReleaseID, second.ReleaseID);
  EXPECT_EQ(changed.result.DistributionID, second.DistributionID);
  EXPECT_EQ(originPath(changed.result), "/" + changed.result.ReleasePrefix);
}

TEST_F(SiteDeploy, RuntimeCredentialsPublishOnlyWhatIsProvisioned) {
  // Nothing provisioned: the gate refuses before any S3 request.
  Outcome refused = deploy(Rights::kRuntime);
  ASSERT_FALSE(refused.status);
  EXPECT_TRUE(is(refused.status.error(), ErrInfrastructureProvisioningRequired))
      << refused.status.error().message();
  EXPECT_EQ(s3Requests(), 0u);
  EXPECT_EQ(creations(), 0u);

  const DeployResult provisioned = provision();
  write("about.html", "<h1>about</h1>");
  Outcome published = deploy(Rights::kRuntime);
  ASSERT_TRUE(published.status) << published.status.error().message();
  EXPECT_NE(published.result.ReleaseID, provisioned.ReleaseID);
  EXPECT_EQ(originPath(published.result), "/" + published.result.ReleasePrefix);
  EXPECT_FALSE(published.result.InvalidationID.empty());
  EXPECT_EQ(creations(), 0u);

  // The certificate back in validation: the run stops with its records and the site keeps its release.
  testing::emulatorControl(
      site(), "acm/fail",
      {{"certificate_arn", provisioned.CertificateARN}, {"status", "PENDING_VALIDATION"}});
  write("contact.html", "<h1>contact</h1>");
  resetCounters();
  Outcome pending = deploy(Rights::kRuntime);
  ASSERT_FALSE(pending.status);
  EXPECT_TRUE(is(pending.status.error(), ErrCertificatePending)) << pending.status.error().message();
  EXPECT_EQ(pending.result.ValidationRecords.size(), 2u);
  EXPECT_NE(pending.result.ReleaseID, published.result.ReleaseID);
  EXPECT_EQ(originPath(published.result), "/" + published.result.ReleasePrefix);
  EXPECT_EQ(requests("UpdateDistribution") + requests("CreateInvalidation"), 0u);
}

TEST_F(SiteDeploy, UnusableSourcesAndSettingsAreRefusedBeforeTheLease) {
  // Without a distribution, an account with a bucket: the first deploy ends at the certificate.
  Outcome first = deploy(Rights::kProvisioning);
  ASSERT_FALSE(first.status);
  const std::string bucket = first.result.Bucket;
  auto other = features(Caller::kAdmin, Rights::kProvisioning);
  auto site = other->site.resolveTarget(ctx());
  ASSERT_TRUE(site);
  ASSERT_EQ(site->bucket().str(), bucket);
  auto held = other->leases.acquireReleaseMutationLease(ctx(), *site);
  ASSERT_TRUE(held) << held.error().message();

  // Another run holds the lease: this one stops at it, uploading nothing.
  write("new.html", "<h1>new</h1>");
  resetCounters();
  Outcome blocked = deploy(Rights::kProvisioning);
  ASSERT_FALSE(blocked.status);
  EXPECT_TRUE(blocked.status.error().message().starts_with("another release mutation is in progress"))
      << blocked.status.error().message();
  EXPECT_FALSE(exists(bucket, naming::releasePrefixFor(bucket, blocked.result.ReleaseID) + "/new.html"));

  // The content checks come before the lease: they answer although it is held.
  const struct {
    std::string name;
    std::function<void()> change;
    std::string message;
  } cases[] = {
      {"no index document", [&] { std::filesystem::remove(dir_ / "index.html"); },
       "VORLIS_SOURCE_DIR does not contain the root index document \"index.html\""},
      {"only excluded files", [&] { config().ExcludePatterns = {"*"}; },
       "VORLIS_SOURCE_DIR contains no uploadable files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Outcome refused = deploy(Rights::kProvisioning);
    ASSERT_FALSE(refused.status);
    EXPECT_EQ(refused.status.error().message(), c.message);
  }
  held->release();

  // A log bucket equal to the site bucket is refused before any S3 request.
  config().ExcludePatterns.clear();
  config().LogBucket = bucket;
  resetCounters();
  Outcome logging = deploy(Rights::kProvisioning);
  ASSERT_FALSE(logging.status);
  EXPECT_EQ(logging.status.error().message(),
            "the CloudFront access-log bucket must be separate from the private site bucket");
  EXPECT_EQ(s3Requests(), 0u);
}

TEST_F(SiteDeploy, RecoveryServesTheRetainedReleaseOrReportsThatThereIsNone) {
  // No bucket at all.
  Outcome none = recover();
  ASSERT_FALSE(none.status);
  EXPECT_TRUE(is(none.status.error(), ErrNoRetainedReleaseRecovery)) << none.status.error().message();

  write("404.html", "<h1>not here</h1>");
  const DeployResult provisioned = provision();
  EXPECT_EQ(served(provisioned.DistributionID).customErrorResponses().size(), 0u);

  // A record without an active release, then one naming a release the distribution does not serve.
  Outcome unrecorded = recover();
  EXPECT_TRUE(!unrecorded.status && is(unrecorded.status.error(), ErrNoRetainedReleaseRecovery));
  const std::string elsewhere = naming::releasePrefixFor(provisioned.Bucket, std::string(32, 'a'));
  recordActiveRelease(provisioned.Bucket, elsewhere);
  Outcome differs = recover();
  ASSERT_FALSE(differs.status);
  EXPECT_TRUE(is(differs.status.error(), ErrNoRetainedReleaseRecovery)) << differs.status.error().message();

  // The recorded release is the one served: recovered without reading local files (a plain deploy
  // would now refuse the source), with its 404.html as the error page.
  recordActiveRelease(provisioned.Bucket, provisioned.ReleasePrefix);
  std::filesystem::remove(dir_ / "index.html");
  resetCounters();
  Outcome recovered = recover();
  ASSERT_TRUE(recovered.status) << recovered.status.error().message();
  EXPECT_EQ(recovered.result.ReleaseID, provisioned.ReleaseID);
  EXPECT_EQ(recovered.result.ReleasePrefix, provisioned.ReleasePrefix);
  EXPECT_EQ(originPath(recovered.result), "/" + provisioned.ReleasePrefix);
  EXPECT_EQ(served(provisioned.DistributionID).customErrorResponses(),
            (std::vector<cf::CustomErrorResponse>{{.ErrorCode = 403,
                                                   .ResponsePagePath = "/404.html",
                                                   .ResponseCode = "404",
                                                   .ErrorCachingMinTTL = 0}}));
  EXPECT_FALSE(recovered.result.InvalidationID.empty());
}

TEST_F(SiteDeploy, ContentCommandsFindTheManagedTargetOnlyOnceItIsDeployed) {
  ASSERT_FALSE(deploy(Rights::kProvisioning).status);  // bucket and content, no distribution, no policy
  auto m = features(Caller::kAdmin, Rights::kRuntime);
  auto site = m->site.resolveTarget(ctx());
  ASSERT_TRUE(site);
  Status absent = m->infra.contentTarget.assertExists(ctx(), *site);
  ASSERT_FALSE(absent);
  EXPECT_EQ(
      absent.error().message(),
      "managed CloudFront distribution or its exact S3 bucket policy is absent; run `vorlis bootstrap-user "
      "--provision` with administrator credentials");
  Status missing = m->infra.contentTarget.assertReady(ctx(), *site);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "managed CloudFront distribution does not exist; run `vorlis bootstrap-user --provision` with "
            "administrator credentials");

  // The preparation of a deploy's content runs under the lease only: it takes the mutation.
  static_assert(!std::is_invocable_v<decltype(&Deployer::prepareDeployContentInfrastructure), Deployer&,
                                     const Context&, std::string*>);
  static_assert(std::is_invocable_v<decltype(&Deployer::prepareDeployContentInfrastructure), Deployer&,
                                    Mutation&, std::string*>);

  provision();
  Status exists = m->infra.contentTarget.assertExists(ctx(), *site);
  EXPECT_TRUE(exists) << exists.error().message();
  Status ready = m->infra.contentTarget.assertReady(ctx(), *site);
  EXPECT_TRUE(ready) << ready.error().message();
}

}  // namespace
}  // namespace vorlis::site
