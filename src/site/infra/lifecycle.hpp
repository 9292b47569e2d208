#pragma once
// The lifecycle generation record: a JSON object in the site bucket whose random nonce defines a
// generation of the site's CloudFront-side resources. The ACM idempotency token and the distribution
// caller reference are derived from the nonce, so that a create repeated within one generation (after
// an answer that never arrived) presents the same token, and the service answers with, or refuses
// because of, the resource of the first attempt. The record also names the generation's certificate,
// distribution and origin access control, and, after a destroy that kept the bucket, the release that
// was active then.
//
// The record is bound to one incarnation of the bucket by its ownership id, is read only after the
// bucket's ownership was proved in the same run, and is written only under the release mutation lease
// with S3 conditional writes: create-only for the first version, If-Match on the version last read or
// written afterwards, and read back after every write.
//
// The steps that read and write it are `LifecycleRecord`'s (lifecycle.cpp, lifecycle_generation.cpp).
// Which generation a provisioning run uses is decided on an observation of the record and of the
// resources it names (lifecycleGenerationRenews). The generation tokens, for the certificate request
// and the distribution create:
//
//   IdempotencyToken = lifecycleCertificateIdempotencyToken(state);
//   CallerReference  = lifecycleDistributionCallerReference(cfg.Domain, state);

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Distribution;

// "lifecycle generation state changed concurrently": a conditional write found that another run
// changed the record since it was read (or created it first). Recognise it with `is`.
extern const Error ErrLifecycleGenerationConflict;

// The most record bytes read; a larger record is refused.
inline constexpr std::size_t kMaxLifecycleStateBytes = 16384;

// The kinds of generation token.
inline constexpr std::string_view kLifecycleKindACMCertificate = "acm-certificate";
inline constexpr std::string_view kLifecycleKindCloudFrontDistribution = "cloudfront-distribution";

// The record, JSON members in this order.
struct lifecycleGenerationState {
  std::string ManagedBy;            // managed_by: the bucket namespace's slug
  std::string Domain;               // domain: the configured primary domain
  std::string AccountID;            // account_id
  std::string Bucket;               // bucket
  std::string OwnershipID;          // ownership_id: of the bucket incarnation
  std::string Nonce;                // nonce: 32 lower-case hex digits; defines the generation
  std::string OACID;                // oac_id: the origin access control the generation was made for
  std::string CertificateARN;       // certificate_arn: omitted when empty
  std::string DistributionID;       // distribution_id: omitted when empty
  std::string ActiveReleaseID;      // active_release_id: omitted when empty (kept-bucket destroy)
  std::string ActiveReleasePrefix;  // active_release_prefix: omitted when empty

  // The observation fence, never encoded: this value was read from S3 (or written and read back),
  // as the object version with this ETag and version id. The next write is conditional on it.
  bool observed = false;
  std::string observedETag;
  std::string observedVersionID;
};

// The first 32 hex digits of SHA-256 over kind, one zero byte, and the nonce.
std::string lifecycleGenerationToken(std::string_view kind, const lifecycleGenerationState& state);
// The IdempotencyToken of the generation's certificate request.
std::string lifecycleCertificateIdempotencyToken(const lifecycleGenerationState& state);
// The CallerReference of the generation's distribution: "vorlis-<siteID>-generation-<token>".
std::string lifecycleDistributionCallerReference(std::string_view domain,
                                                 const lifecycleGenerationState& state);

// Compact JSON, members in order, the four optional ones omitted when empty; no trailing newline.
Result<std::string> encodeLifecycleGenerationState(const lifecycleGenerationState& state);
// One JSON object with no member outside the table, followed by nothing but white space. Fails with
// "decode lifecycle generation state: <detail>" or "decode lifecycle generation state: trailing JSON".
Result<lifecycleGenerationState> decodeLifecycleGenerationState(std::string_view body);

// The record belongs to this site, account, bucket and bucket incarnation (the proved site's ownership
// id), and every member is well-formed; the first failure is returned.
Status validateLifecycleGeneration(const ProvenSite& site, std::string_view domain,
                                   const lifecycleGenerationState& state);

// Equal in all eleven members; the observation fence is ignored.
bool sameLifecycleGenerationPayload(const lifecycleGenerationState& a, const lifecycleGenerationState& b);

// What is live of the generation, read-only: the record as stored, and whether the certificate and
// the distribution it names are gone. A resource that still exists but is no longer the site's is an
// error of the observation, not a finding.
struct LifecycleObservation {
  std::optional<lifecycleGenerationState> record;
  bool certificateGone = false;
  bool distributionGone = false;
};

// Whether a provisioning run for the origin access control `oacID` needs a new generation: there is
// no record, it was made for another origin access control, or its certificate or distribution is
// gone. Otherwise the recorded one is used.
bool lifecycleGenerationRenews(const LifecycleObservation& live, std::string_view oacID);

class LifecycleRecord {
 public:
  // `distribution` proves a recorded distribution the site's.
  LifecycleRecord(SiteContext& site, Distribution& distribution)
      : site_(site), cfg_(site.config()), distribution_(distribution) {}
  LifecycleRecord(const LifecycleRecord&) = delete;
  LifecycleRecord& operator=(const LifecycleRecord&) = delete;

  // The record as stored, validated against this site, the account and the bucket's proved ownership
  // id, with its observation fence set; nullopt when there is none.
  Result<std::optional<lifecycleGenerationState>> read(const Context& ctx, const ProvenSite& site);
  // A fresh, unobserved generation for the origin access control; nothing is written.
  Result<lifecycleGenerationState> fresh(const ProvenSite& site, std::string_view oacID);
  // Writes the record under the lease, conditional on its observation fence (create-only when it was
  // never read), and reads it back; on success `state` is what was read back. A conditional-write
  // conflict fails with ErrLifecycleGenerationConflict.
  Status write(Mutation& mutation, lifecycleGenerationState* state);

  // The record and, as far as they can still change the decision for `oacID`, its certificate and
  // distribution (the certificate first; nothing more once a new generation is certain).
  Result<LifecycleObservation> observe(const Context& ctx, const ProvenSite& site, std::string_view oacID);
  // The generation a provisioning run uses: the recorded one unless lifecycleGenerationRenews; then
  // a new one, written over the record (keeping its active-release pointer).
  Result<lifecycleGenerationState> prepare(Mutation& mutation, std::string_view oacID);
  // Replaces the generation after CloudFront refused a create because its caller reference exists,
  // so that the retried create presents a new one; `state` becomes the new generation.
  Status rotateAfterDistributionConflict(Mutation& mutation, std::string_view oacID,
                                         std::string_view certificateARN, lifecycleGenerationState* state);

 private:
  // Whether the record's certificate or distribution still exists (false when it is gone) and is still
  // the site's (an error when it is not).
  Result<bool> confirmCertificate(const Context& ctx, std::string_view arn);
  Result<bool> confirmDistribution(const Context& ctx, const SiteTarget& site, std::string_view id);

  SiteContext& site_;
  const config::Config& cfg_;
  Distribution& distribution_;
};

}  // namespace vorlis::site
