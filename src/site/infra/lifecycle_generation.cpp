// Choosing the generation a provisioning run uses: the recorded one while its resources still exist
// and belong to the site, otherwise a new one (observed, then decided by lifecycleGenerationRenews); and the
// rotation after CloudFront refused a create because the generation's caller reference was already used.

#include "aws/errors.hpp"
#include "core/text.hpp"
#include "site/common/classify.hpp"
#include "site/infra/distribution.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

namespace {

// A new generation that replaces `old` with the same write fence, keeping its active-release pointer.
void carryOver(const lifecycleGenerationState& old, lifecycleGenerationState& fresh) {
  // The pointer and the prefix travel together, so a renewed generation still names the release
  // that was active under the old one.
  fresh.ActiveReleaseID = old.ActiveReleaseID;
  fresh.ActiveReleasePrefix = old.ActiveReleasePrefix;
  // The ETag and version are those of the record being replaced, not of the new one, so the write
  // that follows is tied to what was actually read.
  fresh.observed = old.observed;
  fresh.observedETag = old.observedETag;
  fresh.observedVersionID = old.observedVersionID;
}

}  // namespace

// The missing-record test comes first because the next one dereferences the record. A false answer
// therefore also tells the caller that the record is present. For example, a recorded OACID of
// "E1" against an oacID of "E2" renews at once, before AWS has been asked about the certificate or
// distribution.
bool lifecycleGenerationRenews(const LifecycleObservation& live, std::string_view oacID) {
  return !live.record || live.record->OACID != oacID || live.certificateGone || live.distributionGone;
}

// --- LifecycleRecord -----------------------------------------------------------------------------

Result<LifecycleObservation> LifecycleRecord::observe(const Context& ctx, const ProvenSite& site,
                                                      std::string_view oacID) {
  LifecycleObservation live;
  // A failed read ends the observation here. A record that is merely absent is a normal answer: it
  // makes the generation renew, and both checks below are skipped.
  VORLIS_ASSIGN(live.record, read(ctx, site));
  // Each resource is confirmed only while the decision still depends on it.
  if (!lifecycleGenerationRenews(live, oacID) && !live.record->CertificateARN.empty()) {
    // An error is passed on instead of being counted as gone; otherwise a throttled or denied call
    // would discard a generation whose resources still exist.
    VORLIS_ASSIGN(const bool found, confirmCertificate(ctx, live.record->CertificateARN));
    live.certificateGone = !found;
  }
  // When the certificate is already gone the distribution is not looked up, so distributionGone
  // left unset does not show that the distribution exists.
  if (!lifecycleGenerationRenews(live, oacID) && !live.record->DistributionID.empty()) {
    VORLIS_ASSIGN(const bool found, confirmDistribution(ctx, site, live.record->DistributionID));
    live.distributionGone = !found;
  }
  return live;
}

// Both guards run before anything is read. A recorded generation that still holds is returned
// without a write; otherwise a fresh one is stored, and it is returned only once the write has
// succeeded.
Result<lifecycleGenerationState> LifecycleRecord::prepare(Mutation& mutation, std::string_view oacID) {
  const ProvenSite& site = mutation.site();
  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_TRY(mutation.assertOwned());

  VORLIS_ASSIGN(LifecycleObservation live, observe(mutation.context(), site, oacID));
  // Dereferencing the record relies on lifecycleGenerationRenews answering true when there is
  // none.
  if (!lifecycleGenerationRenews(live, oacID)) return std::move(*live.record);

  VORLIS_ASSIGN(lifecycleGenerationState next, fresh(site, oacID));
  // A first run has no record, and so no release pointer or fence to carry over.
  if (live.record) carryOver(*live.record, next);
  VORLIS_TRY(write(mutation, &next));
  return next;
}

// Unlike prepare, this does not observe the resources again: the conflict has already settled that
// a new generation is needed, and the caller's state supplies the fence.
Status LifecycleRecord::rotateAfterDistributionConflict(Mutation& mutation, std::string_view oacID,
                                                        std::string_view certificateARN,
                                                        lifecycleGenerationState* state) {
  if (state == nullptr || !state->observed) {
    return fail(
        "cannot rotate an unobserved lifecycle generation after CloudFront caller-reference conflict");
  }
  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_ASSIGN(lifecycleGenerationState next, fresh(mutation.site(), oacID));
  // carryOver does not copy the certificate, so the ARN has to be set here for the new generation
  // to keep using it.
  next.CertificateARN = certificateARN;
  carryOver(*state, next);
  // The caller's state is replaced after the write succeeds, so a failure leaves it describing the
  // old generation.
  if (auto written = write(mutation, &next); !written) {
    return fail(
        wrap("rotate lifecycle generation after CloudFront caller-reference conflict", written.error()));
  }
  *state = std::move(next);
  return {};
}

// Answers false when ACM says the certificate does not exist. One that exists but has another
// identity or other tags is an error, so that it stops the run instead of leading to a quiet
// renewal.
Result<bool> LifecycleRecord::confirmCertificate(const Context& ctx, std::string_view arn) {
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!described) {
    const Error& err = described.error();
    if (aws::httpStatus(err) == 404 || isAPIErrorCode(err, "ResourceNotFoundException")) return false;
    return fail("confirm lifecycle ACM certificate {}: {}", arn, err);
  }
  const std::vector<std::string> domains = site_.allDomains();
  const auto& certificate = described->Certificate;
  // The empty answer is tested first because the later conditions dereference the certificate.
  if (!certificate || certificate->CertificateArn != arn ||
      !text::equalsIgnoreCaseAscii(certificate->DomainName, cfg_.Domain) ||
      !certificateCovers(certificate->SubjectAlternativeNames, domains)) {
    return fail("lifecycle ACM certificate identity no longer matches this site");
  }
  // Tags need a second call. A certificate deleted between the two calls surfaces as an error
  // here, not as false.
  auto tags = site_.acm().ListTagsForCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!tags) return fail(wrap("confirm lifecycle ACM certificate ownership", tags.error()));
  if (!certificateTagsOwnedBySite(tags->Tags, cfg_.Domain)) {
    return fail("lifecycle ACM certificate ownership tags no longer match this site");
  }
  return true;
}

// Follows the same rule as confirmCertificate: false stands for a distribution that is gone, while
// a mismatch or a failed ownership check is an error.
Result<bool> LifecycleRecord::confirmDistribution(const Context& ctx, const SiteTarget& site,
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

  // assertOwned takes a summary, so one is built from the full answer. Just the id and ARN are
  // filled in; a check that read another summary field would see its default value.
  aws::cloudfront::DistributionSummary summary;
  summary.Id = got->Distribution->Id;
  summary.ARN = got->Distribution->ARN;
  if (auto owned = distribution_.assertOwned(ctx, site, &summary, &*config->DistributionConfig); !owned) {
    return fail(wrap("confirm lifecycle CloudFront distribution ownership", owned.error()));
  }
  return true;
}

}  // namespace vorlis::site
