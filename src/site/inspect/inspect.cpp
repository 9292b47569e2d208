// Inspection: the read-only survey of the site (see inspector.hpp). Every resource that exists is
// proved the site's and compared with what a deploy would leave; a missing one is a finding.

#include <fmt/ranges.h>

#include <utility>

#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "site/common/classify.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lookups.hpp"
#include "site/infra/routing_function.hpp"
#include "site/inspect/inspector.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"
#include "site/verify/https.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Inspect surveys the site from the bucket through the distribution to the certificate and the
// host names, filling one Inspection as it goes, so a failure still leaves the caller the facts
// recorded before it. Absent resources are recorded as such, while drift from the configuration is
// returned as an error. For an existing distribution it first checks what the distribution depends
// on, then derives the configuration a deploy would leave for the release being served and
// compares the live one with it. InspectProvisioning is the shorter look that tells only how far
// the setup has come.
constexpr std::string_view kLiveStage = "LIVE";
constexpr std::string_view kRunDeploy = "run deploy with the required infrastructure credentials";
constexpr std::string_view kDetectedErrorDocument = "404.html";

}  // namespace

Inspector::Inspector(SiteContext& site, Infrastructure& infra, ReleaseStore& releases,
                     ContentUpdates& content)
    : site_(site), cfg_(site.config()), infra_(infra), releases_(releases), content_(content) {}

Status Inspector::Inspect(const Context& ctx, bool probeHTTPS, Inspection& inspection) {
  // Cleared first, so that nothing from an earlier survey remains when this one stops early.
  inspection = {};
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  inspection.AccountID = site.account().str();
  inspection.Bucket = site.bucket().str();
  inspection.ConfigurationFile = cfg_.ConfigFile;

  BucketObservation bucketLive;
  // The status is held back instead of returned at once: what was seen of the bucket is recorded
  // in the next two lines even when the observation failed part way.
  const Status bucketObserved = infra_.bucket.observe(ctx, site, bucketLive);
  inspection.BucketExists = bucketLive.exists;
  inspection.VersioningEnabled = bucketLive.controls.versioningEnabled;
  VORLIS_TRY(bucketObserved);
  // A missing bucket is no error here; its checks are skipped and the survey goes on to the
  // distribution.
  if (bucketLive.exists) {
    VORLIS_TRY(requirePrivateBucketControls(diffSiteBucket(bucketLive).controls));
    if (auto safe = infra_.policy.assertSafe(ctx, site); !safe) {
      return fail(wrap("inspect S3 bucket-policy safety", safe.error()));
    }
  }

  VORLIS_ASSIGN(const DistributionObservation observed, infra_.distribution.observe(ctx, site));
  if (const std::optional<cf::DistributionSummary>& summary = observed.summary) {
    const cf::DistributionConfig& config = *observed.config;
    const std::vector<std::string> hostnames = site_.allDomains();
    if (auto missing = missingDistributionAliases(*summary, hostnames); !missing.empty()) {
      return fail("managed CloudFront distribution is missing configured hostname(s): {}",
                  fmt::join(missing, ", "));
    }
    // Runs before the drift checks so that the certificate's ARN and status are already recorded
    // if one of those fails.
    VORLIS_TRY(inspectDistributionDependencies(ctx, site, config, inspection));
    // The prefix is read from the live configuration because the comparison below is made for the
    // release now served; activating another release is therefore not drift in itself.
    auto prefix = activeReleasePrefixFromConfig(observed.config, site.bucket());
    if (!prefix) return fail(wrap("inspect active release", prefix.error()));
    VORLIS_TRY(assertManagedDistributionConfig(ctx, site, observed, *prefix));
    // The exact policy check needs the distribution's ID, which is why it waits until here, unlike
    // the safety check above that also applies without a distribution.
    if (inspection.BucketExists) {
      if (auto exact = infra_.policy.assertManaged(ctx, site, summary->Id); !exact) {
        return fail(wrap("inspect managed S3 bucket-policy drift", exact.error()));
      }
    }
    // Set only after the checks above have passed: a filled DistributionID means that the
    // distribution matched its configuration.
    inspection.DistributionID = summary->Id;
    inspection.DistributionDomain = summary->DomainName;
    inspection.DistributionStatus = summary->Status;
    inspection.ActiveReleasePrefix = *prefix;
    inspection.ActiveReleaseID = releaseIDFromPrefix(*prefix);
    readMetrics(ctx, inspection);
  } else {
    // Without a distribution there is no configuration to name the certificate, so it is observed
    // on its own; one still waiting for validation shows up this way.
    VORLIS_ASSIGN(const CertificateObservation certificate, infra_.certificate.observe(ctx));
    inspection.CertificateARN = certificate.ARN;
    inspection.CertificateStatus = certificate.Status;
  }

  // Runs with or without a distribution; without one, the distribution domain passed along is
  // still empty.
  for (const std::string& hostname : site_.allDomains()) {
    inspection.Domains.push_back(inspectDomain(ctx, hostname, inspection.DistributionDomain, probeHTTPS));
  }
  return {};
}

