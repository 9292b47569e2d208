/*
 * Turns a REST request into a named S3 operation, runs it against an in-memory map of buckets, and
 * saves or restores that map. The name is worked out from method, path and query by
 * operationName(), and dispatch() later picks the member function from the name stored in the
 * request, so the two must agree on every string. handle() holds mutex_ for the whole operation,
 * and the other public members that touch buckets_ or settings_ take the same lock themselves.
 * admit() is the shared gate of existence, owner and policy checks, and storeVersion() is where a
 * version gets its id and its place in an object's history.
 */
#include "awsemu/services/s3/s3_service.hpp"

#include <fmt/format.h>

#include "awsemu/core/random.hpp"
#include "awsemu/services/s3/call.hpp"

namespace awsemu {

namespace {

// Subresources that name an operation this emulator does not implement.
constexpr std::string_view kUnsupportedSubresources[] = {
    "acl",          "cors",        "lifecycle",      "encryption", "website",    "logging",
    "notification", "replication", "requestPayment", "accelerate", "analytics",  "inventory",
    "metrics",      "object-lock", "retention",      "legal-hold", "torrent",    "restore",
    "select",       "uploads",     "uploadId",       "partNumber", "attributes", "intelligent-tiering",
    "policyStatus", "uploads"};

// Looks only at whether the parameter is present, so "?acl" and "?acl=x" count alike.
bool hasUnsupported(const Request& r) {
  for (auto name : kUnsupportedSubresources) {
    if (r.hasQuery(name)) return true;
  }
  return false;
}

}  // namespace

// The request id fills both id headers. Content-Type is set only along with a body, so empty
// answers such as a bare status carry neither.
Response s3Answer(const S3Service::Call& call, int status, std::string body) {
  Response r;
  r.status = status;
  r.headers["x-amz-request-id"] = call.req.requestId;
  r.headers["x-amz-id-2"] = call.req.requestId;
  if (!body.empty()) {
    r.headers["Content-Type"] = "application/xml";
    r.body = std::move(body);
  }
  return r;
}

std::string xmlDocument(std::string_view body) {
  return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n{}", body);
}

namespace {

// Drops one leading slash and cuts at the next: "/b/a/c.txt" gives {"b", "a/c.txt"}, so later
// slashes stay in the key. "/b" and "/b/" both give an empty key, which the callers read as a
// request on the bucket itself, and "/" gives an empty bucket.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::string_view p(path);
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::size_t slash = p.find('/');
  if (slash == std::string_view::npos) return {std::string(p), {}};
  return {std::string(p.substr(0, slash)), std::string(p.substr(slash + 1))};
}

}  // namespace

