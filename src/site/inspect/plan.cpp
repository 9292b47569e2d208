// The deployment plan (see inspector.hpp): the survey of inspection, with every difference a deploy
// would repair turned into a "reconcile" line instead of an error. Ownership failures and unsafe
// bucket policies stay errors, exactly as in inspection.

#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "aws/errors.hpp"
#include "site/common/classify.hpp"
#include "site/infra/bucket.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lookups.hpp"
#include "site/infra/routing_function.hpp"
#include "site/inspect/inspector.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/manifest.hpp"
#include "site/verify/https.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

constexpr std::string_view kAdministratorOnly = "; administrator credentials required";

}  // namespace

Result<std::vector<PlanAction>> Inspector::Plan(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  Inspection found;
  std::optional<ProvenSite> proven;
  VORLIS_ASSIGN(const PlanSurvey survey, inspectForPlan(ctx, site, found, proven));
  const std::string& bucket = site.bucket().str();

  std::optional<OriginAccessChange> oac;
  if (found.DistributionID.empty()) {
    if (proven) {
      if (auto record = infra_.readLifecycleGeneration(ctx, *proven); !record) {
        return fail(wrap("inspect lifecycle generation for plan", record.error()));
      }
    }
    auto observed = infra_.originAccess.observe(ctx, site);
    if (!observed) return fail(wrap("inspect CloudFront OAC for plan", observed.error()));
    oac = OriginAccess::diff(*observed);
  }

  const std::string hosts = fmt::format("{}", fmt::join(site_.allDomains(), ", "));
  std::vector<PlanAction> lines;
  if (found.BucketExists) {
    lines.push_back({"inspect", "s3://" + bucket, "verify private access, ownership, and versioning"});
  } else {
    lines.push_back({"create", "s3://" + bucket, "private versioned site bucket"});
  }
  lines.push_back(survey.certificate.planLine(hosts));
  if (!found.DistributionID.empty()) {
    lines.push_back({"inspect", "CloudFront " + found.DistributionID,
                     "reconcile tool-owned fields if needed; status=" + found.DistributionStatus});
  } else {
    lines.push_back(oac->planLine(bucket));
    lines.push_back({"create", "CloudFront distribution", hosts + std::string(kAdministratorOnly)});
  }
  lines.insert(lines.end(), survey.reconcile.begin(), survey.reconcile.end());

  auto changes = planDeploymentChanges(ctx, site, found.BucketExists);
  if (!changes) return fail(wrap("plan content deployment", changes.error()));
  for (const SyncChange& change : *changes) {
    lines.push_back({change.Action, change.Key, fmt::format("{} bytes", change.Size)});
  }
  return lines;
}

