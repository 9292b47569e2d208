/*
 * Builds managed names from a namespace's slug and, in the other direction, finds the namespace a
 * bucket, tag value or key belongs to. Two shared instances hold the slugs, and the lookups try
 * the current one before the legacy one. Bucket names and site IDs also contain a shortened hash
 * of the domain, so changing a slug, separator or hash length changes the names under which
 * existing resources are found.
 */
#include "naming/naming.hpp"

#include "core/crypto.hpp"

namespace vorlis::naming {

namespace {
// SHA-256 gives 64 hex digits, so a larger `n` would add nothing.
std::string hexPrefix(std::string_view bytes, std::size_t n) {
  return crypto::sha256Hex(bytes).substr(0, n);
}
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
}  // namespace

const Namespace& Namespace::current() {
  // Built on first use and kept until the process ends, so returned references and pointers stay
  // valid.
  static const Namespace ns("vorlis");
  return ns;
}

const Namespace& Namespace::legacy() {
  static const Namespace ns("plovik");
  return ns;
}

bool Namespace::IsLegacy() const {
  return slug_ == legacy().slug_;
}

// With a 12-digit account number the name has 7 + 12 + 1 + 12 = 32 characters, within S3's limit
// of 63.
std::string Namespace::BucketName(std::string_view accountID, std::string_view domain) const {
  return slug_ + "-" + std::string(accountID) + "-" + hexPrefix(domain, 12);
}

std::string Namespace::ReleasePrefix(std::string_view id) const {
  return ReleasesRoot() + "/" + std::string(id);
}

std::string Namespace::OriginID(std::string_view bucket) const {
  return slug_ + "-" + std::string(bucket);
}

const Namespace& ForBucket(std::string_view bucket) {
  // The prefix includes the hyphen, so "vorlisx" does not match. Use ForSiteBucket where an
  // unknown bucket must be told apart from a legacy one.
  if (startsWith(bucket, Namespace::current().BucketPrefix())) return Namespace::current();
  return Namespace::legacy();
}

std::optional<Namespace> ForSiteBucket(std::string_view bucket) {
  for (const Namespace* ns : {&Namespace::current(), &Namespace::legacy()}) {
    if (startsWith(bucket, ns->BucketPrefix())) return *ns;
  }
  return std::nullopt;
}

std::optional<Namespace> ForManagedByValue(std::string_view value) {
  for (const Namespace* ns : {&Namespace::current(), &Namespace::legacy()}) {
    if (value == ns->Slug()) return *ns;
  }
  return std::nullopt;
}

bool IsManagedByValue(std::string_view value) {
  return ForManagedByValue(value).has_value();
}

std::string AcceptedManagedByValues() {
  return Namespace::current().Slug() + " or " + Namespace::legacy().Slug();
}

bool IsInternalKey(std::string_view key) {
  for (const Namespace* ns : {&Namespace::current(), &Namespace::legacy()}) {
    // The slash keeps lookalikes out: "_vorlis" and "_vorlis/x" are internal, "_vorlisx" is not.
    if (key == ns->InternalRoot() || startsWith(key, ns->InternalPrefix())) return true;
  }
  return false;
}

std::pair<std::string, std::string> ChecksumMetadataKeys() {
  return {Namespace::current().ChecksumMetadataKey(), Namespace::legacy().ChecksumMetadataKey()};
}

std::string ChecksumFromMetadata(const std::map<std::string, std::string>& metadata) {
  auto [currentKey, legacyKey] = ChecksumMetadataKeys();
  for (const std::string* key : {&currentKey, &legacyKey}) {
    auto it = metadata.find(*key);
    // An empty value under the current key does not end the search; the legacy key is still tried.
    if (it != metadata.end() && !it->second.empty()) return it->second;
  }
  return "";
}

std::string siteID(std::string_view domain) {
  return hexPrefix(domain, 16);
}

}  // namespace vorlis::naming