// Follows the order bucket, distribution, certificate and stops at the first answer that settles
// the stage. With a bucket, no distribution and a certificate in PENDING_VALIDATION, the result is
// true, false and that status; without a bucket, neither of the other two is looked up.
Result<ProvisioningStage> Inspector::InspectProvisioning(const Context& ctx) {
  ProvisioningStage stage;
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  auto head = site_.s3().HeadBucket(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  // Only status 404 means that the bucket is absent. A 403, for example, is returned as an error,
  // since it would otherwise pass for a site that was never set up.
  if (!head && aws::httpStatus(head.error()) != 404) return fail(wrap("inspect S3 bucket", head.error()));
  stage.BucketExists = head.has_value();
  if (!stage.BucketExists) return stage;
  VORLIS_ASSIGN(const std::optional<cf::DistributionSummary> summary, infra_.distribution.find(ctx, site));
  stage.DistributionExists = summary.has_value();
  // Once a distribution exists the certificate is not looked up, so an unset CertificateStatus
  // here does not mean that there is none.
  if (stage.DistributionExists) return stage;
  VORLIS_ASSIGN(const std::optional<aws::acm::CertificateSummary> certificate, infra_.certificate.find(ctx));
  if (certificate) stage.CertificateStatus = certificate->Status;
  return stage;
}

Status Inspector::inspectDistributionDependencies(const Context& ctx, const SiteTarget& site,
                                                  const cf::DistributionConfig& config,
                                                  Inspection& inspection) {
  const std::string oacID = managedDistributionOACID(config, site.bucket());
  if (oacID.empty()) return fail("managed CloudFront distribution has no origin access control");
  auto oac = site_.cloudfront().GetOriginAccessControl(ctx, {.Id = oacID});
  if (!oac) return fail(wrap("inspect managed CloudFront origin access control", oac.error()));
  if (!oac->OriginAccessControl) return fail("CloudFront returned no managed origin access control");
  // Having an access control is not enough: its settings must also fit this bucket and domain.
  VORLIS_TRY(validateOriginAccessControl(oac->OriginAccessControl->OriginAccessControlConfig, site.bucket(),
                                         cfg_.Domain));

  const std::optional<cf::ViewerCertificate> viewer = config.viewerCertificate();
  // A distribution on CloudFront's default certificate carries no ACM ARN and ends here, before
  // the certificate is observed through the configuration.
  if (!viewer || !viewer->ACMCertificateArn || viewer->ACMCertificateArn->empty()) {
    return fail("managed CloudFront distribution has no ACM certificate");
  }
  VORLIS_ASSIGN(const CertificateObservation certificate, infra_.certificate.observe(ctx, &config));
  inspection.CertificateStatus = certificate.Status;
  inspection.CertificateARN = certificate.ARN;
  return {};
}

Status Inspector::assertManagedDistributionConfig(const Context& ctx, const SiteTarget& site,
                                                  const DistributionObservation& observed,
                                                  std::string_view activePrefix) {
  if (!observed.summary || !observed.config) {
    return fail("cannot inspect incomplete managed CloudFront distribution configuration");
  }
  const cf::DistributionConfig& config = *observed.config;
  VORLIS_ASSIGN(const DesiredRoutingFunction desired, infra_.routingFunction.desired(site));
  // Checked apart from the configuration comparison below, which is given only the function's ARN
  // and so cannot tell whether the published code is right.
  if (auto exact =
          assertExactRoutingFunctionAssociation(ctx, site, config, desired.name, desired.arn, desired.code);
      !exact) {
    return fail("managed CloudFront routing-function drift: {}; {}", exact.error(), kRunDeploy);
  }
  const std::string oacID = managedDistributionOACID(config, site.bucket());
  if (oacID.empty()) return fail("managed CloudFront distribution has no origin access control");

  VORLIS_ASSIGN(const config::Config expected, expectedDeployConfig(ctx, site, activePrefix));

  const std::optional<cf::ViewerCertificate> viewer = config.viewerCertificate();
  // The certificate and the access control are taken from the live configuration itself, so they
  // are givens here; inspectDistributionDependencies is what examines them. The function's ARN, by
  // contrast, comes from the configuration.
  const DistributionTargets targets{
      .bucket = site.bucket(),
      .certificateARN = viewer && viewer->ACMCertificateArn ? *viewer->ACMCertificateArn : std::string(),
      .oacID = oacID,
      .functionARN = desired.arn,
      .prefix = std::string(activePrefix)};
  auto change = infra_.distribution.diff(observed, site, expected, targets);
  if (!change) return fail(wrap("inspect managed CloudFront configuration drift", change.error()));
  // The same diff serves as the drift test: if reconciling would change something, the live
  // distribution is not what a deploy would leave.
  if (change->reconciled.changed) {
    return fail("managed CloudFront distribution has drifted from configured tool-owned fields; {}",
                kRunDeploy);
  }
  return {};
}

Result<config::Config> Inspector::expectedDeployConfig(const Context& ctx, const SiteTarget& site,
                                                       std::string_view activePrefix) {
  // Works on a copy, so the detected error document never reaches the site's own configuration.
  config::Config expected = cfg_;
  if (!expected.ErrorDocument.empty()) return expected;
  // With no error document configured, the deploy that published the served release gave the
  // distribution an error response for the "404.html" it found in that content. The release says
  // what that deploy wrote: the local files may have changed since, or be on another machine.
  auto head = site_.s3().HeadObject(ctx, {.Bucket = site.bucket().str(),
                                          .Key = prefixedKey(activePrefix, kDetectedErrorDocument),
                                          .ExpectedBucketOwner = site.account().str()});
  // The object's existence is all that counts. Found, it makes "404.html" the expected error
  // document; status 404 leaves the field empty. S3 answers 403 for a missing key when the caller
  // may not list the bucket, and that is reported as an error, not taken as the absence of the
  // page.
  if (head) {
    expected.ErrorDocument = std::string(kDetectedErrorDocument);
  } else if (aws::httpStatus(head.error()) != 404) {
    return fail(wrap("inspect the served release's error page", head.error()));
  }
  return expected;
}

Status Inspector::assertExactRoutingFunctionAssociation(const Context& ctx, const SiteTarget& site,
                                                        const cf::DistributionConfig& config,
                                                        std::string_view name, std::string_view arn,
                                                        std::string_view code) {
  // Only viewer-request associations are collected; those of other event types play no part in
  // this check. A configuration without a default behaviour leaves the list empty.
  std::vector<std::string> viewerRequest;
  if (const std::optional<cf::DefaultCacheBehaviorRef> behavior = config.defaultCacheBehavior()) {
    for (const cf::FunctionAssociation& association : behavior->functionAssociations()) {
      if (association.EventType == kViewerRequest) viewerRequest.push_back(association.FunctionARN);
    }
  }
  // With no function wanted, associations of someone else may stay; only one that bears the site's
  // name is a leftover. An empty list passes.
  if (arn.empty()) {
    for (const std::string& associated : viewerRequest) {
      if (hasManagedRoutingFunctionName(associated, cfg_.Domain)) {
        return fail("obsolete managed viewer-request CloudFront Function association {} remains configured",
                    quote(associated));
      }
    }
    return {};
  }
  // Must precede the front() call below, which is undefined on an empty vector. With a function
  // wanted, an empty list fails here as "found 0", while a single wrong function passes the count
  // and fails the ARN comparison.
  if (viewerRequest.size() != 1) {
    return fail("expected exactly one viewer-request CloudFront Function association, found {}",
                viewerRequest.size());
  }
  if (viewerRequest.front() != arn) {
    return fail("viewer-request CloudFront Function is {}, want exact configured function {}",
                quote(viewerRequest.front()), quote(arn));
  }
  // The right ARN in the distribution does not prove that the function is the site's; inspect
  // establishes that from its DEVELOPMENT stage before the published code is read.
  VORLIS_ASSIGN(const auto described, infra_.routingFunction.inspect(ctx, site, name));
  if (!described) return fail("configured CloudFront Function {} does not exist", name);
  // Viewers are served by the LIVE stage, so its code is the one compared. A function that was
  // created but never published exists for inspect and fails here.
  auto live =
      site_.cloudfront().GetFunction(ctx, {.Name = std::string(name), .Stage = std::string(kLiveStage)});
  if (!live) return fail("read LIVE configured CloudFront Function {}: {}", name, live.error());
  if (live->FunctionCode.empty())
    return fail("LIVE configured CloudFront Function {} returned no code", name);
  // The comparison is exact: even a difference in white space counts as drift.
  if (live->FunctionCode != code)
    return fail("LIVE configured CloudFront Function {} code has drifted", name);
  return {};
}

}  // namespace vorlis::site
