// Control actions under /_awsemu/s3/: seed and tamper with objects behind the client's back,
// create buckets in any account, and switch realism settings.
#include <fmt/format.h>

#include "awsemu/services/s3/checksums.hpp"
#include "awsemu/services/s3/s3_service.hpp"
#include "core/crypto.hpp"

namespace awsemu {

namespace {

using nlohmann::json;

Response answer(int status, const json& body) {
  return Response::json(status, body.dump());
}
Response problem(int status, std::string_view message) {
  return answer(status, {{"error", message}});
}

}  // namespace

std::optional<Response> S3Service::control(std::string_view action, const Request& request) {
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return problem(400, "the body is not a JSON object");
  try {
    if (action == "objects" && request.method == "POST") return controlSeed(body);
    if (action == "objects/delete" && request.method == "POST") return controlDelete(body);
    if (action == "buckets" && request.method == "POST") return controlBucket(body);
    if (action == "settings" && request.method == "POST") {
      S3Settings s = settingsFromJson(body, settings());
      setSettings(s);
      return answer(200, settingsToJson(s));
    }
  } catch (const json::exception& e) {
    return problem(400, fmt::format("malformed control request: {}", e.what()));
  }
  return std::nullopt;
}

// {"bucket", "key", "body" | "body_base64", "content_type", "cache_control", "metadata": {},
//  "checksum": "none" | "sha256" | "composite" | "legacy-composite", "parts": 2}
// Writes a new current version without conditions and answers its version id and ETag. "none"
// stores no checksum at all; "composite" a COMPOSITE SHA-256 (plain base64 value); "legacy-composite"
// the old "<base64>-<parts>" text without a checksum type.
Response S3Service::controlSeed(const json& body) {
  std::string bucketName = body.at("bucket").get<std::string>();
  std::string key = body.at("key").get<std::string>();
  std::string bytes;
  if (body.contains("body_base64")) {
    auto decoded = vorlis::crypto::base64Decode(body["body_base64"].get<std::string>());
    if (!decoded) return problem(400, "body_base64 is not base64");
    bytes.assign(decoded->begin(), decoded->end());
  } else {
    bytes = body.value("body", "");
  }
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(bucketName);
  if (it == buckets_.end()) return problem(404, "no such bucket");
  s3::ObjectVersion v;
  v.body = std::make_shared<const std::string>(std::move(bytes));
  v.contentType = body.value("content_type", "binary/octet-stream");
  v.cacheControl = body.value("cache_control", "");
  v.metadata = body.value("metadata", std::map<std::string, std::string>{});
  std::string checksum = body.value("checksum", "none");
  int parts = body.value("parts", 2);
  // A composite checksum is a checksum of the parts' checksums; its exact value only needs to differ
  // from the full-object one.
  std::string digestOfDigest = *s3::checksumBase64("SHA256", *s3::checksumBase64("SHA256", *v.body));
  if (checksum == "sha256") {
    v.checksums["SHA256"] = *s3::checksumBase64("SHA256", *v.body);
    v.checksumType = "FULL_OBJECT";
  } else if (checksum == "composite") {
    v.checksums["SHA256"] = body.value("checksum_value", digestOfDigest);
    v.checksumType = "COMPOSITE";
  } else if (checksum == "legacy-composite") {
    v.checksums["SHA256"] = body.value("checksum_value", fmt::format("{}-{}", digestOfDigest, parts));
  } else if (checksum != "none") {
    return problem(400, "checksum must be none, sha256, composite or legacy-composite");
  }
  v.etag = checksum == "composite" || checksum == "legacy-composite"
               ? fmt::format("\"{}-{}\"", s3::md5Hex(*v.body), parts)
               : "\"" + s3::md5Hex(*v.body) + "\"";
  v.lastModified = runtime_.clock().now();
  v.ownerAccount = it->second.ownerAccount;
  const s3::ObjectVersion& stored = storeVersion(it->second, key, std::move(v));
  return answer(200, {{"version_id", stored.versionId}, {"etag", stored.etag}});
}

// {"bucket", "key", "version_id"?, "purge"?}: a delete marker (or removal on an unversioned
// bucket), one version removed for good, or with "purge" every version and marker of the key.
Response S3Service::controlDelete(const json& body) {
  std::string bucketName = body.at("bucket").get<std::string>();
  std::string key = body.at("key").get<std::string>();
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(bucketName);
  if (it == buckets_.end()) return problem(404, "no such bucket");
  s3::Bucket& bucket = it->second;
  if (body.value("purge", false)) {
    bucket.objects.erase(key);
    return answer(200, {{"ok", true}});
  }
  if (body.contains("version_id")) {
    std::string id = body["version_id"].get<std::string>();
    auto obj = bucket.objects.find(key);
    if (obj == bucket.objects.end()) return problem(404, "no such key");
    std::erase_if(obj->second.versions, [&](const s3::ObjectVersion& v) { return v.versionId == id; });
    if (obj->second.versions.empty()) bucket.objects.erase(obj);
    return answer(200, {{"ok", true}});
  }
  if (bucket.versioning.empty()) {
    bucket.objects.erase(key);
    return answer(200, {{"ok", true}});
  }
  s3::ObjectVersion marker;
  marker.deleteMarker = true;
  marker.lastModified = runtime_.clock().now();
  marker.ownerAccount = bucket.ownerAccount;
  const s3::ObjectVersion& stored = storeVersion(bucket, key, std::move(marker));
  return answer(200, {{"version_id", stored.versionId}, {"delete_marker", true}});
}

// {"bucket", "account_id", "region"}: a bucket created directly, in any account.
Response S3Service::controlBucket(const json& body) {
  std::string name = body.at("bucket").get<std::string>();
  std::lock_guard lock(mutex_);
  if (buckets_.count(name) != 0) return problem(409, "the bucket exists");
  s3::Bucket bucket;
  bucket.name = name;
  bucket.ownerAccount = body.value("account_id", std::string(defaults::kAccountId));
  bucket.region = body.value("region", runtime_.defaultRegion());
  bucket.created = runtime_.clock().now();
  bucket.versioning = body.value("versioning", "");
  buckets_.emplace(name, std::move(bucket));
  return answer(200, {{"ok", true}});
}

}  // namespace awsemu
