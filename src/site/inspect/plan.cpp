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

constexpr std::string_view kLiveStage = "LIVE";
constexpr std::string_view kAdministratorOnly = "; administrator credentials required";

bool isMissingFunction(const Error& err) {
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchFunctionExists");
}

bool isMissingOriginAccessControl(const Error& err) {
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchOriginAccessControl");
}

}  // namespace

bool routingFunctionAssociationsEqual(std::span<const cf::FunctionAssociation> a,
                                      std::span<const cf::FunctionAssociation> b) {
  auto pairs = [](std::span<const cf::FunctionAssociation> list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const cf::FunctionAssociation& association : list)
      out.emplace_back(association.EventType, association.FunctionARN);
    std::sort(out.begin(), out.end());
    return out;
  };
  return pairs(a) == pairs(b);
}

Result<std::vector<PlanAction>> Inspector::Plan(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  Inspection found;
  BucketObservation bucketLive;
  VORLIS_ASSIGN(std::vector<PlanAction> reconcile, inspectForPlan(ctx, site, found, bucketLive));
  const std::string& bucket = site.bucket().str();

  std::optional<cf::OriginAccessControl> oac;
  if (found.DistributionID.empty()) {
    if (bucketLive.proven) {
      if (auto record = infra_.lifecycle.read(ctx, *bucketLive.proven); !record) {
        return fail(wrap("inspect lifecycle generation for plan", record.error()));
      }
    }
    auto searched = infra_.inspectOriginAccessControl(ctx, site);
    if (!searched) return fail(wrap("inspect CloudFront OAC for plan", searched.error()));
    oac = std::move(*searched);
  }

  const std::string hosts = fmt::format("{}", fmt::join(site_.allDomains(), ", "));
  std::vector<PlanAction> lines;
  lines.push_back(bucketPlanLine(site.bucket(), diffSiteBucket(bucketLive)));
  if (!found.CertificateARN.empty()) {
    lines.push_back({"reuse", found.CertificateARN, found.CertificateStatus});
  } else {
    lines.push_back({"create", "ACM certificate", hosts + std::string(kAdministratorOnly)});
  }
  if (!found.DistributionID.empty()) {
    lines.push_back({"inspect", "CloudFront " + found.DistributionID,
                     "reconcile tool-owned fields if needed; status=" + found.DistributionStatus});
  } else {
    if (oac) {
      lines.push_back({"reuse", "CloudFront OAC " + oac->Id, bucket});
    } else {
      lines.push_back({"create", "CloudFront OAC", bucket + std::string(kAdministratorOnly)});
    }
    lines.push_back({"create", "CloudFront distribution", hosts + std::string(kAdministratorOnly)});
  }
  lines.insert(lines.end(), reconcile.begin(), reconcile.end());

  auto changes = planDeploymentChanges(ctx, site, found.BucketExists);
  if (!changes) return fail(wrap("plan content deployment", changes.error()));
  for (const SyncChange& change : *changes) {
    lines.push_back({change.Action, change.Key, fmt::format("{} bytes", change.Size)});
  }
  return lines;
}