Result<PlanSurvey> Inspector::inspectForPlan(const Context& ctx, const SiteTarget& site,
                                             Inspection& inspection, std::optional<ProvenSite>& proven) {
  inspection = {};
  inspection.AccountID = site.account().str();
  inspection.Bucket = site.bucket().str();
  inspection.ConfigurationFile = cfg_.ConfigFile;
  const std::string& bucket = site.bucket().str();
  const std::string controls = "s3://" + bucket + " private controls";
  std::vector<PlanAction> lines;

  auto head = site_.s3().HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = site.account().str()});
  if (!head && aws::httpStatus(head.error()) != 404) return fail(wrap("inspect S3 bucket", head.error()));
  if (head) {
    inspection.BucketExists = true;
    auto versioning =
        site_.s3().GetBucketVersioning(ctx, {.Bucket = bucket, .ExpectedBucketOwner = site.account().str()});
    if (!versioning) return fail(wrap("inspect S3 bucket versioning", versioning.error()));
    inspection.VersioningEnabled = versioning->Status == "Enabled";
    auto owned = infra_.assertBucketOwnership(ctx, site);
    if (!owned) return fail(wrap("inspect S3 bucket ownership", owned.error()));
    proven = std::move(*owned);
    if (!inspection.VersioningEnabled) lines.push_back({"reconcile", controls, "enable bucket versioning"});
    if (auto privateControls = infra_.assertPrivateBucketControls(ctx, site); !privateControls) {
      const Error& err = privateControls.error();
      if (!is(err, ErrPublicAccessBlockDrift) && !is(err, ErrObjectOwnershipDrift)) return fail(err);
      lines.push_back({"reconcile", controls, err.message()});
    }
    if (auto safe = infra_.assertSafeBucketPolicy(ctx, site); !safe) {
      return fail(wrap("inspect S3 bucket-policy safety", safe.error()));
    }
  }

  // Each resource observed once; the lines are the diffs a deploy would apply.
  VORLIS_ASSIGN(const DistributionObservation observed, infra_.distribution.observe(ctx, site));
  if (!observed.summary) {
    VORLIS_ASSIGN(const CertificateObservation certificate, infra_.certificate.observe(ctx));
    inspection.CertificateARN = certificate.ARN;
    inspection.CertificateStatus = certificate.Status;
    if (inspection.BucketExists) {
      lines.push_back(
          {"reconcile", "s3://" + bucket + " bucket policy",
           "install the exact CloudFront read grant after creating the replacement distribution"});
    }
    return PlanSurvey{.reconcile = std::move(lines), .certificate = Certificate::diff(certificate)};
  }

  const std::optional<cf::DistributionSummary>& summary = observed.summary;
  const cf::DistributionConfig& config = *observed.config;
  const std::string distribution = "CloudFront " + summary->Id;
  if (auto missing = missingDistributionAliases(*summary, site_.allDomains()); !missing.empty()) {
    lines.push_back({"reconcile", distribution + " aliases",
                     fmt::format("add configured hostname(s): {}", fmt::join(missing, ", "))});
  }
  auto prefix = activeReleasePrefixFromConfig(observed.config, site.bucket());
  if (!prefix) return fail(wrap("inspect active release", prefix.error()));
  VORLIS_ASSIGN(const OriginAccessObservation oac, infra_.originAccess.observe(ctx, site, &config));
  VORLIS_ASSIGN(const CertificateObservation certificate, infra_.certificate.observe(ctx, &config));
  VORLIS_ASSIGN(const RoutingFunctionObservation function,
                infra_.routingFunction.observe(ctx, site, &config));
  const OriginAccessChange oacChange = OriginAccess::diff(oac);
  const CertificateChange certificateChange = Certificate::diff(certificate);
  const RoutingFunctionChange functionChange = RoutingFunction::diff(function);

  const DistributionTargets targets{.bucket = site.bucket(),
                                    .certificateARN = certificate.ARN,
                                    .oacID = oac.ID,
                                    .functionARN = function.desired.arn,
                                    .prefix = *prefix};
  auto change = infra_.distribution.diff(observed, site, cfg_, targets);
  if (!change) return fail(wrap("inspect managed CloudFront configuration drift", change.error()));
  if (oacChange.repairsDistribution || certificateChange.repairsDistribution || functionChange.repair ||
      change->reconciled.changed) {
    lines.push_back(
        {"reconcile", distribution + " configuration",
         "repair tool-owned distribution, private-origin, certificate, or routing-function fields"});
  }
  if (functionChange.repair) lines.push_back(functionChange.planLine());
  if (inspection.BucketExists) {
    VORLIS_ASSIGN(const std::optional<json::Value> policy, infra_.readBucketPolicy(ctx, site));
    if (auto exact = validateManagedBucketPolicy(policy, site, summary->Id); !exact) {
      lines.push_back({"reconcile", "s3://" + bucket + " bucket policy", exact.error().message()});
    }
  }

  inspection.CertificateARN = certificate.ARN;
  inspection.CertificateStatus = certificate.Status;
  inspection.DistributionID = summary->Id;
  inspection.DistributionDomain = summary->DomainName;
  inspection.DistributionStatus = summary->Status;
  inspection.ActiveReleasePrefix = *prefix;
  inspection.ActiveReleaseID = releaseIDFromPrefix(*prefix);
  return PlanSurvey{.reconcile = std::move(lines), .certificate = certificateChange};
}

}  // namespace vorlis::site
