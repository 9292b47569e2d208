#pragma once
// The runtime user's single inline policy, rendered from the exact resources of one site. It lets
// the user publish content, activate releases and invalidate the cache, and read what status,
// doctor, plan and verify need, including earlier versions of the bucket's objects (an upload in the
// root layout hashes an object another tool wrote at the exact version it inspected); it grants
// nothing that creates, adopts, re-points or deletes
// infrastructure, denies writes to the ownership marker and the lifecycle record, and names no
// other bucket, certificate, distribution, origin access control or function.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::bootstrap {

// The exact site resources the runtime policy names, as the bootstrap discovers and validates them
// on the site's distribution.
struct RuntimeResources {
  // The account that owns the discovered resources; empty when unknown.
  std::string AccountID{};
  std::string DistributionID{};
  // The ACM certificate of the distribution's viewer certificate (always in us-east-1).
  std::string CertificateARN{};
  // The origin access control of the site's S3 origin.
  std::string OACID{};
  // The managed routing function associated for viewer requests; empty when there is none.
  std::string FunctionARN{};

  friend bool operator==(const RuntimeResources&, const RuntimeResources&) = default;
};

// IAM's quota on the size of one inline user policy.
inline constexpr std::size_t kMaxInlineUserPolicyBytes = 2048;

// The policy as the compact JSON text IAM stores. `domains` is the configured domain followed by
// the aliases; only the first one is used (to check the routing function's name), so aliases never
// change the document. Every input is validated before anything is rendered; `logBucket` must be
// empty because legacy CloudFront logging needs an unrestricted s3:PutBucketAcl.
Result<std::string> RuntimeSitePolicy(std::string_view partition, std::string_view account,
                                      std::string_view bucket, std::string_view logBucket,
                                      const std::vector<std::string>& domains,
                                      const RuntimeResources& resources);

// The site id of `domain` (the first 16 hex digits of its SHA-256), used for the SiteId tag.
std::string sitePolicyID(std::string_view domain);

// The canonical form of a policy document: the one JSON value in `text`, numbers exactly as written,
// re-encoded compactly with the keys of every object sorted. Two documents are the same policy
// exactly when their canonical forms are equal. A syntax error is returned as the reader gives it;
// a second value after the first fails with "policy contains trailing JSON".
Result<std::string> canonicalPolicyDocument(std::string_view text);

}  // namespace vorlis::bootstrap
