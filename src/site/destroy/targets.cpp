// The CloudFront and ACM targets of a destroy: the distribution, the origin access control and the
// certificates. Each is read again and proved the site's immediately before it is changed, and the
// CloudFront ones are changed only under the ETag just read.

#include "aws/cloudfront/waiters.hpp"
#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "site/common/classify.hpp"
#include "site/destroy/destroyer.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/infrastructure.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

constexpr std::string_view kDeployed = "Deployed";

}  // namespace

// Works in two passes: the first turns the distribution off if it is still on and waits for that
// to deploy, the second reads it again, compares it with the preflight and deletes it. The guard,
// ownership and retained-release checks run in both passes, because the wait leaves time for
// others to change the distribution. `preflight.distribution` must be set, since it is
// dereferenced at once.
Status Destroyer::destroyDistribution(DestroyGuard& guard, const destroyPreflight& preflight,
                                      const RetainedReleaseGuard* retained) {
  const Context& ctx = guard.context();
  const cf::DistributionSummary& summary = *preflight.distribution;
  const SiteTarget& site = preflight.site;
  const std::string& id = summary.Id;

  VORLIS_ASSIGN(
      const cf::GetDistributionConfigOutput current,
      preflight_.refreshDistributionConfig(ctx, site, preflight.distribution, "immediately before disable"));
  // A missing flag counts as disabled. A distribution that is already disabled waits only if
  // preflight saw a status other than "Deployed": with "InProgress" it waits below, with
  // "Deployed" it goes straight to the second read.
  if (current.DistributionConfig->enabled().value_or(false)) {
    // The update sends a whole configuration, so the one just read is copied and a single field
    // changed. The original stays as read for the ownership and retained-release checks.
    cf::DistributionConfig disabled = *current.DistributionConfig;
    disabled.setEnabled(false);
    VORLIS_TRY(guard.beforeChange(ctx, "revalidate S3 lifecycle immediately before disabling CloudFront"));
    if (auto owned = infra_.distribution.assertOwned(ctx, site, &summary, &*current.DistributionConfig);
        !owned) {
      return fail(
          wrap("recheck CloudFront distribution ownership immediately before disable", owned.error()));
    }
    if (retained != nullptr) {
      if (auto kept = retained_.assertPreserved(*current.DistributionConfig, *retained); !kept) {
        return fail(wrap("reverify protected retained release immediately before disabling CloudFront",
                         kept.error()));
      }
    }
    site_.log("Disabling CloudFront distribution {}...", id);
    // The ETag belongs to the configuration that was just checked, so CloudFront refuses the
    // update if the distribution changed in between.
    if (auto updated = site_.cloudfront().UpdateDistribution(
            ctx, {.Id = id, .IfMatch = current.ETag, .DistributionConfig = std::move(disabled)});
        !updated) {
      return fail(wrap("disable CloudFront distribution", updated.error()));
    }
    site_.log("Waiting for disabled CloudFront distribution {} to deploy...", id);
    if (auto deployed = aws::waiters::waitForDistributionDeployed(ctx, site_.clock(), site_.cloudfront(), id);
        !deployed) {
      return fail(wrap("wait for disabled CloudFront distribution", deployed.error()));
    }
  } else if (summary.Status != kDeployed) {
    // Disabled by a run that stopped before its change was deployed: CloudFront deletes only a
    // deployed distribution.
    if (auto deployed = aws::waiters::waitForDistributionDeployed(ctx, site_.clock(), site_.cloudfront(), id);
        !deployed) {
      return fail(wrap("wait for disabled CloudFront distribution", deployed.error()));
    }
  }

  // An update gives the distribution a new ETag, so the one from the first read would no longer
  // match. The checks below must also see the configuration as it stands after the wait.
  VORLIS_ASSIGN(
      const cf::GetDistributionConfigOutput latest,
      preflight_.refreshDistributionConfig(ctx, site, preflight.distribution, "immediately before deletion"));
  const cf::DistributionConfig& config = *latest.DistributionConfig;
  // An empty name skips the function lookup; a name that no longer resolves stops the deletion.
  VORLIS_ASSIGN(const std::string function,
                managedRoutingFunctionNameFromDistribution(config, site, cfg_.Domain));
  if (!function.empty()) {
    VORLIS_ASSIGN(const std::optional<cf::DescribeFunctionOutput> found,
                  infra_.routingFunction.inspect(ctx, site, function));
    if (!found)
      return fail("managed CloudFront routing function {} disappeared before distribution deletion",
                  function);
  }
  // A certificate or OAC other than the one preflight recorded means the distribution no longer
  // matches the plan. The run then ends with the distribution disabled but still in place.
  if (auto exact =
          assertExactDestroyDistributionTargets(config, site, preflight.attachedCertificate, preflight.oacID);
      !exact) {
    return fail(wrap(
        "CloudFront distribution dependencies changed after destroy preflight; rerun destroy to review a "
        "fresh plan",
        exact.error()));
  }
  VORLIS_TRY(guard.beforeChange(ctx, "revalidate S3 lifecycle immediately before deleting CloudFront"));
  if (auto owned = infra_.distribution.assertOwned(ctx, site, &summary, &config); !owned) {
    return fail(wrap("recheck CloudFront distribution ownership immediately before deletion", owned.error()));
  }
  if (retained != nullptr) {
    if (auto kept = retained_.assertPreserved(config, *retained); !kept) {
      return fail(
          wrap("reverify protected retained release immediately before deleting CloudFront", kept.error()));
    }
  }
  site_.log("Deleting CloudFront distribution {}...", id);
  if (auto deleted = site_.cloudfront().DeleteDistribution(ctx, {.Id = id, .IfMatch = latest.ETag});
      !deleted) {
    return fail(wrap("delete CloudFront distribution", deleted.error()));
  }
  return {};
}