Result<std::vector<PlanAction>> Inspector::inspectForPlan(const Context& ctx, const SiteTarget& site,
                                                          Inspection& inspection,
                                                          BucketObservation& bucketLive) {
  inspection = {};
  inspection.AccountID = site.account().str();
  inspection.Bucket = site.bucket().str();
  inspection.ConfigurationFile = cfg_.ConfigFile;
  std::vector<PlanAction> lines;

  VORLIS_TRY(infra_.bucket.observe(ctx, site, bucketLive));
  inspection.BucketExists = bucketLive.exists;
  inspection.VersioningEnabled = bucketLive.controls.versioningEnabled;
  if (bucketLive.exists) {
    lines = bucketRepairLines(site.bucket(), diffSiteBucket(bucketLive));
    if (auto safe = infra_.policy.assertSafe(ctx, site); !safe) {
      return fail(wrap("inspect S3 bucket-policy safety", safe.error()));
    }
  }

  VORLIS_ASSIGN(const std::optional<cf::DistributionSummary> summary, infra_.findDistribution(ctx, site));
  if (!summary) {
    VORLIS_ASSIGN(const std::optional<aws::acm::CertificateSummary> certificate,
                  infra_.findCertificateReadOnly(ctx));
    if (certificate) {
      inspection.CertificateARN = certificate->CertificateArn;
      inspection.CertificateStatus = certificate->Status;
    }
    if (inspection.BucketExists)
      lines.push_back(bucketPolicyPlanLine(site.bucket(), kGrantAfterDistributionCreate));
    return lines;
  }

  auto got = site_.cloudfront().GetDistributionConfig(ctx, {.Id = summary->Id});
  if (!got) return fail(wrap("inspect managed CloudFront distribution", got.error()));
  if (!got->DistributionConfig) return fail("CloudFront returned no distribution configuration");
  const cf::DistributionConfig& config = *got->DistributionConfig;
  VORLIS_TRY(infra_.assertDistributionOwnership(ctx, site, &*summary, &config));
  const std::string distribution = "CloudFront " + summary->Id;
  if (auto missing = missingDistributionAliases(*summary, site_.allDomains()); !missing.empty()) {
    lines.push_back({"reconcile", distribution + " aliases",
                     fmt::format("add configured hostname(s): {}", fmt::join(missing, ", "))});
  }
  auto prefix = activeReleasePrefixFromConfig(got->DistributionConfig, site.bucket());
  if (!prefix) return fail(wrap("inspect active release", prefix.error()));
  VORLIS_ASSIGN(const PlanDependencies dependencies,
                inspectDistributionDependenciesForPlan(ctx, site, config));
  VORLIS_ASSIGN(const PlanRoutingFunction function, inspectRoutingFunctionForPlan(ctx, site, config));
  VORLIS_ASSIGN(const std::string loggingTag,
                infra_.distributionTag(ctx, summary->ARN, kLegacyLoggingTagKey));

  const DistributionTargets targets{.bucket = site.bucket(),
                                    .certificateARN = dependencies.certificateARN,
                                    .oacID = dependencies.oacID,
                                    .functionARN = function.arn,
                                    .prefix = *prefix};
  auto reconciled =
      reconcileDistributionConfig(config, cfg_, targets, loggingTag,
                                  [this, &site](cf::DefaultCacheBehaviorRef behavior, std::string_view arn) {
                                    return infra_.reconcileRoutingFunctionAssociations(site, behavior, arn);
                                  });
  if (!reconciled) return fail(wrap("inspect managed CloudFront configuration drift", reconciled.error()));
  if (dependencies.repair || function.repair || reconciled->changed) {
    lines.push_back(
        {"reconcile", distribution + " configuration",
         "repair tool-owned distribution, private-origin, certificate, or routing-function fields"});
  }
  if (function.repair) {
    VORLIS_ASSIGN(const DesiredRoutingFunction desired, infra_.desiredRoutingFunction(site));
    lines.push_back({"reconcile",
                     desired.name.empty() ? "CloudFront Function" : "CloudFront Function " + desired.name,
                     "create, publish, or associate the exact configured LIVE program"});
  }
  if (inspection.BucketExists) {
    // The merge the deploy writes: its reason is the line.
    VORLIS_ASSIGN(const std::optional<json::Value> policy, infra_.policy.read(ctx, site));
    VORLIS_ASSIGN(const BucketPolicyMerge merged, mergeManagedBucketPolicy(policy, site, summary->Id));
    if (merged.changed) lines.push_back(bucketPolicyPlanLine(site.bucket(), merged.reason));
  }

  inspection.CertificateARN = dependencies.certificateARN;
  inspection.CertificateStatus = dependencies.certificateStatus;
  inspection.DistributionID = summary->Id;
  inspection.DistributionDomain = summary->DomainName;
  inspection.DistributionStatus = summary->Status;
  inspection.ActiveReleasePrefix = *prefix;
  inspection.ActiveReleaseID = releaseIDFromPrefix(*prefix);
  return lines;
}

