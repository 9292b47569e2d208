/*
 * Converts a bucket with its configuration, objects and versions to JSON and back, so that stored
 * state survives a save and load. The two directions mirror each other: a key name changed in one
 * must change in the other, or the loader silently falls back to its default. Settings that are
 * unset stay distinguishable from settings that are empty or false.
 */
#include "awsemu/services/s3/model.hpp"

#include "core/crypto.hpp"

namespace awsemu::s3 {

namespace {

// Writes an unset flag as null, which readOptionalBool turns back into nullopt, so "not given"
// does not become false.
nlohmann::json optionalBool(const std::optional<bool>& b) {
  return b ? nlohmann::json(*b) : nlohmann::json();
}
std::optional<bool> readOptionalBool(const nlohmann::json& j, const char* name) {
  // The contains test has to come first, because operator[] on a const JSON object requires the
  // key to exist.
  if (!j.contains(name) || j[name].is_null()) return std::nullopt;
  return j[name].get<bool>();
}

}  // namespace

nlohmann::json saveBucket(const Bucket& b) {
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& [key, entry] : b.objects) {
    nlohmann::json versions = nlohmann::json::array();
    // Versions are written in their stored order, newest first, and loadBucket appends them in the
    // same order, so the front element is still the current version after a reload.
    for (const auto& v : entry.versions) {
      versions.push_back({{"version_id", v.versionId},
                          {"delete_marker", v.deleteMarker},
                          {"body", vorlis::crypto::base64Encode(*v.body)},
                          {"etag", v.etag},
                          {"content_type", v.contentType},
                          {"cache_control", v.cacheControl},
                          {"content_encoding", v.contentEncoding},
                          {"content_disposition", v.contentDisposition},
                          {"content_language", v.contentLanguage},
                          {"metadata", v.metadata},
                          {"checksums", v.checksums},
                          {"checksum_type", v.checksumType},
                          {"last_modified_ms", toMillis(v.lastModified)},
                          {"owner", v.ownerAccount}});
    }
    objects.push_back({{"key", key}, {"versions", std::move(versions)}});
  }
  nlohmann::json j = {{"name", b.name},
                      {"owner", b.ownerAccount},
                      {"region", b.region},
                      {"created_ms", toMillis(b.created)},
                      {"versioning", b.versioning},
                      {"objects", std::move(objects)}};
  // Optional settings get a key only when set. An empty tag list is therefore saved as an empty
  // array and comes back as a set but empty list, unlike a bucket without tags.
  if (b.tags) j["tags"] = *b.tags;
  if (b.policy) j["policy"] = *b.policy;
  if (b.publicAccessBlock) {
    const auto& p = *b.publicAccessBlock;
    j["public_access_block"] = {{"block_public_acls", optionalBool(p.blockPublicAcls)},
                                {"ignore_public_acls", optionalBool(p.ignorePublicAcls)},
                                {"block_public_policy", optionalBool(p.blockPublicPolicy)},
                                {"restrict_public_buckets", optionalBool(p.restrictPublicBuckets)}};
  }
  if (b.objectOwnership) j["object_ownership"] = *b.objectOwnership;
  return j;
}

Bucket loadBucket(const nlohmann::json& j) {
  Bucket b;
  b.name = j.value("name", "");
  b.ownerAccount = j.value("owner", "");
  b.region = j.value("region", "");
  // The typed zero makes value() return 64 bits; a plain 0 would make it an int, too small for a
  // present-day time such as 1700000000000 ms.
  b.created = fromMillis(j.value("created_ms", std::int64_t{0}));
  b.versioning = j.value("versioning", "");
  if (j.contains("tags")) b.tags = j["tags"].get<std::vector<std::pair<std::string, std::string>>>();
  if (j.contains("policy")) b.policy = j["policy"].get<std::string>();
  if (j.contains("public_access_block")) {
    const auto& p = j["public_access_block"];
    b.publicAccessBlock = PublicAccessBlock{
        readOptionalBool(p, "block_public_acls"), readOptionalBool(p, "ignore_public_acls"),
        readOptionalBool(p, "block_public_policy"), readOptionalBool(p, "restrict_public_buckets")};
  }
  if (j.contains("object_ownership")) b.objectOwnership = j["object_ownership"].get<std::string>();
  for (const auto& o : j.value("objects", nlohmann::json::array())) {
    ObjectEntry entry;
    for (const auto& v : o.value("versions", nlohmann::json::array())) {
      ObjectVersion ver;
      ver.versionId = v.value("version_id", "null");
      ver.deleteMarker = v.value("delete_marker", false);
      auto bytes = vorlis::crypto::base64Decode(v.value("body", ""));
      // A body that cannot be decoded becomes an empty string, not a null pointer, because
      // ObjectVersion::size() dereferences it unconditionally.
      ver.body = std::make_shared<const std::string>(bytes ? std::string(bytes->begin(), bytes->end())
                                                           : std::string());
      ver.etag = v.value("etag", "");
      ver.contentType = v.value("content_type", "");
      ver.cacheControl = v.value("cache_control", "");
      ver.contentEncoding = v.value("content_encoding", "");
      ver.contentDisposition = v.value("content_disposition", "");
      ver.contentLanguage = v.value("content_language", "");
      ver.metadata = v.value("metadata", std::map<std::string, std::string>{});
      ver.checksums = v.value("checksums", std::map<std::string, std::string>{});
      ver.checksumType = v.value("checksum_type", "");
      ver.lastModified = fromMillis(v.value("last_modified_ms", std::int64_t{0}));
      ver.ownerAccount = v.value("owner", "");
      entry.versions.push_back(std::move(ver));
    }
    // With emplace, the first entry wins if a key occurs twice in the saved array.
    b.objects.emplace(o.value("key", ""), std::move(entry));
  }
  return b;
}

}  // namespace awsemu::s3