// An OAC that is already gone counts as success, so a repeated destroy gets past this step. One
// that is found must have the id preflight recorded; it is then fetched by that id, which supplies
// both the ETag for the delete and the configuration to validate.
Status Destroyer::deleteOriginAccessControl(DestroyGuard& guard, const SiteTarget& site,
                                            std::string_view oacID) {
  const Context& ctx = guard.context();
  VORLIS_ASSIGN(const std::optional<cf::OriginAccessControl> found, infra_.originAccess.find(ctx, site));
  if (!found) return {};
  if (found->Id != oacID) return fail("CloudFront OAC changed after destroy preflight");
  VORLIS_TRY(guard.beforeChange(
      ctx, "revalidate S3 lifecycle immediately before deleting CloudFront OAC " + found->Id));
  auto current = site_.cloudfront().GetOriginAccessControl(ctx, {.Id = found->Id});
  if (!current)
    return fail(wrap("refresh exact CloudFront OAC immediately before deletion", current.error()));
  if (!current->OriginAccessControl || current->OriginAccessControl->Id != oacID ||
      !current->OriginAccessControl->OriginAccessControlConfig) {
    return fail("CloudFront returned mismatched OAC metadata before deletion");
  }
  // Validates the configuration that came with the ETag, so a change made after this check makes
  // the delete fail instead of removing an altered OAC.
  VORLIS_TRY(validateOriginAccessControl(current->OriginAccessControl->OriginAccessControlConfig,
                                         site.bucket(), cfg_.Domain));
  return site_.cloudfront().DeleteOriginAccessControl(ctx,
                                                      {.Id = std::string(oacID), .IfMatch = current->ETag});
}

// Has three outcomes: deleted, kept with the reason in `retained`, or an error. A certificate that
// is in use elsewhere or no longer owned is kept and reported, not treated as a failure.
Result<CertificateDisposal> Destroyer::deleteOwnedCertificate(DestroyGuard& guard, std::string_view arn,
                                                              std::string_view distributionARN) {
  const Context& ctx = guard.context();
  VORLIS_ASSIGN(const std::optional<aws::acm::CertificateDetail> detail,
                preflight_.describeCertificate(ctx, arn));
  if (!detail) return CertificateDisposal{.deleted = true, .retained = {}};
  auto uses = externalCertificateUses(detail->InUseBy, distributionARN);
  if (!uses) return fail("inspect ACM certificate {} use before deletion: {}", arn, uses.error());
  if (!uses->empty())
    return CertificateDisposal{.deleted = false, .retained = certificateUseRetention(arn, *uses)};
  VORLIS_TRY(guard.beforeChange(
      ctx, "revalidate S3 lifecycle immediately before deleting ACM certificate " + std::string(arn)));
  // The ACM delete carries no ETag, so ownership is read directly before it to keep the gap
  // between check and change short.
  VORLIS_ASSIGN(const bool owned, infra_.certificate.ownedBySite(ctx, arn));
  if (!owned) {
    return CertificateDisposal{.deleted = false,
                               .retained = std::string(arn) + " (ownership changed after destroy preflight)"};
  }
  // The certificate can vanish between the describe and this call; the not-found answer then
  // counts as deleted, like the missing detail above.
  if (auto deleted = site_.acm().DeleteCertificate(ctx, {.CertificateArn = std::string(arn)});
      !deleted && !isAPIErrorCode(deleted.error(), "ResourceNotFoundException")) {
    return fail("delete ACM certificate {}: {}", arn, deleted.error());
  }
  return CertificateDisposal{.deleted = true, .retained = {}};
}

// Here a HeadBucket that succeeds is the failure, because it means the bucket now exists.
Status Destroyer::assertBucketStillAbsent(const Context& ctx, const SiteTarget& site,
                                          std::string_view label) {
  const std::string_view bucket = site.bucket().view();
  auto head = site_.s3().HeadBucket(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!head) {
    // A HeadBucket error response has no body, so the HTTP status is the main sign of absence.
    // Other errors, such as a 403 for a bucket held by another account, do not prove absence and
    // are returned as failures.
    if (aws::httpStatus(head.error()) == 404 || isAPIErrorCode(head.error(), "NoSuchBucket")) return {};
    return fail("{}: recheck absent S3 bucket {}: {}", label, quote(bucket), head.error());
  }
  return fail(
      "{}: S3 bucket {} appeared after destroy preflight; refusing to continue without its exact ownership "
      "and "
      "mutation lease; rerun destroy",
      label, quote(bucket));
}

}  // namespace vorlis::site
