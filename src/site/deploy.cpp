// The deploy: bring the site's infrastructure to the configured state, publish the local files (or
// a retained release) and switch the site to them. Every step finds what exists first, so a run
// that stopped half-way is completed by the next one; the one expected stop is a certificate that
// DNS has not validated yet, which hands its validation records to the operator.
//
// From the lease on, every request runs under the lease's token, so that losing the lease cancels
// the run, and the lease is released on every exit.

#include "site/deploy.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "site/classify.hpp"
#include "site/lookups.hpp"
#include "site/manager.hpp"
#include "site/ownership.hpp"
#include "site/release_manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

const Error ErrCertificatePending("certificate is pending DNS validation");
const Error ErrNoRetainedReleaseRecovery("no retained release recovery is available");

namespace cf = aws::cloudfront;

namespace {

// Where ACM keeps the certificates CloudFront serves.
constexpr std::string_view kCertificateRegion = "us-east-1";
// The error page a recovered release brings along when none is configured.
constexpr std::string_view kRecoveredErrorDocument = "404.html";

// Runs `f` when the scope ends, however it ends.
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { f_(); }

 private:
  F f_;
};

// What the steps before the lease determined.
struct DeployPlan {
  std::string bucket;
  std::string partition;
  std::string account;
  bool retained = false;               // a retained release is activated; no local file is read
  std::vector<sitefiles::File> files;  // the local site files (not for a retained release)
  std::string releaseID;               // atomic deploys and recovery
  std::string prefix;                  // the release prefix; empty: the bucket root
};

// The content source: the retained release, or the collected local files and (atomic) their release.
Status planContent(const config::Config& cfg, std::string_view retainedPrefix, DeployPlan& plan) {
  if (!retainedPrefix.empty()) {
    plan.retained = true;
    plan.releaseID = releaseIDFromPrefix(retainedPrefix);
    if (plan.releaseID.empty()) return fail("retained recovery release prefix is invalid");
    plan.prefix = std::string(retainedPrefix);
    return {};
  }
  VORLIS_ASSIGN(plan.files, sitefiles::Collect(cfg.SourceDir, "", cfg.AssetCacheControl, cfg.HTMLCacheControl,
                                               cfg.ExcludePatterns));
  if (plan.files.empty()) return fail("VORLIS_SOURCE_DIR contains no uploadable files");
  const bool hasIndex = std::any_of(plan.files.begin(), plan.files.end(),
                                    [&](const sitefiles::File& f) { return f.Key == cfg.IndexDocument; });
  if (!hasIndex) {
    return fail("VORLIS_SOURCE_DIR does not contain the root index document {}", quote(cfg.IndexDocument));
  }
  if (cfg.AtomicDeploy) {
    plan.releaseID = releaseID(plan.files);
    plan.prefix = naming::releasePrefixFor(plan.bucket, plan.releaseID);
  }
  return {};
}

