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
// The steps that read and write it are steps of `Infrastructure`
// (lifecycle.cpp, lifecycle_generation.cpp). The generation tokens, for the certificate request and the
// distribution create:
//
//   IdempotencyToken = lifecycleCertificateIdempotencyToken(state);
//   CallerReference  = lifecycleDistributionCallerReference(cfg.Domain, state);

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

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

}  // namespace vorlis::site
