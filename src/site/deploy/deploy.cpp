// The deploy: bring the site's infrastructure to the configured state, publish the local files (or
// a retained release) and switch the site to them. Every step finds what exists first, so a run
// that stopped half-way is completed by the next one; the one expected stop is a certificate that
// DNS has not validated yet, which hands its validation records to the operator.
//
// From the lease on, every request runs under the lease's token, so that losing the lease cancels
// the run, and the lease is released on every exit.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/background_collection.hpp"
#include "site/common/classify.hpp"
#include "site/deploy/deployer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lookups.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

// What the steps before the lease determined.
struct DeployPlan {
  SiteTarget site;
  bool retained = false;                 // a retained release is activated; no local file is read
  std::vector<sitefiles::File> files{};  // the local site files (not for a retained release)
  std::string releaseID{};               // atomic deploys and recovery
  std::string prefix{};                  // the release prefix; empty: the bucket root
};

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

// The content source: the retained release, or the collected local files and (atomic) their release.
Status planContent(const config::Config& cfg, std::string_view retainedPrefix,
                   std::optional<BackgroundCollection>& collection, DeployPlan& plan) {
  if (!retainedPrefix.empty()) {
    plan.retained = true;
    plan.releaseID = releaseIDFromPrefix(retainedPrefix);
    if (plan.releaseID.empty()) return fail("retained recovery release prefix is invalid");
    plan.prefix = std::string(retainedPrefix);
    return {};
  }
  VORLIS_ASSIGN(plan.files, collection->take());
  if (plan.files.empty()) return fail("VORLIS_SOURCE_DIR contains no uploadable files");
  const bool hasIndex = std::any_of(plan.files.begin(), plan.files.end(),
                                    [&](const sitefiles::File& f) { return f.Key == cfg.IndexDocument; });
  if (!hasIndex) {
    return fail("VORLIS_SOURCE_DIR does not contain the root index document {}", quote(cfg.IndexDocument));
  }
  if (cfg.AtomicDeploy) {
    plan.releaseID = releaseID(plan.files);
    plan.prefix = plan.site.ns().ReleasePrefix(plan.releaseID);
  }
  return {};
}

}  // namespace

