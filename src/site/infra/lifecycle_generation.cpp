// Choosing the generation a provisioning run uses: the recorded one while its resources still exist
// and belong to the site, otherwise a new one; and the rotation after CloudFront refused a create
// because the generation's caller reference was already used.

#include "aws/errors.hpp"
#include "core/text.hpp"
#include "site/common/classify.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

namespace {

// A new generation that replaces `old` with the same write fence, keeping its active-release pointer.
void carryOver(const lifecycleGenerationState& old, lifecycleGenerationState& fresh) {
  fresh.ActiveReleaseID = old.ActiveReleaseID;
  fresh.ActiveReleasePrefix = old.ActiveReleasePrefix;
  fresh.observed = old.observed;
  fresh.observedETag = old.observedETag;
  fresh.observedVersionID = old.observedVersionID;
}

}  // namespace

Result<lifecycleGenerationState> Infrastructure::prepareLifecycleGeneration(Mutation& mutation,
                                                                            std::string_view oacID) {
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_TRY(mutation.assertOwned());

  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> existing, readLifecycleGeneration(ctx, site));
  bool renew = !existing || existing->OACID != oacID;
  if (!renew && !existing->CertificateARN.empty()) {
    VORLIS_ASSIGN(const bool found, confirmLifecycleCertificate(ctx, existing->CertificateARN));
    renew = !found;
  }
  if (!renew && !existing->DistributionID.empty()) {
    VORLIS_ASSIGN(const bool found, confirmLifecycleDistribution(ctx, site, existing->DistributionID));
    renew = !found;
  }
  if (!renew) return std::move(*existing);

  VORLIS_ASSIGN(lifecycleGenerationState fresh, newLifecycleGeneration(site, oacID));
  if (existing) carryOver(*existing, fresh);
  VORLIS_TRY(writeLifecycleGeneration(mutation, &fresh));
  return fresh;
}

Status Infrastructure::rotateLifecycleGenerationAfterDistributionConflict(Mutation& mutation,
                                                                          std::string_view oacID,
                                                                          std::string_view certificateARN,
                                                                          lifecycleGenerationState* state) {
  if (state == nullptr || !state->observed) {
    return fail(
        "cannot rotate an unobserved lifecycle generation after CloudFront caller-reference conflict");
  }
  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_ASSIGN(lifecycleGenerationState fresh, newLifecycleGeneration(mutation.site(), oacID));
  fresh.CertificateARN = certificateARN;
  carryOver(*state, fresh);
  if (auto written = writeLifecycleGeneration(mutation, &fresh); !written) {
    return fail(
        wrap("rotate lifecycle generation after CloudFront caller-reference conflict", written.error()));
  }
  *state = std::move(fresh);
  return {};
}

Result<bool> Infrastructure::confirmLifecycleCertificate(const Context& ctx, std::string_view arn) {
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!described) {
    const Error& err = described.error();
    if (aws::httpStatus(err) == 404 || isAPIErrorCode(err, "ResourceNotFoundException")) return false;
    return fail("confirm lifecycle ACM certificate {}: {}", arn, err);
  }
  const std::vector<std::string> domains = site_.allDomains();
  const auto& certificate = described->Certificate;
  if (!certificate || certificate->CertificateArn != arn ||
      !text::equalsIgnoreCaseAscii(certificate->DomainName, cfg_.Domain) ||
      !certificateCovers(certificate->SubjectAlternativeNames, domains)) {
    return fail("lifecycle ACM certificate identity no longer matches this site");
  }
  auto tags = site_.acm().ListTagsForCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!tags) return fail(wrap("confirm lifecycle ACM certificate ownership", tags.error()));
  if (!certificateTagsOwnedBySite(tags->Tags, cfg_.Domain)) {
    return fail("lifecycle ACM certificate ownership tags no longer match this site");
  }
  return true;
}

Result<bool> Infrastructure::confirmLifecycleDistribution(const Context& ctx, const SiteTarget& site,
                                                          std::string_view id) {
  auto got = site_.cloudfront().GetDistribution(ctx, {.Id = std::string(id)});
  if (!got) {
    const Error& err = got.error();
    if (aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchDistribution")) return false;
    return fail("confirm lifecycle CloudFront distribution {}: {}", id, err);
  }
  if (!got->Distribution || got->Distribution->Id != id) {
    return fail("CloudFront returned mismatched lifecycle distribution metadata");
  }
  auto config = site_.cloudfront().GetDistributionConfig(ctx, {.Id = std::string(id)});
  if (!config) return fail(wrap("confirm lifecycle CloudFront distribution configuration", config.error()));
  if (!config->DistributionConfig) return fail("CloudFront returned no lifecycle distribution configuration");

  aws::cloudfront::DistributionSummary summary;
  summary.Id = got->Distribution->Id;
  summary.ARN = got->Distribution->ARN;
  if (auto owned = distribution.assertOwned(ctx, site, &summary, &*config->DistributionConfig); !owned) {
    return fail(wrap("confirm lifecycle CloudFront distribution ownership", owned.error()));
  }
  return true;
}

}  // namespace vorlis::site
