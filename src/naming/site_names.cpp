/*
 * Builds the strings under which a site's AWS resources are created and later found again, and
 * recognises a found string by building the expected one anew and comparing. The bucket-based
 * matchers take the namespace from the bucket's name where it shows one; the domain-based matchers
 * have no such hint and try the current and the legacy namespace in turn. Builders and matchers
 * share the same helpers, so changing a format here also stops resources that already carry the
 * old form from being recognised.
 */
#include "naming/site_names.hpp"

#include <vector>

#include "core/crypto.hpp"

namespace vorlis::naming {

namespace {

std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// A text shorter than the prefix is safe to pass: substr stops at its end, and the comparison then
// fails on length.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

const std::array<const Namespace*, 2> kBoth = {&Namespace::current(), &Namespace::legacy()};

// The bucket's own namespace when its name carries a prefix, otherwise both.
std::vector<Namespace> candidateNamespaces(std::string_view bucket) {
  if (auto ns = ForSiteBucket(bucket)) return {*ns};
  return {Namespace::current(), Namespace::legacy()};
}

// True for an empty text as well, so a caller that needs digits must check the length itself.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string bucketName(std::string_view configuredBucket, std::string_view accountID,
                       std::string_view domain) {
  if (!configuredBucket.empty()) return std::string(configuredBucket);
  return Namespace::current().BucketName(accountID, domain);
}

std::string legacyBucketName(std::string_view accountID, std::string_view domain) {
  return Namespace::legacy().BucketName(accountID, domain);
}

std::string ownershipKeyFor(std::string_view bucket) {
  return ForBucket(bucket).OwnershipKey();
}
std::string lifecycleKeyFor(std::string_view bucket) {
  return ForBucket(bucket).LifecycleKey();
}
std::string releasesRootFor(std::string_view bucket) {
  return ForBucket(bucket).ReleasesRoot();
}
std::string mutationLockKeyFor(std::string_view bucket) {
  return ForBucket(bucket).MutationLockKey();
}
std::string releasePrefixFor(std::string_view bucket, std::string_view id) {
  return ForBucket(bucket).ReleasePrefix(id);
}

// The limit counts bytes. The fixed words take 16, so with a 6-byte slug a domain of 106 bytes
// still fits in 128, while one of 107 switches to the SiteId form.
std::string expectedManagementCommentFor(std::string_view slug, std::string_view domain) {
  std::string comment = cat("Managed by ", slug, " for ");
  comment.append(domain);
  if (comment.size() <= kMaxCommentBytes) return comment;
  return cat("Managed by ", slug, "; SiteId=") + siteID(domain);
}

std::string ExpectedManagementComment(std::string_view domain) {
  return expectedManagementCommentFor(Namespace::legacy().Slug(), domain);
}

// Two forms pass for each namespace: the one built today, and the namespace's own prefix followed
// by the full domain. The second is compared without regard to the length limit.
bool IsExpectedManagementComment(std::string_view comment, std::string_view domain) {
  for (const Namespace* ns : kBoth) {
    if (comment == expectedManagementCommentFor(ns->Slug(), domain)) return true;
    if (comment == ns->ManagementCommentPrefix() + std::string(domain)) return true;
  }
  return false;
}

// A long name keeps its first 51 bytes, then gets "-" and 12 hex digits, which makes exactly 64.
// With a 6-byte slug and a 63-byte bucket (70 in all), the slug, the dash and 44 bytes of the
// bucket remain. The hash covers the whole bucket name, so buckets that differ only in the cut
// part still get different names.
std::string expectedOACNameFor(std::string_view slug, std::string_view bucket) {
  std::string name = cat(slug, "-", bucket);
  if (name.size() <= kMaxOACNameBytes) return name;
  return name.substr(0, kMaxOACNameBytes - 13) + "-" + crypto::sha256Hex(bucket).substr(0, 12);
}

// Differs from expectedOACNameFor only when the joined name is over 64 bytes.
std::string truncatedOACName(std::string_view slug, std::string_view bucket) {
  return cat(slug, "-", bucket).substr(0, kMaxOACNameBytes);
}

std::string ExpectedOACName(std::string_view bucket) {
  return expectedOACNameFor(ForBucket(bucket).Slug(), bucket);
}

bool IsExpectedOACName(std::string_view name, std::string_view bucket) {
  for (const Namespace& ns : candidateNamespaces(bucket)) {
    if (name == expectedOACNameFor(ns.Slug(), bucket) || name == truncatedOACName(ns.Slug(), bucket))
      return true;
  }
  return false;
}

bool IsExpectedOriginID(std::string_view id, std::string_view bucket) {
  for (const Namespace& ns : candidateNamespaces(bucket)) {
    if (id == ns.OriginID(bucket)) return true;
  }
  return false;
}

std::string s3OriginDomain(std::string_view bucket, std::string_view region) {
  return cat(bucket, ".s3.", region) + ".amazonaws.com";
}

// Slashes inside the prefix stay: "//a/b/" becomes "/a/b", and "///" becomes "".
std::string originPath(std::string_view prefix) {
  while (!prefix.empty() && prefix.front() == '/')
    prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/')
    prefix.remove_suffix(1);
  if (prefix.empty()) return "";
  return cat("/", prefix);
}

// Depends on the domain and token alone, so repeating a create with the same token sends the same
// reference, by which CloudFront recognises the repeat.
std::string distributionCallerReference(std::string_view domain, std::string_view generationToken) {
  return cat("vorlis-", siteID(domain), "-generation-") + std::string(generationToken);
}

std::string routingFunctionBaseNameFor(std::string_view slug, std::string_view domain) {
  return cat(slug, "-route-", siteID(domain));
}

std::array<std::string, 2> routingFunctionBaseNames(std::string_view domain) {
  return {routingFunctionBaseNameFor(Namespace::current().Slug(), domain),
          routingFunctionBaseNameFor(Namespace::legacy().Slug(), domain)};
}

// Changed code yields a different name. The 16 digits must stay in step with the suffix length
// that ValidateManagedRoutingFunctionARN accepts.
std::string routingFunctionName(std::string_view domain, std::string_view code) {
  return routingFunctionBaseNameFor(Namespace::current().Slug(), domain) + "-" +
         crypto::sha256Hex(code).substr(0, 16);
}

// The region field between the two colons is empty, as CloudFront is a global service. With an
// empty name the result ends in "function/", which the validator uses as its prefix.
std::string routingFunctionARN(std::string_view partition, std::string_view accountID,
                               std::string_view name) {
  return cat("arn:", partition, ":cloudfront::") + cat(accountID, ":function/", name);
}

Result<std::string> ValidateManagedRoutingFunctionARN(std::string_view partition, std::string_view accountID,
                                                      std::string_view domain, std::string_view arn) {
  const std::string prefix = routingFunctionARN(partition, accountID, "");
  if (!startsWith(arn, prefix)) {
    return fail("CloudFront function ARN is not in the expected partition and account");
  }
  std::string_view name = arn.substr(prefix.size());
  for (const Namespace* ns : kBoth) {
    const std::string base = routingFunctionBaseNameFor(ns->Slug(), domain);
    if (name == base) return std::string(name);
    // Once the base and its dash match, the answer is final either way: a bad suffix fails here
    // without trying the other namespace.
    if (startsWith(name, base + "-")) {
      std::string_view suffix = name.substr(base.size() + 1);
      // The length test also rejects a name that ends right after the dash, whose empty suffix
      // isLowerHex would accept.
      if (suffix.size() != 16 || !isLowerHex(suffix)) {
        return fail(
            "content-addressed CloudFront function suffix must be 16 lowercase hexadecimal characters");
      }
      return std::string(name);
    }
  }
  return fail("CloudFront function ARN is not a managed routing function for this site");
}

}  // namespace vorlis::naming