// Everything once the lease is held, each request under its token.
Status Deployer::deployLocked(const DeployPlan& plan, Mutation& mutation, DeployResult& result) {
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  // The lease's first assertion and the re-validation of the infrastructure go out together; the
  // assertion is judged first, and every write of the re-validation stays fenced by its own.
  std::string activePrefix;
  Status owned;
  Status prepared;
  {
    const std::function<void()> checks[] = {
        [&] { owned = mutation.assertOwned(); },
        [&] { prepared = prepareDeployContentInfrastructure(mutation, &activePrefix); }};
    runSideBySide(checks);
  }
  VORLIS_TRY(owned);
  if (!prepared) {
    return fail(
        wrap("revalidate private site infrastructure immediately before deploy upload", prepared.error()));
  }

  // The lookups that decide what to ensure (the origin access control, the certificate, the
  // distribution and the lifecycle record) need nothing of the release and nothing of each other:
  // they run beside the publication, under the same lease, and everything is judged in the order in
  // which it once ran one after the other, the publication first.
  Status published;
  Result<OriginAccessObservation> oacSearch = fail("CloudFront origin access controls were not read");
  Result<std::optional<aws::acm::CertificateSummary>> certificate = fail("ACM certificates were not read");
  std::optional<aws::acm::DescribeCertificateOutput> described;
  Result<std::optional<cf::DistributionSummary>> distribution =
      fail("CloudFront distributions were not read");
  Result<std::optional<lifecycleGenerationState>> record = fail("lifecycle generation state was not read");
  {
    const auto publish = [&] {
      published = plan.retained
                      ? assertRetainedRecoveryTarget(mutation, plan.prefix)
                      : publishFiles(mutation, plan.releaseID, plan.prefix, plan.files, activePrefix);
    };
    const std::function<void()> steps[] = {
        publish, [&] { oacSearch = infra_.originAccess.searchForEnsure(ctx, site); },
        [&] { certificate = infra_.certificate.find(ctx, &described); },
        [&] { distribution = infra_.distribution.find(ctx, site); },
        [&] { record = infra_.lifecycle.read(ctx, site); }};
    runSideBySide(steps);
  }
  VORLIS_TRY(published);
  VORLIS_ASSIGN(const std::string oacID, infra_.originAccess.ensureFrom(mutation, oacSearch));
  if (!certificate) return fail(certificate.error());
  if (!distribution) return fail(distribution.error());

  // The lifecycle generation: needed only while the certificate or the distribution is still to be
  // made, or is not recorded yet.
  std::optional<lifecycleGenerationState> lifecycle;
  if (*certificate && *distribution) {
    VORLIS_ASSIGN(lifecycle, std::move(record));
    if (lifecycle && !lifecycle->CertificateARN.empty() && !lifecycle->DistributionID.empty())
      lifecycle.reset();
  } else {
    VORLIS_ASSIGN(lifecycle, infra_.lifecycle.prepare(mutation, oacID));
  }
  lifecycleGenerationState* generation = lifecycle ? &*lifecycle : nullptr;

  site_.log("Ensuring ACM certificate exists in {}...", kCertificateRegion);
  VORLIS_ASSIGN(EnsuredCertificate ensured,
                infra_.certificate.ensure(mutation, generation, &*certificate, &described));
  result.CertificateARN = ensured.ARN;
  result.CertificateStatus = ensured.Status;
  result.ValidationRecords = std::move(ensured.ValidationRecords);
  if (ensured.Status != kCertificateIssued) return fail(ErrCertificatePending);

  // The distribution is found again for its update beside the release's reverification (it is
  // proved afresh there all the same).
  if (!plan.prefix.empty()) {
    Result<releaseManifest> verified = fail("release was not reverified");
    const std::function<void()> reads[] = {
        [&] { verified = releases_.manifests.readVerified(mutation, plan.releaseID); },
        [&] { distribution = infra_.distribution.find(ctx, site); }};
    runSideBySide(reads);
    if (!verified) return fail(wrap("reverify release immediately before activation", verified.error()));
  } else {
    distribution = infra_.distribution.find(ctx, site);
  }

  VORLIS_TRY(mutation.assertOwned());
  const bool functionNeeded = [&] {
    auto desired = infra_.routingFunction.desired(site);
    return !desired || !desired->name.empty();
  }();
  VORLIS_ASSIGN(const std::string functionARN, infra_.routingFunction.ensure(mutation));

  site_.log("Ensuring CloudFront distribution exists...");
  // Without a routing function nothing was sent since the assertion above: it is not made twice.
  if (functionNeeded) VORLIS_TRY(mutation.assertOwned());
  const DistributionTargets targets{.bucket = site.bucket(),
                                    .certificateARN = ensured.ARN,
                                    .oacID = oacID,
                                    .functionARN = functionARN,
                                    .prefix = plan.prefix};
  VORLIS_ASSIGN(cf::Distribution served,
                infra_.distribution.ensure(mutation, targets, generation, &distribution));
  result.DistributionID = served.Id;
  result.DistributionDomain = served.DomainName;
  result.DistributionStatus = served.Status;

  VORLIS_TRY(mutation.assertOwned());
  VORLIS_TRY(infra_.policy.allowRead(mutation, served.Id));

  for (const std::string& host : site_.allDomains()) {
    result.SiteRecords.push_back(siteDNSRecord(host, served.DomainName));
  }
  if (!result.SiteRecords.empty()) result.SiteRecord = result.SiteRecords.front();

  // The distribution serves the release now: a failure from here on leaves it active with the cache
  // not invalidated.
  auto invalidated = [&]() -> Result<std::string> {
    if (auto waited = infra_.distribution.waitUntilSettled(ctx, served.Id); !waited) {
      return fail(wrap("wait before post-deploy invalidation", waited.error()));
    }
    VORLIS_TRY(mutation.assertOwned());
    const std::string paths[] = {"/*"};
    return releases_.activation.invalidate(mutation, served.Id, paths);
  }();
  if (!invalidated) return fail(releaseActiveWithoutInvalidation(plan.releaseID, invalidated.error()));
  result.InvalidationID = std::move(*invalidated);
  return {};
}

Status Deployer::Deploy(const Context& ctx, DeployResult& result) {
  std::optional<BackgroundCollection> collection(std::in_place, cfg_, "");
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  return deploy(ctx, site, "", collection, result);
}

