#pragma once
// The two naming namespaces. Every managed name, internal key, metadata key, tag value and comment
// derives from a namespace slug: `vorlis` for what is created now, `plovik` for sites built by the
// earlier generation of the tool. Readers accept both; the current one is always tried first.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlis::naming {

class Namespace {
 public:
  static const Namespace& current();
  static const Namespace& legacy();

  const std::string& String() const { return slug_; }
  const std::string& Slug() const { return slug_; }
  bool IsLegacy() const;

  std::string BucketPrefix() const { return slug_ + "-"; }
  std::string BucketName(std::string_view accountID, std::string_view domain) const;
  std::string InternalRoot() const { return "_" + slug_; }
  std::string InternalPrefix() const { return "_" + slug_ + "/"; }
  std::string OwnershipKey() const { return InternalPrefix() + "ownership.json"; }
  std::string LifecycleKey() const { return InternalPrefix() + "lifecycle.json"; }
  std::string ReleasesRoot() const { return InternalPrefix() + "releases"; }
  std::string ReleasePrefix(std::string_view id) const;
  std::string MutationLockKey() const { return InternalPrefix() + "locks/release-mutation.json"; }
  std::string ChecksumMetadataKey() const { return slug_ + "-sha256"; }
  std::string ReleaseMetadataKey() const { return slug_ + "-release"; }
  std::string ManagedByValue() const { return slug_; }
  std::string IAMPath() const { return "/" + slug_ + "/"; }
  std::string InlinePolicyName() const { return slug_ + "-site-access"; }
  std::string ManagementCommentPrefix() const { return "Managed by " + slug_ + " for "; }
  std::string ManagementCommentSiteIDPrefix() const { return "Managed by " + slug_ + "; SiteId="; }
  std::string OriginID(std::string_view bucket) const;
  std::string RoutingFunctionPrefix() const { return slug_ + "-route-"; }

  bool operator==(const Namespace& other) const { return slug_ == other.slug_; }

 private:
  explicit Namespace(std::string slug) : slug_(std::move(slug)) {}
  std::string slug_;
};

// The namespace whose bucket prefix begins `bucket`; the legacy namespace when neither does.
const Namespace& ForBucket(std::string_view bucket);
// The namespace whose bucket prefix begins `bucket`, or nullopt.
std::optional<Namespace> ForSiteBucket(std::string_view bucket);
// The namespace whose slug equals `value`, or nullopt.
std::optional<Namespace> ForManagedByValue(std::string_view value);
bool IsManagedByValue(std::string_view value);
// "vorlis or plovik", for error messages.
std::string AcceptedManagedByValues();
// True for the internal roots themselves and every key below them.
bool IsInternalKey(std::string_view key);
// The checksum metadata keys of both namespaces, current first.
std::pair<std::string, std::string> ChecksumMetadataKeys();
// The first non-empty value under the checksum metadata keys, current first; empty when none.
std::string ChecksumFromMetadata(const std::map<std::string, std::string>& metadata);

// The first 16 hex digits of SHA-256 of the primary domain, exactly as configured.
std::string siteID(std::string_view domain);

}  // namespace vorlis::naming