// Everything once the lease is held, each request under its token.
Status deployLocked(Manager& m, const DeployPlan& plan, HeldReleaseMutationLease& lease,
                    DeployResult& result) {
  const Context& ctx = lease.context();
  const std::string& bucket = plan.bucket;
  if (auto prepared = m.prepareDeployContentInfrastructure(ctx, bucket, plan.partition, plan.account, &lease);
      !prepared) {
    return fail(
        wrap("revalidate private site infrastructure immediately before deploy upload", prepared.error()));
  }

  if (plan.retained) {
    VORLIS_TRY(m.assertRetainedRecoveryTarget(ctx, bucket, plan.account, plan.prefix, &lease));
  } else {
    m.log("Uploading {} site file(s)...", plan.files.size());
    UploadCounts counts;
    VORLIS_TRY(m.uploadFiles(ctx, bucket, plan.prefix, plan.files, &lease, counts));
    if (!plan.prefix.empty()) {
      VORLIS_TRY(m.writeReleaseManifest(ctx, bucket, plan.releaseID, plan.prefix, plan.files, &lease));
      m.log("Verifying complete release {}...", plan.releaseID);
      if (auto verified = m.readVerifiedReleaseManifest(ctx, bucket, plan.releaseID, &lease); !verified) {
        return fail(wrap("verify release before activation", verified.error()));
      }
    }
  }

  VORLIS_ASSIGN(const std::string oacID, m.ensureOriginAccessControl(ctx, bucket, &lease));

  // The lifecycle generation: needed only while the certificate or the distribution is still to be
  // made, or is not recorded yet.
  VORLIS_ASSIGN(std::optional<aws::acm::CertificateSummary> certificate, m.findCertificateReadOnly(ctx));
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> distribution, m.findDistribution(ctx));
  std::optional<lifecycleGenerationState> lifecycle;
  if (certificate && distribution) {
    VORLIS_ASSIGN(lifecycle, m.readLifecycleGeneration(ctx, bucket, plan.account));
    if (lifecycle && !lifecycle->CertificateARN.empty() && !lifecycle->DistributionID.empty())
      lifecycle.reset();
  } else {
    VORLIS_ASSIGN(lifecycle, m.prepareLifecycleGeneration(ctx, bucket, plan.account, oacID, &lease));
  }
  lifecycleGenerationState* generation = lifecycle ? &*lifecycle : nullptr;

  m.log("Ensuring ACM certificate exists in {}...", kCertificateRegion);
  VORLIS_ASSIGN(EnsuredCertificate ensured,
                m.ensureCertificate(ctx, bucket, plan.account, generation, &lease));
  result.CertificateARN = ensured.ARN;
  result.CertificateStatus = ensured.Status;
  result.ValidationRecords = std::move(ensured.ValidationRecords);
  if (ensured.Status != kCertificateIssued) return fail(ErrCertificatePending);

  if (!plan.prefix.empty()) {
    if (auto verified = m.readVerifiedReleaseManifest(ctx, bucket, plan.releaseID, &lease); !verified) {
      return fail(wrap("reverify release immediately before activation", verified.error()));
    }
  }

  VORLIS_TRY(lease.assertOwned(ctx));
  VORLIS_ASSIGN(const std::string functionARN, m.ensureRoutingFunction(ctx, &lease));

  m.log("Ensuring CloudFront distribution exists...");
  VORLIS_TRY(lease.assertOwned(ctx));
  const DistributionTargets targets{.bucket = bucket,
                                    .certificateARN = ensured.ARN,
                                    .oacID = oacID,
                                    .functionARN = functionARN,
                                    .prefix = plan.prefix};
  VORLIS_ASSIGN(cf::Distribution served,
                m.ensureDistribution(ctx, plan.account, targets, generation, &lease));
  result.DistributionID = served.Id;
  result.DistributionDomain = served.DomainName;
  result.DistributionStatus = served.Status;

  VORLIS_TRY(lease.assertOwned(ctx));
  VORLIS_TRY(m.allowDistributionRead(ctx, bucket, plan.partition, plan.account, served.Id, &lease,
                                     lease.ownershipID()));

  for (const std::string& host : m.allDomains()) {
    result.SiteRecords.push_back(siteDNSRecord(host, served.DomainName));
  }
  if (!result.SiteRecords.empty()) result.SiteRecord = result.SiteRecords.front();

  if (auto waited = m.waitForDistributionAndInvalidations(ctx, served.Id); !waited) {
    return fail(wrap("wait before post-deploy invalidation", waited.error()));
  }
  VORLIS_TRY(lease.assertOwned(ctx));
  const std::string paths[] = {"/*"};
  VORLIS_ASSIGN(result.InvalidationID, m.createInvalidation(ctx, served.Id, paths));
  return {};
}

}  // namespace

Status Manager::Deploy(const Context& ctx, DeployResult& result) {
  return deploy(ctx, "", result);
}