// Returns an empty string for whatever has no operation here. The tests run from specific to
// general: unsupported subresources, then bucket subresources, then the plain methods. Without
// that order "GET /b?acl" would be taken for a listing and "PUT /b/k?partNumber=1" for a whole
// object.
std::string S3Service::operationName(const Request& r) const {
  auto [bucket, key] = splitPath(r.path);
  const std::string& m = r.method;
  if (bucket.empty()) return m == "GET" ? "ListBuckets" : "";
  // A bucket-level POST with "delete" is let through even when an unsupported name is also in the
  // query.
  if (hasUnsupported(r) && !(key.empty() && m == "POST" && r.hasQuery("delete"))) return "";
  if (key.empty()) {
    // One row per bucket subresource, with the operation for each method. An empty cell means the
    // method has no operation, so "PUT /b?location" yields an empty name instead of falling
    // through to CreateBucket.
    struct Sub {
      std::string_view query, get, put, del;
    };
    static constexpr Sub kSubs[] = {
        {"tagging", "GetBucketTagging", "PutBucketTagging", "DeleteBucketTagging"},
        {"policy", "GetBucketPolicy", "PutBucketPolicy", "DeleteBucketPolicy"},
        {"publicAccessBlock", "GetPublicAccessBlock", "PutPublicAccessBlock", "DeletePublicAccessBlock"},
        {"ownershipControls", "GetBucketOwnershipControls", "PutBucketOwnershipControls",
         "DeleteBucketOwnershipControls"},
        {"versioning", "GetBucketVersioning", "PutBucketVersioning", ""},
        {"location", "GetBucketLocation", "", ""},
        {"versions", "ListObjectVersions", "", ""},
    };
    // The first row whose parameter is present decides, by table order and not by order in the
    // URL: GET with "?policy&tagging" is GetBucketTagging.
    for (const auto& s : kSubs) {
      if (!r.hasQuery(s.query)) continue;
      if (m == "GET") return std::string(s.get);
      if (m == "PUT") return std::string(s.put);
      if (m == "DELETE") return std::string(s.del);
      return "";
    }
    // Only the exact value "2" selects the second listing form; a missing or different list-type
    // gives ListObjects.
    if (m == "GET") return r.queryParam("list-type") == "2" ? "ListObjectsV2" : "ListObjects";
    if (m == "PUT") return "CreateBucket";
    if (m == "HEAD") return "HeadBucket";
    if (m == "DELETE") return "DeleteBucket";
    if (m == "POST" && r.hasQuery("delete")) return "DeleteObjects";
    return "";
  }
  // Must come before the method tests, or "PUT /b/k?tagging" would count as PutObject and its tag
  // document would overwrite the object's content.
  if (r.hasQuery("tagging")) return "";
  // Copy and upload share method and path; the presence of the source header alone tells them
  // apart.
  if (m == "PUT") return r.hasHeader("x-amz-copy-source") ? "CopyObject" : "PutObject";
  if (m == "GET") return "GetObject";
  if (m == "HEAD") return "HeadObject";
  if (m == "DELETE") return "DeleteObject";
  return "";
}

// For object requests this is the key. A bucket request other than GET gives an empty string, as
// does a listing without a prefix.
std::string S3Service::faultKey(const Request& request) const {
  std::string key = splitPath(request.path).second;
  // A listing is matched by the prefix it lists, so that a fault can pick the listing of one release.
  if (key.empty() && request.method == "GET") return request.queryParam("prefix").value_or("");
  return key;
}

Response S3Service::handle(const Request& request) {
  auto [bucket, key] = splitPath(request.path);
  Call call{request, std::move(bucket), std::move(key), runtime_.partition(), runtime_.clock().now()};
  // std::mutex is not recursive, so operations run by dispatch() must use buckets_ and settings_
  // directly. Calling settings(), bucketOwner() or readObject() from one of them would lock mutex_
  // a second time on the same thread.
  std::lock_guard lock(mutex_);
  return dispatch(call);
}

// Matches the name exactly, and anything unknown, the empty name included, ends in the 501 at the
// bottom. A new operation needs a branch here as well as a name in operationName().
Response S3Service::dispatch(Call& call) {
  const std::string& op = call.req.operation;
  if (op == "ListBuckets") return listBuckets(call);
  if (op == "CreateBucket") return createBucket(call);
  if (op == "DeleteBucket") return deleteBucket(call);
  if (op == "HeadBucket") return headBucket(call);
  if (op == "GetBucketLocation") return getBucketLocation(call);
  if (op == "GetBucketTagging") return getBucketTagging(call);
  if (op == "PutBucketTagging") return putBucketTagging(call);
  if (op == "DeleteBucketTagging") return deleteBucketTagging(call);
  if (op == "GetBucketPolicy") return getBucketPolicy(call);
  if (op == "PutBucketPolicy") return putBucketPolicy(call);
  if (op == "DeleteBucketPolicy") return deleteBucketPolicy(call);
  if (op == "GetPublicAccessBlock") return getPublicAccessBlock(call);
  if (op == "PutPublicAccessBlock") return putPublicAccessBlock(call);
  if (op == "DeletePublicAccessBlock") return deletePublicAccessBlock(call);
  if (op == "GetBucketOwnershipControls") return getOwnershipControls(call);
  if (op == "PutBucketOwnershipControls") return putOwnershipControls(call);
  if (op == "DeleteBucketOwnershipControls") return deleteOwnershipControls(call);
  if (op == "GetBucketVersioning") return getBucketVersioning(call);
  if (op == "PutBucketVersioning") return putBucketVersioning(call);
  if (op == "ListObjects") return listObjects(call, false);
  if (op == "ListObjectsV2") return listObjects(call, true);
  if (op == "ListObjectVersions") return listObjectVersions(call);
  if (op == "PutObject") return putObject(call);
  if (op == "GetObject") return getObject(call, false);
  if (op == "HeadObject") return getObject(call, true);
  if (op == "DeleteObject") return deleteObject(call);
  if (op == "DeleteObjects") return deleteObjects(call);
  if (op == "CopyObject") return copyObject(call);
  return call.fail(501, "NotImplemented",
                   "A header you provided implies functionality that is not implemented");
}