Result<PlanDependencies> Inspector::inspectDistributionDependenciesForPlan(
    const Context& ctx, const SiteTarget& site, const cf::DistributionConfig& config) {
  PlanDependencies found;
  const std::string configured = managedDistributionOACID(config, site.bucket());
  bool present = false;
  if (!configured.empty()) {
    auto oac = site_.cloudfront().GetOriginAccessControl(ctx, {.Id = configured});
    if (!oac && !isMissingOriginAccessControl(oac.error())) {
      return fail(wrap("inspect managed CloudFront origin access control", oac.error()));
    }
    if (oac) {
      if (!oac->OriginAccessControl) return fail("CloudFront returned no managed origin access control");
      VORLIS_TRY(validateOriginAccessControl(oac->OriginAccessControl->OriginAccessControlConfig,
                                             site.bucket(), cfg_.Domain));
      found.oacID = configured;
      present = true;
    }
  }
  if (!present) {
    VORLIS_ASSIGN(const std::optional<cf::OriginAccessControl> searched,
                  infra_.inspectOriginAccessControl(ctx, site));
    if (searched) found.oacID = searched->Id;
    found.repair = true;
  }

  const std::optional<cf::ViewerCertificate> viewer = config.viewerCertificate();
  if (viewer && viewer->ACMCertificateArn && !viewer->ACMCertificateArn->empty()) {
    const std::string& arn = *viewer->ACMCertificateArn;
    VORLIS_ASSIGN(found.certificateStatus, inspectDistributionCertificate(ctx, arn));
    found.certificateARN = arn;
  } else {
    VORLIS_ASSIGN(const std::optional<aws::acm::CertificateSummary> certificate,
                  infra_.findCertificateReadOnly(ctx));
    if (certificate) {
      found.certificateARN = certificate->CertificateArn;
      found.certificateStatus = certificate->Status;
    }
    found.repair = true;
  }
  return found;
}

Result<PlanRoutingFunction> Inspector::inspectRoutingFunctionForPlan(const Context& ctx,
                                                                     const SiteTarget& site,
                                                                     const cf::DistributionConfig& config) {
  VORLIS_ASSIGN(const DesiredRoutingFunction desired, infra_.desiredRoutingFunction(site));
  const std::optional<cf::DefaultCacheBehaviorRef> behavior = config.defaultCacheBehavior();
  if (!behavior) return fail("CloudFront distribution configuration is incomplete");

  // The reconciliation edits a copy of the configuration, so the one read stays as it was.
  cf::DistributionConfig copy = config;
  cf::DefaultCacheBehaviorRef copied = copy.ensureDefaultCacheBehavior();
  VORLIS_TRY(infra_.reconcileRoutingFunctionAssociations(site, copied, desired.arn));
  const std::vector<cf::FunctionAssociation> before = behavior->functionAssociations();
  const std::vector<cf::FunctionAssociation> after = copied.functionAssociations();
  const bool associationsRepair = !routingFunctionAssociationsEqual(before, after);
  if (desired.arn.empty()) return PlanRoutingFunction{.arn = "", .repair = associationsRepair};

  VORLIS_ASSIGN(const auto described, infra_.inspectRoutingFunction(ctx, site, desired.name));
  bool repair = associationsRepair || !described;
  if (described) {
    auto live = site_.cloudfront().GetFunction(ctx, {.Name = desired.name, .Stage = std::string(kLiveStage)});
    if (!live && !isMissingFunction(live.error())) {
      return fail("read LIVE configured CloudFront Function {}: {}", desired.name, live.error());
    }
    if (!live || live->FunctionCode.empty() || live->FunctionCode != desired.code) repair = true;
  }
  return PlanRoutingFunction{.arn = desired.arn, .repair = repair};
}

}  // namespace vorlis::site