Status Deployer::deploy(const Context& ctx, const SiteTarget& site, std::string_view retainedPrefix,
                        std::optional<BackgroundCollection>& collection, DeployResult& result) {
  DeployPlan plan{.site = site};
  result.Bucket = site.bucket().str();
  if (!cfg_.LogBucket.empty() && cfg_.LogBucket == site.bucket().view()) {
    return fail("the CloudFront access-log bucket must be separate from the private site bucket");
  }
  const auto bucketSteps = [&]() -> Status {
    VORLIS_TRY(infra_.bucket.ensure(ctx, site));
    return infra_.bucket.configure(ctx, site);
  };
  const auto announceBucket = [&] {
    site_.log("Ensuring private S3 bucket {} exists in {}...", site.bucket(), cfg_.Region);
  };
  Status safe;
  if (!site_.infrastructureProvisioning()) {
    // A runtime manager's check finds and proves the distribution and reads the bucket policy; the
    // policy's safety is judged on both instead of looking them up again. Without provisioning rights
    // the bucket's steps cannot change anything (every create and repair passes the provisioning gate
    // first), so they run beside the reads that only a complete infrastructure gets; their answer is
    // judged after the check, with the report line between, as when they ran after it.
    ExistingInfrastructure check{.beside = bucketSteps};
    VORLIS_TRY(assertExistingDistributionForDeploy(ctx, site, check));
    announceBucket();
    VORLIS_TRY(check.besideResult ? *check.besideResult : bucketSteps());
    safe = infra_.policy.assertSafe(ctx, site, check.distribution, check.policy);
  } else {
    announceBucket();
    VORLIS_TRY(bucketSteps());
    safe = infra_.policy.assertSafe(ctx, site);
  }
  if (!safe) return fail(wrap("validate S3 bucket policy before uploading content", safe.error()));

  VORLIS_TRY(planContent(cfg_, retainedPrefix, collection, plan));
  result.ReleaseID = plan.releaseID;
  result.ReleasePrefix = plan.prefix;

  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, site));
  return deployLocked(plan, held.mutation(), result);
}

Status Deployer::RecoverRetained(const Context& ctx, DeployResult& result) {
  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_ASSIGN(const SiteTarget target, site_.resolveTarget(ctx));
  const std::string& bucket = target.bucket().str();

  if (auto head =
          site_.s3().HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = target.account().str()});
      !head) {
    if (aws::httpStatus(head.error()) == 404) return fail(ErrNoRetainedReleaseRecovery);
    return fail(wrap("inspect retained recovery bucket", head.error()));
  }
  auto proven = ProveSiteOwnership(ctx, site_.s3(), target, cfg_.Domain);
  if (!proven) return fail(wrap("validate retained recovery bucket ownership", proven.error()));
  const ProvenSite& site = *proven;
  VORLIS_TRY(site_.rememberBucketOwnership(bucket, site.ownershipID().view()));

  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> record, infra_.lifecycle.read(ctx, site));
  if (!record || record->ActiveReleaseID.empty()) return fail(ErrNoRetainedReleaseRecovery);
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> distribution, infra_.distribution.find(ctx, site));
  if (distribution) {
    VORLIS_ASSIGN(std::string active, releases_.activation.activePrefixOf(ctx, site, &*distribution));
    if (active != record->ActiveReleasePrefix) return fail(ErrNoRetainedReleaseRecovery);
  }

  auto manifest = releases_.manifests.readVerifiedReadOnly(ctx, site, record->ActiveReleaseID);
  if (!manifest) return fail(wrap("verify retained recovery release", manifest.error()));

  // The release's own error page serves the 404s for this run when none is configured.
  const std::string configuredErrorDocument = cfg_.ErrorDocument;
  const OnExit restore([&] { site_.setErrorDocument(configuredErrorDocument); });
  const bool hasErrorPage =
      std::any_of(manifest->Files.begin(), manifest->Files.end(),
                  [](const releaseFile& f) { return f.Key == kRecoveredErrorDocument; });
  if (cfg_.ErrorDocument.empty() && hasErrorPage)
    site_.setErrorDocument(std::string(kRecoveredErrorDocument));
  std::optional<BackgroundCollection> noLocalFiles;
  return deploy(ctx, site, record->ActiveReleasePrefix, noLocalFiles, result);
}

}  // namespace vorlis::site
