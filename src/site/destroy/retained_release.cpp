// Keeping the bucket: the release the distribution serves is preserved as an immutable, verified
// release and recorded as active in the lifecycle record before the distribution is touched; it is
// proved unchanged again before the distribution is disabled and before it is deleted; once the
// distribution is gone, the bucket policy loses its read grant and keeps its Deny statements only.

#include "site/destroy/retained_release.hpp"

#include "site/destroy/preflight.hpp"
#include "site/destroy/retained_policy.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/policy_document.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

// The order protects the record: the served release is verified, or copied from the root and then
// verified, before the lifecycle record is written, so the record isn't pointed at a release that
// failed its check.
Result<retainedActiveReleaseTarget> RetainedRelease::preserve(Mutation& mutation,
                                                              const destroyPreflight& preflight) {
  const Context& ctx = mutation.context();
  VORLIS_TRY(mutation.assertOwned());
  const ProvenSite& site = mutation.site();
  // The configuration is read again because the one in the preflight record may be out of date by
  // now. A missing distribution also fails here, which is why its id can be read without a test
  // further down.
  VORLIS_ASSIGN(const aws::cloudfront::GetDistributionConfigOutput current,
                preflight_.refreshDistributionConfig(ctx, site, preflight.distribution,
                                                     "before retained release preservation"));
  VORLIS_ASSIGN(const std::string prefix,
                activeReleasePrefixFromConfig(current.DistributionConfig, site.bucket()));

  retainedActiveReleaseTarget target;
  // A prefix means the distribution already serves a release, and both prefixes of the target are
  // equal. For the bucket root, distributionPrefix stays empty while releasePrefix names the copy;
  // assertPreserved uses that difference to recognise the root layout.
  if (!prefix.empty()) {
    const std::string id = releaseIDFromPrefix(prefix);
    if (auto verified = releases_.manifests.readVerified(mutation, id); !verified) {
      return fail("verify active immutable release {}: {}", id, verified.error());
    }
    target = retainedActiveReleaseTarget{
        .distributionPrefix = prefix, .releaseID = id, .releasePrefix = prefix, .legacyRootObjects = {}};
  } else {
    VORLIS_ASSIGN(target, snapshotRoot(mutation));
  }

  VORLIS_ASSIGN(std::optional<lifecycleGenerationState> record, infra_.lifecycle.read(ctx, site));
  // A site without a record gets a fresh one, which can't be made without the origin access
  // control id.
  if (!record) {
    if (preflight.oacID.empty()) return fail("managed distribution has no origin access control ID");
    VORLIS_ASSIGN(record, infra_.lifecycle.fresh(mutation.site(), preflight.oacID));
  }
  // These fields are overwritten even in an existing record, so it describes the distribution as
  // it is now and not as an earlier run recorded it.
  record->OACID = preflight.oacID;
  record->CertificateARN = destroyCertificateFromDistribution(*current.DistributionConfig);
  record->DistributionID = preflight.distribution->Id;
  record->ActiveReleaseID = target.releaseID;
  record->ActiveReleasePrefix = target.releasePrefix;
  if (auto written = infra_.lifecycle.write(mutation, &*record); !written) {
    return fail(wrap("persist protected active release pointer", written.error()));
  }
  VORLIS_TRY(mutation.assertOwned());
  return target;
}

Status RetainedRelease::assertPreserved(const aws::cloudfront::DistributionConfig& config,
                                        const RetainedReleaseGuard& retained) {
  Mutation& mutation = retained.mutation;
  const retainedActiveReleaseTarget& target = retained.target;
  const Context& ctx = mutation.context();
  // Ownership is checked first and again on return, because the reads in between take time in
  // which it could be lost.
  VORLIS_TRY(mutation.assertOwned());
  VORLIS_ASSIGN(const std::string prefix, activeReleasePrefixFromConfig(config, mutation.site().bucket()));
  VORLIS_ASSIGN(const std::optional<lifecycleGenerationState> record,
                infra_.lifecycle.read(ctx, mutation.site()));
  // All three values must still agree. A deploy that switched the origin path, or a record
  // rewritten to name another release, stops the destroy before the distribution is changed.
  if (prefix != target.distributionPrefix || !record || record->ActiveReleaseID != target.releaseID ||
      record->ActiveReleasePrefix != target.releasePrefix) {
    return fail("active CloudFront release changed after retained recovery state was persisted");
  }
  if (auto verified = releases_.manifests.readVerified(mutation, target.releaseID); !verified) {
    return fail("verify protected retained release {}: {}", target.releaseID, verified.error());
  }
  // Only the root layout needs this step: the distribution still serves the root objects there, so
  // the copy matches the served content only while they are unchanged.
  if (target.distributionPrefix.empty()) {
    VORLIS_TRY(assertRootSnapshotCurrent(ctx, mutation.site(), target.legacyRootObjects));
  }
  return mutation.assertOwned();
}

// This must run after the distribution is deleted, since a live distribution would lose its read
// access to the bucket.
Status RetainedRelease::removeDistributionRead(Mutation& mutation, const destroyPreflight& preflight) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  VORLIS_ASSIGN(const std::optional<json::Value> policy, infra_.policy.read(ctx, site));
  if (!policy) return {};
  VORLIS_ASSIGN(RetainedPolicyEdit edit,
                removeExactDistributionAllow(*policy, site, preflight.policyDistributionID));
  // Without the grant, as on a rerun after an earlier removal, nothing is written, but the policy
  // must still hold Deny statements only.
  if (!edit.removed) return assertRetainedBucketDenyOnly(*policy);

  VORLIS_TRY(mutation.assertOwned());
  // PutBucketPolicy replaces the whole document, so an edit made by someone else since the first
  // read would be lost. Comparing a second read with the first narrows that window to the few
  // steps before the write.
  VORLIS_ASSIGN(const std::optional<json::Value> reread, infra_.policy.read(ctx, site));
  if (!reread || *reread != *policy) {
    return fail("S3 bucket policy changed before retained-bucket cleanup; rerun destroy");
  }
  auto text = encodePolicyDocument(edit.policy);
  if (!text) return fail(wrap("encode retained S3 bucket policy", text.error()));
  if (auto owned = mutation.assertOwned(); !owned) {
    return fail(wrap("revalidate exact S3 bucket ownership immediately before retained-bucket policy update",
                     owned.error()));
  }
  if (auto put = site_.s3().PutBucketPolicy(
          ctx, {.Bucket = site.bucket().str(), .Policy = *text, .ExpectedBucketOwner = site.account().str()});
      !put) {
    return fail(wrap("remove deleted CloudFront distribution from retained S3 bucket policy", put.error()));
  }
  VORLIS_TRY(mutation.assertOwned());
  // The stored policy is read back, so success rests on what S3 holds and not on the request
  // alone. An absent policy is accepted, as it grants nothing.
  VORLIS_ASSIGN(const std::optional<json::Value> stored, infra_.policy.read(ctx, site));
  if (stored) VORLIS_TRY(assertRetainedBucketDenyOnly(*stored));
  return {};
}

}  // namespace vorlis::site