// The policy is passed on as a view into the bucket's own string, so the bucket must not change
// until authorize() returns. A bucket without a policy passes nullopt, which keeps "none" distinct
// from an empty text.
bool S3Service::allowed(const Call& call, const s3::Bucket& bucket, std::string_view action,
                        const std::string& resource) const {
  AccessRequest access = accessRequest(call.req, std::string(action), resource, call.partition);
  access.context["s3:ResourceAccount"] = bucket.ownerAccount;
  std::optional<std::string_view> policy;
  if (bucket.policy) policy = *bucket.policy;
  return authorize(runtime_.policy(), access, policy, bucket.ownerAccount);
}

// Returns a response when the request must stop, and nullopt when the caller may go on. With
// needsBucket false a missing bucket also gives nullopt, without any policy check and without
// call.b being set here, so such callers must handle that case.
std::optional<Response> S3Service::admit(Call& call, std::string_view action, bool needsBucket) {
  auto it = buckets_.find(call.bucket);
  if (it == buckets_.end()) {
    if (needsBucket) return call.noSuchBucket();
    return std::nullopt;
  }
  s3::Bucket& bucket = it->second;
  const auto visible = bucket.created + std::chrono::duration_cast<Clock::Duration>(
                                            std::chrono::duration<double>(settings_.bucketVisibleSeconds));
  // The comparison is strict, so with a delay of 0 a bucket is visible at the very instant of its
  // creation. Callers with needsBucket false skip the delay and see the bucket at once.
  if (needsBucket && runtime_.clock().now() < visible) return call.noSuchBucket();
  std::string_view expected = call.req.header("x-amz-expected-bucket-owner");
  if (!expected.empty() && expected != bucket.ownerAccount) return call.accessDenied();
  if (!allowed(call, bucket, action, call.arn())) return call.accessDenied();
  // Set only after every check has passed. The pointer leads into a std::map node, which stays put
  // when other buckets come or go, but dies if this bucket is erased.
  call.b = &bucket;
  return std::nullopt;
}

std::string S3Service::newVersionId() const {
  // 32 URL-safe characters, like S3's opaque version ids.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  // The alphabet has 64 characters and 256 is a multiple of 64, so the modulo favours none of
  // them. A byte of 200 gives 200 % 64 = 8, the letter "I".
  std::array<std::uint8_t, 32> bytes{};
  fillRandom(bytes);
  std::string id;
  for (std::uint8_t b : bytes)
    id += kAlphabet[b % kAlphabet.size()];
  return id;
}

// Keeps versions newest first and overwrites any versionId the caller filled in. With versioning
// suspended, a history of [v2, null] becomes [new null, v2]: the old "null" goes while versions
// with real ids survive. The returned reference points into the entry's list, so use it before
// that list changes again.
const s3::ObjectVersion& S3Service::storeVersion(s3::Bucket& bucket, const std::string& key,
                                                 s3::ObjectVersion version) {
  s3::ObjectEntry& entry = bucket.objects[key];
  if (bucket.versioning == "Enabled") {
    version.versionId = newVersionId();
  } else {
    // Unversioned and suspended buckets keep one "null" version, replaced by each write.
    version.versionId = "null";
    std::erase_if(entry.versions, [](const s3::ObjectVersion& v) { return v.versionId == "null"; });
  }
  entry.versions.insert(entry.versions.begin(), std::move(version));
  return entry.versions.front();
}

