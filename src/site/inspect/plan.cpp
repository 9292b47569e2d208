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

// Ends the "create" line for a missing distribution, after the host names: with a.example and
// b.example configured, the line's text is "a.example, b.example; administrator credentials
// required".
constexpr std::string_view kAdministratorOnly = "; administrator credentials required";

}  // namespace

// The lines are gathered in a local list and handed out only at the end, so a late failure, even
// in the content comparison, leaves the caller without a partial plan. The survey runs first
// because the branches below depend on what it recorded about the bucket and the distribution.
Result<std::vector<PlanAction>> Inspector::Plan(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  Inspection found;
  BucketObservation bucketLive;
  VORLIS_ASSIGN(const PlanSurvey survey, inspectForPlan(ctx, site, found, bucketLive));
  const std::string& bucket = site.bucket().str();

  // Filled only when the survey found no distribution. The same test guards its use further down,
  // so both conditions must stay in step.
  std::optional<OriginAccessChange> oac;
  if (found.DistributionID.empty()) {
    if (bucketLive.proven) {
      // The record's contents are not used. The read is made for its failure alone: a lifecycle
      // record that cannot be read aborts the plan before anything is listed as to be created.
      if (auto record = infra_.lifecycle.read(ctx, *bucketLive.proven); !record) {
        return fail(wrap("inspect lifecycle generation for plan", record.error()));
      }
    }
    // The survey returns early without a distribution and has not looked at the origin access
    // control by then, so it is observed here, with no distribution configuration to go by.
    auto observed = infra_.originAccess.observe(ctx, site);
    if (!observed) return fail(wrap("inspect CloudFront OAC for plan", observed.error()));
    oac = OriginAccess::diff(*observed);
  }

  const std::string hosts = fmt::format("{}", fmt::join(site_.allDomains(), ", "));
  std::vector<PlanAction> lines;
  // This uses the same diff as the survey's bucket repair lines, so an existing bucket can appear
  // here and again among the "reconcile" lines.
  lines.push_back(bucketPlanLine(site.bucket(), diffSiteBucket(bucketLive)));
  lines.push_back(survey.certificate.planLine(hosts));
  if (!found.DistributionID.empty()) {
    lines.push_back({"inspect", "CloudFront " + found.DistributionID,
                     "reconcile tool-owned fields if needed; status=" + found.DistributionStatus});
  } else {
    lines.push_back(oac->planLine(bucket));
    lines.push_back({"create", "CloudFront distribution", hosts + std::string(kAdministratorOnly)});
  }
  lines.insert(lines.end(), survey.reconcile.begin(), survey.reconcile.end());

  // With no bucket there is nothing to compare against, so the local files are planned against an
  // empty manifest.
  auto changes = planDeploymentChanges(ctx, site, found.BucketExists);
  if (!changes) return fail(wrap("plan content deployment", changes.error()));
  for (const SyncChange& change : *changes) {
    lines.push_back({change.Action, change.Key, fmt::format("{} bytes", change.Size)});
  }
  return lines;
}

// The bucket comes first, then the distribution; the live configuration then leads to the origin
// access control, certificate and routing function in use. Differences become lines, while a
// failed observation or ownership proof returns an error. The resource fields are written to
// `inspection` along the way, and Plan branches on its DistributionID and BucketExists.
Result<PlanSurvey> Inspector::inspectForPlan(const Context& ctx, const SiteTarget& site,
                                             Inspection& inspection, BucketObservation& bucketLive) {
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
    // A policy that fails this check ends the survey instead of adding a line, so the plan does
    // not offer an unsafe policy as something a deploy would repair.
    if (auto safe = infra_.policy.assertSafe(ctx, site); !safe) {
      return fail(wrap("inspect S3 bucket-policy safety", safe.error()));
    }
  }

  // Each resource observed once; the lines are the diffs a deploy would apply.
  VORLIS_ASSIGN(const DistributionObservation observed, infra_.distribution.observe(ctx, site));
  // Without a distribution there is no live configuration, alias list or active release to
  // compare, so only the certificate is left to observe. DistributionID stays empty, which sends
  // Plan down its "create" branch.
  if (!observed.summary) {
    VORLIS_ASSIGN(const CertificateObservation certificate, infra_.certificate.observe(ctx));
    inspection.CertificateARN = certificate.ARN;
    inspection.CertificateStatus = certificate.Status;
    // The real policy merge needs the distribution's Id, which does not exist yet, so the line
    // carries a fixed reason. A missing bucket gets no policy line.
    if (inspection.BucketExists) {
      lines.push_back(bucketPolicyPlanLine(site.bucket(), kGrantAfterDistributionCreate));
    }
    return PlanSurvey{.reconcile = std::move(lines), .certificate = Certificate::diff(certificate)};
  }

  const std::optional<cf::DistributionSummary>& summary = observed.summary;
  const cf::DistributionConfig& config = *observed.config;
  const std::string distribution = "CloudFront " + summary->Id;
  // With a.example and b.example configured and only a.example on the distribution, the line reads
  // "add configured hostname(s): b.example".
  if (auto missing = missingDistributionAliases(*summary, site_.allDomains()); !missing.empty()) {
    lines.push_back({"reconcile", distribution + " aliases",
                     fmt::format("add configured hostname(s): {}", fmt::join(missing, ", "))});
  }
  // The prefix is taken from the live configuration and passed back below as the target, so the
  // diff is made for the release being served now rather than for one a deploy would publish.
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
  // Any one of the four differences is enough, and together they still give a single line. A
  // routing function needing repair is therefore listed twice: here for the distribution and next
  // for the function itself.
  if (oacChange.repairsDistribution || certificateChange.repairsDistribution || functionChange.repair ||
      change->reconciled.changed) {
    lines.push_back(
        {"reconcile", distribution + " configuration",
         "repair tool-owned distribution, private-origin, certificate, or routing-function fields"});
  }
  if (functionChange.repair) lines.push_back(functionChange.planLine());
  if (inspection.BucketExists) {
    // The merge the deploy writes: its reason is the line.
    VORLIS_ASSIGN(const std::optional<json::Value> policy, infra_.policy.read(ctx, site));
    // The merge is computed in memory from the policy just read and nothing is written; a policy
    // that already holds what is needed gives no line.
    VORLIS_ASSIGN(const BucketPolicyMerge merged, mergeManagedBucketPolicy(policy, site, summary->Id));
    if (merged.changed) lines.push_back(bucketPolicyPlanLine(site.bucket(), merged.reason));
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