Status Manager::deploy(const Context& ctx, std::string_view retainedPrefix, DeployResult& result) {
  VORLIS_ASSIGN(const AccountIdentity identity, accountIdentity(ctx));
  DeployPlan plan;
  plan.bucket = bucketName(identity.accountID);
  plan.partition = identity.partition;
  plan.account = identity.accountID;
  result.Bucket = plan.bucket;
  if (!cfg_.LogBucket.empty() && cfg_.LogBucket == plan.bucket) {
    return fail("the CloudFront access-log bucket must be separate from the private site bucket");
  }
  if (!infrastructureProvisioning_) VORLIS_TRY(assertExistingDistributionForDeploy(ctx, plan.bucket));

  log("Ensuring private S3 bucket {} exists in {}...", plan.bucket, cfg_.Region);
  VORLIS_TRY(ensureBucket(ctx, plan.bucket, plan.account));
  VORLIS_TRY(configureBucket(ctx, plan.bucket));
  if (auto safe = assertSafeBucketPolicy(ctx, plan.bucket, plan.partition, plan.account); !safe) {
    return fail(wrap("validate S3 bucket policy before uploading content", safe.error()));
  }

  VORLIS_TRY(planContent(cfg_, retainedPrefix, plan));
  result.ReleaseID = plan.releaseID;
  result.ReleasePrefix = plan.prefix;

  VORLIS_ASSIGN(std::unique_ptr<HeldReleaseMutationLease> lease,
                acquireReleaseMutationLease(ctx, plan.bucket));
  const OnExit release([&] { releaseMutationLease(lease.get()); });
  VORLIS_TRY(lease->assertOwned(lease->context()));
  return deployLocked(*this, plan, *lease, result);
}

Status Manager::RecoverRetained(const Context& ctx, DeployResult& result) {
  VORLIS_TRY(assertInfrastructureProvisioningAllowed());
  VORLIS_ASSIGN(const AccountIdentity identity, accountIdentity(ctx));
  const std::string bucket = bucketName(identity.accountID);

  if (auto head = s3_->HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = identity.accountID});
      !head) {
    if (httpStatusOf(head.error()) == 404) return fail(ErrNoRetainedReleaseRecovery);
    return fail(wrap("inspect retained recovery bucket", head.error()));
  }
  auto marker = ReadBucketOwnership(ctx, *s3_, bucket, identity.accountID, cfg_.Domain);
  if (!marker) return fail(wrap("validate retained recovery bucket ownership", marker.error()));
  VORLIS_TRY(rememberBucketOwnership(bucket, marker->OwnershipID));

  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> record,
                readLifecycleGeneration(ctx, bucket, identity.accountID));
  if (!record || record->ActiveReleaseID.empty()) return fail(ErrNoRetainedReleaseRecovery);
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> distribution, findDistribution(ctx));
  if (distribution) {
    VORLIS_ASSIGN(std::string active, activeReleasePrefixForDistribution(ctx, bucket, &*distribution));
    if (active != record->ActiveReleasePrefix) return fail(ErrNoRetainedReleaseRecovery);
  }

  auto manifest =
      readVerifiedReleaseManifestMode(ctx, bucket, record->ActiveReleaseID, false, false, nullptr);
  if (!manifest) return fail(wrap("verify retained recovery release", manifest.error()));

  // The release's own error page serves the 404s for this run when none is configured.
  const std::string configuredErrorDocument = cfg_.ErrorDocument;
  const OnExit restore([&] { cfg_.ErrorDocument = configuredErrorDocument; });
  const bool hasErrorPage =
      std::any_of(manifest->Files.begin(), manifest->Files.end(),
                  [](const releaseFile& f) { return f.Key == kRecoveredErrorDocument; });
  if (cfg_.ErrorDocument.empty() && hasErrorPage) cfg_.ErrorDocument = kRecoveredErrorDocument;
  return deploy(ctx, record->ActiveReleasePrefix, result);
}

}  // namespace vorlis::site