S3Settings S3Service::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void S3Service::setSettings(S3Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::optional<std::string> S3Service::bucketOwner(std::string_view bucket) const {
  std::lock_guard lock(mutex_);
  // The map's std::less<> comparator allows the lookup by string_view without building a string.
  auto it = buckets_.find(bucket);
  if (it == buckets_.end()) return std::nullopt;
  return it->second.ownerAccount;
}

// Takes the request by value because it fills in action, resource and context itself, whatever the
// caller had put there. Authorization comes before the object lookup, so a refused caller gets 403
// whether or not the key exists.
ObjectRead S3Service::readObject(std::string_view bucketName, std::string_view key,
                                 AccessRequest request) const {
  std::lock_guard lock(mutex_);
  ObjectRead out;
  auto it = buckets_.find(bucketName);
  if (it == buckets_.end()) {
    out.status = 404;
    return out;
  }
  const s3::Bucket& bucket = it->second;
  std::string partition = runtime_.partition();
  request.action = "s3:GetObject";
  request.resource = fmt::format("arn:{}:s3:::{}/{}", partition, bucketName, key);
  request.context["s3:ResourceAccount"] = bucket.ownerAccount;
  std::optional<std::string_view> policy;
  if (bucket.policy) policy = *bucket.policy;
  if (!authorize(runtime_.policy(), request, policy, bucket.ownerAccount)) {
    out.status = 403;
    return out;
  }
  auto obj = bucket.objects.find(std::string(key));
  // An entry can exist and still have no live version; both cases end in the same 404.
  const s3::ObjectVersion* v = obj == bucket.objects.end() ? nullptr : obj->second.live();
  if (v == nullptr) {
    out.status = 404;
    return out;
  }
  out.body = *v->body;
  out.contentType = v->contentType;
  out.cacheControl = v->cacheControl;
  out.etag = v->etag;
  out.lastModified = httpDate(v->lastModified);
  out.metadata = v->metadata;
  return out;
}

nlohmann::json S3Service::saveState() const {
  std::lock_guard lock(mutex_);
  nlohmann::json buckets = nlohmann::json::array();
  for (const auto& [_, b] : buckets_)
    buckets.push_back(s3::saveBucket(b));
  return {{"buckets", std::move(buckets)}, {"settings", settingsToJson(settings_)}};
}

// Replaces the whole state instead of merging into it. Settings missing from the saved form fall
// back to the defaults of S3Settings, not to the values in force before the load.
void S3Service::loadState(const nlohmann::json& state) {
  std::lock_guard lock(mutex_);
  buckets_.clear();
  for (const auto& b : state.value("buckets", nlohmann::json::array())) {
    s3::Bucket bucket = s3::loadBucket(b);
    // The name is copied first because the bucket is moved into the map and must keep its own
    // name.
    std::string name = bucket.name;
    buckets_.emplace(std::move(name), std::move(bucket));
  }
  settings_ = settingsFromJson(state.value("settings", nlohmann::json::object()), S3Settings{});
}

nlohmann::json settingsToJson(const S3Settings& settings) {
  return {{"new_bucket_defaults", settings.newBucketDefaults},
          {"normalize_policy", settings.normalizePolicy},
          {"bucket_visible_seconds", settings.bucketVisibleSeconds}};
}

// A key that is present with the wrong JSON type makes value() throw, as does a `json` that is not
// an object.
S3Settings settingsFromJson(const nlohmann::json& json, S3Settings base) {
  base.newBucketDefaults = json.value("new_bucket_defaults", base.newBucketDefaults);
  base.normalizePolicy = json.value("normalize_policy", base.normalizePolicy);
  base.bucketVisibleSeconds = json.value("bucket_visible_seconds", base.bucketVisibleSeconds);
  return base;
}

}  // namespace awsemu
