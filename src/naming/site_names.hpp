#pragma once
// Names the site manager derives from a namespace and the site's domain, account or bucket, and the
// recognisers that accept what either namespace created. Pure functions.

#include <array>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "naming/naming.hpp"

namespace vorlis::naming {

// CloudFront's limits on a comment and on an origin access control name.
inline constexpr std::size_t kMaxCommentBytes = 128;
inline constexpr std::size_t kMaxOACNameBytes = 64;

// The configured bucket, or the current namespace's deterministic name for the account and domain.
std::string bucketName(std::string_view configuredBucket, std::string_view accountID,
                       std::string_view domain);
// The pre-rename name probed before a new bucket is created.
std::string legacyBucketName(std::string_view accountID, std::string_view domain);

std::string ownershipKeyFor(std::string_view bucket);
std::string lifecycleKeyFor(std::string_view bucket);
std::string releasesRootFor(std::string_view bucket);
std::string mutationLockKeyFor(std::string_view bucket);
std::string releasePrefixFor(std::string_view bucket, std::string_view id);

// "Managed by <slug> for <domain>", or the SiteId form when that exceeds CloudFront's comment limit.
std::string expectedManagementCommentFor(std::string_view slug, std::string_view domain);
// The comment written on the distribution, origin access control and routing function. It keeps the
// legacy slug so that sites and tools of the earlier generation recognise what this one writes.
std::string ExpectedManagementComment(std::string_view domain);
bool IsExpectedManagementComment(std::string_view comment, std::string_view domain);

std::string expectedOACNameFor(std::string_view slug, std::string_view bucket);
// The first 64 bytes of slug + "-" + bucket: accepted when found, never created.
std::string truncatedOACName(std::string_view slug, std::string_view bucket);
std::string ExpectedOACName(std::string_view bucket);
bool IsExpectedOACName(std::string_view name, std::string_view bucket);
bool IsExpectedOriginID(std::string_view id, std::string_view bucket);

// The bucket's regional S3 REST endpoint host name.
std::string s3OriginDomain(std::string_view bucket, std::string_view region);
// "" for an empty prefix, otherwise "/" + prefix without leading or trailing slashes.
std::string originPath(std::string_view prefix);
std::string distributionCallerReference(std::string_view domain, std::string_view generationToken);

std::string routingFunctionBaseNameFor(std::string_view slug, std::string_view domain);
// The two base names, current first.
std::array<std::string, 2> routingFunctionBaseNames(std::string_view domain);
// The current base name plus the first 16 hex digits of SHA-256 of the function code.
std::string routingFunctionName(std::string_view domain, std::string_view code);
std::string routingFunctionARN(std::string_view partition, std::string_view accountID, std::string_view name);
// The function name when `arn` names a managed routing function of this site in this account.
Result<std::string> ValidateManagedRoutingFunctionARN(std::string_view partition, std::string_view accountID,
                                                      std::string_view domain, std::string_view arn);

}  // namespace vorlis::naming
