// Object operations: put, get and head, delete (one or many), copy.
#include <fmt/format.h>

#include <algorithm>
#include <pugixml.hpp>

#include "awsemu/services/s3/call.hpp"
#include "awsemu/services/s3/checksums.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"

namespace awsemu {

namespace {

// Makes W/"abc", "abc" and abc compare equal. The length test keeps a lone quote character from
// being taken as both the opening and the closing one.
std::string_view unquote(std::string_view etag) {
  if (etag.substr(0, 2) == "W/") etag.remove_prefix(2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// An If-Match / If-None-Match list ("*", or one or more ETags, quoted or not) against an ETag.
bool etagListMatches(std::string_view list, std::string_view etag) {
  std::string_view want = unquote(etag);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // The rest of the list is cut off before the item is looked at, and the last item leaves it
    // empty, which ends the loop. An empty list matches nothing, so callers test for a missing
    // header first.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!item.empty() && item.front() == ' ')
      item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ')
      item.remove_suffix(1);
    if (item == "*" || unquote(item) == want) return true;
  }
  return false;
}

// Content headers and user metadata of a write.
void readContentHeaders(const Request& r, s3::ObjectVersion& v) {
  // Fills only the descriptive fields; body, ETag, checksums, time and owner are left to the
  // caller. An empty field means that writeObjectHeaders leaves that header out when the object is
  // read, except for the content type, which has a default.
  v.contentType = r.hasHeader("Content-Type") ? std::string(r.header("Content-Type")) : "binary/octet-stream";
  v.cacheControl = std::string(r.header("Cache-Control"));
  v.contentEncoding = std::string(r.header("Content-Encoding"));
  v.contentDisposition = std::string(r.header("Content-Disposition"));
  v.contentLanguage = std::string(r.header("Content-Language"));
  for (const auto& [name, value] : r.headers) {
    // Names are stored in lower case and without the 11 characters of "x-amz-meta-", which
    // writeObjectHeaders puts back: "X-Amz-Meta-Owner" is kept as "owner" and returned as
    // "x-amz-meta-owner".
    std::string n = vorlis::text::lowerAscii(name);
    if (n.rfind("x-amz-meta-", 0) == 0) v.metadata[n.substr(11)] = value;
  }
}

void writeObjectHeaders(Response& r, const s3::ObjectVersion& v, bool versioned, bool checksumMode) {
  r.headers["ETag"] = v.etag;
  r.headers["Last-Modified"] = httpDate(v.lastModified);
  r.headers["Content-Type"] = v.contentType.empty() ? "binary/octet-stream" : v.contentType;
  r.headers["Accept-Ranges"] = "bytes";
  r.headers["x-amz-server-side-encryption"] = "AES256";
  if (!v.cacheControl.empty()) r.headers["Cache-Control"] = v.cacheControl;
  if (!v.contentEncoding.empty()) r.headers["Content-Encoding"] = v.contentEncoding;
  if (!v.contentDisposition.empty()) r.headers["Content-Disposition"] = v.contentDisposition;
  if (!v.contentLanguage.empty()) r.headers["Content-Language"] = v.contentLanguage;
  for (const auto& [k, value] : v.metadata)
    r.headers["x-amz-meta-" + k] = value;
  if (versioned) r.headers["x-amz-version-id"] = v.versionId;
  // Checksums are shown only when the caller asks for them. getObject passes false for a range,
  // because the stored values describe the whole object and would not match the part sent.
  if (checksumMode && !v.checksums.empty()) {
    for (const auto& [alg, value] : v.checksums)
      r.headers["x-amz-checksum-" + vorlis::text::lowerAscii(alg)] = value;
    if (!v.checksumType.empty()) r.headers["x-amz-checksum-type"] = v.checksumType;
  }
}

// Checks the checksums a write declares (Content-MD5 and one x-amz-checksum-*) against the body and
// records the flexible checksum on the version.
std::optional<Response> verifyChecksums(const S3Service::Call& call, s3::ObjectVersion& v) {
  // The version's body must be set before this call, since the digests are computed from it.
  const Request& r = call.req;
  const std::string& body = *v.body;
  if (r.hasHeader("Content-MD5")) {
    auto decoded = vorlis::crypto::base64Decode(r.header("Content-MD5"));
    // An MD5 digest has 16 bytes. A value that cannot be one is InvalidDigest, while a well-formed
    // value for other content is BadDigest below.
    if (!decoded || decoded->size() != 16) {
      return call.fail(400, "InvalidDigest", "The Content-MD5 you specified was invalid.");
    }
    if (s3::md5Base64(body) != r.header("Content-MD5")) {
      return call.fail(400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
    }
  }
  int declared = 0;
  for (std::string_view alg : s3::kChecksumAlgorithms) {
    std::string name = "x-amz-checksum-" + vorlis::text::lowerAscii(alg);
    if (!r.hasHeader(name)) continue;
    // The count includes just the known algorithms. A second header fails the request even if its
    // value is right; the first may already be recorded on the version, but putObject then drops
    // that version.
    if (++declared > 1) return call.fail(400, "InvalidRequest", "Expecting a single x-amz-checksum- header");
    std::string given(r.header(name));
    // The computed value is an optional, and an empty one compares unequal to any text, so it
    // would end in BadDigest too.
    if (given != s3::checksumBase64(alg, body)) {
      return call.fail(400, "BadDigest",
                       fmt::format("The {} you specified did not match the calculated checksum.", alg));
    }
    v.checksums[std::string(alg)] = given;
    v.checksumType = "FULL_OBJECT";
  }
  return std::nullopt;
}

// If-None-Match and If-Match on a write, against the current version.
std::optional<Response> writeConditions(const S3Service::Call& call, const s3::ObjectVersion* live) {
  // A null live means that the key has no current object. Sending both headers cannot succeed: an
  // existing object fails If-None-Match, and a missing one fails If-Match.
  std::string_view noneMatch = call.req.header("If-None-Match");
  if (!noneMatch.empty()) {
    if (noneMatch != "*") {
      return call.fail(501, "NotImplemented",
                       "A header you provided implies functionality that is not implemented");
    }
    if (live != nullptr) return call.preconditionFailed();
  }
  std::string_view match = call.req.header("If-Match");
  if (!match.empty()) {
    // A missing object is reported as a missing key rather than a failed precondition, because
    // there is no ETag to compare with.
    if (live == nullptr) return call.noSuchKey();
    if (!etagListMatches(match, live->etag)) return call.preconditionFailed();
  }
  return std::nullopt;
}

// Conditional reads: 412 for If-Match / If-Unmodified-Since, 304 for If-None-Match / If-Modified-Since.
std::optional<int> readConditions(const Request& r, const s3::ObjectVersion& v,
                                  std::string_view prefix = "") {
  // copyObject passes "x-amz-copy-source-" as the prefix, so the same rules run on the headers
  // that guard the source of a copy.
  auto header = [&](std::string_view name) { return r.header(std::string(prefix) + std::string(name)); };
  Clock::TimePoint since;
  // HTTP dates carry whole seconds. An object stored at 12:00:00.7 is sent as 12:00:00; without
  // the rounding, a client returning that date in If-Modified-Since would be told that the object
  // has changed.
  auto modified = std::chrono::floor<std::chrono::seconds>(v.lastModified);
  std::string_view match = header("If-Match");
  // If-Match takes precedence: when it is present, the date in If-Unmodified-Since is not looked
  // at, even if the ETag matched. A date that does not parse is ignored.
  if (!match.empty()) {
    if (!etagListMatches(match, v.etag)) return 412;
  } else if (auto ius = header("If-Unmodified-Since");
             !ius.empty() && parseHttpDate(ius, since) && modified > since) {
    return 412;
  }
  std::string_view noneMatch = header("If-None-Match");
  if (!noneMatch.empty()) {
    // 304 tells a reader to use its cached copy, which makes no sense for the source of a copy, so
    // a prefixed check gives 412 instead. As above, the ETag header shuts out the date header.
    if (etagListMatches(noneMatch, v.etag)) return prefix.empty() ? 304 : 412;
  } else if (auto ims = header("If-Modified-Since");
             !ims.empty() && parseHttpDate(ims, since) && modified <= since) {
    return prefix.empty() ? 304 : 412;
  }
  return std::nullopt;
}

// The pointer refers into the entry's version list and must not be used after that list changes.
// Delete markers are found as well, so callers have to check for them.
const s3::ObjectVersion* findVersion(const s3::ObjectEntry* entry, std::string_view versionId) {
  if (entry == nullptr) return nullptr;
  for (const auto& v : entry->versions) {
    if (v.versionId == versionId) return &v;
  }
  return nullptr;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" within `size`; nullopt when unsatisfiable or malformed.
std::optional<std::pair<std::size_t, std::size_t>> parseRange(std::string_view header, std::size_t size) {
  // A list of several ranges is not supported and gives nullopt, which getObject answers with 416.
  if (header.substr(0, 6) != "bytes=" || header.find(',') != std::string_view::npos) return std::nullopt;
  std::string_view spec = header.substr(6);
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string first(spec.substr(0, dash)), last(spec.substr(dash + 1));
  if (first.empty() && last.empty()) return std::nullopt;
  if (first.empty()) {
    std::size_t n = std::stoull(last);
    if (n == 0 || size == 0) return std::nullopt;
    // A suffix counts from the end: with size 1000, "bytes=-300" gives 700 to 999. A suffix longer
    // than the object is cut to the whole of it, so "bytes=-5000" gives 0 to 999.
    n = std::min(n, size);
    return std::make_pair(size - n, size - 1);
  }
  std::size_t a = std::stoull(first);
  // Both ends are inclusive, and an end past the object is pulled back: with size 1000,
  // "bytes=900-5000" gives 900 to 999.
  std::size_t b = last.empty() ? size - 1 : std::min<std::size_t>(std::stoull(last), size - 1);
  // This also covers the empty object: size - 1 wraps around there, but every start is at or past
  // size 0, so the range is refused.
  if (a >= size || b < a) return std::nullopt;
  return std::make_pair(a, b);
}

}  // namespace

// Checks everything before storeVersion, so a refused put leaves the bucket as it was. Checksums
// come before the conditions: a damaged body is reported even when If-Match would fail too.
Response S3Service::putObject(Call& call) {
  if (auto refused = admit(call, "s3:PutObject")) return *refused;
  auto it = call.b->objects.find(call.key);
  const s3::ObjectVersion* live = it == call.b->objects.end() ? nullptr : it->second.live();
  if (call.key.size() > 1024) return call.fail(400, "KeyTooLongError", "Your key is too long");
  s3::ObjectVersion v;
  // The body is held through a shared pointer to a constant string, which lets copyObject give the
  // same bytes to another version without copying them.
  v.body = std::make_shared<const std::string>(call.req.body);
  if (auto bad = verifyChecksums(call, v)) return *bad;
  if (auto refused = writeConditions(call, live)) return *refused;
  readContentHeaders(call.req, v);
  v.etag = "\"" + s3::md5Hex(*v.body) + "\"";
  v.lastModified = call.now;
  // The object belongs to the bucket's owner, whichever account sent the request.
  v.ownerAccount = call.b->ownerAccount;
  // v is moved from here on, so the answer is built from the stored version, which also carries
  // the version id.
  const s3::ObjectVersion& stored = storeVersion(*call.b, call.key, std::move(v));
  Response ok = s3Answer(call, 200);
  ok.headers["ETag"] = stored.etag;
  ok.headers["x-amz-server-side-encryption"] = "AES256";
  // A write shows the id only while versioning is "Enabled". getObject shows it for every state
  // other than the empty one.
  if (call.b->versioning == "Enabled") ok.headers["x-amz-version-id"] = stored.versionId;
  for (const auto& [alg, value] : stored.checksums)
    ok.headers["x-amz-checksum-" + vorlis::text::lowerAscii(alg)] = value;
  if (!stored.checksums.empty()) ok.headers["x-amz-checksum-type"] = stored.checksumType;
  return ok;
}

Response S3Service::getObject(Call& call, bool head) {
  auto versionId = call.req.queryParam("versionId");
  // Naming a version needs a permission of its own, even if the id is that of the current version.
  if (auto refused = admit(call, versionId ? "s3:GetObjectVersion" : "s3:GetObject")) return *refused;
  auto it = call.b->objects.find(call.key);
  const s3::ObjectEntry* entry = it == call.b->objects.end() ? nullptr : &it->second;
  const bool versioned = !call.b->versioning.empty();
  const s3::ObjectVersion* v = nullptr;
  if (versionId) {
    v = findVersion(entry, *versionId);
    if (v == nullptr) return call.fail(404, "NoSuchVersion", "The specified version does not exist.");
    // A marker has no content to return. Asking for it by id gives 405, whereas reaching it as the
    // current version gives the missing key answer below.
    if (v->deleteMarker) {
      Response r =
          call.fail(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
      r.headers["x-amz-delete-marker"] = "true";
      r.headers["x-amz-version-id"] = v->versionId;
      r.headers["Last-Modified"] = httpDate(v->lastModified);
      return r;
    }
  } else {
    // current() is used here rather than live(), because a delete marker has to be told apart from
    // a key that never existed: the marker adds its own headers to the 404.
    const s3::ObjectVersion* current = entry == nullptr ? nullptr : entry->current();
    if (current == nullptr || current->deleteMarker) {
      // Without permission to list the bucket, a missing key reads as access denied.
      if (!allowed(call, *call.b, "s3:ListBucket",
                   fmt::format("arn:{}:s3:::{}", call.partition, call.bucket))) {
        return call.accessDenied();
      }
      Response r = call.noSuchKey();
      if (current != nullptr) {
        r.headers["x-amz-delete-marker"] = "true";
        r.headers["x-amz-version-id"] = current->versionId;
      }
      return r;
    }
    v = current;
  }
  // Conditions are decided before the range, so an unchanged object gives 304 even if the range
  // asked for could not be served.
  if (auto status = readConditions(call.req, *v)) {
    if (*status == 412) return call.preconditionFailed();
    Response r = s3Answer(call, 304);
    r.headers["ETag"] = v->etag;
    r.headers["Last-Modified"] = httpDate(v->lastModified);
    return r;
  }
  const bool checksumMode = call.req.header("x-amz-checksum-mode") == "ENABLED";
  std::string_view rangeHeader = call.req.header("Range");
  Response r = s3Answer(call, 200);
  // Range is ignored for a head request, which gets 200 and the headers of the full object.
  if (!rangeHeader.empty() && !head) {
    auto range = parseRange(rangeHeader, v->size());
    if (!range) {
      Response bad = call.fail(416, "InvalidRange", "The requested range is not satisfiable");
      bad.headers["Content-Range"] = fmt::format("bytes */{}", v->size());
      return bad;
    }
    writeObjectHeaders(r, *v, versioned, false);
    r.status = 206;
    r.headers["Content-Range"] = fmt::format("bytes {}-{}/{}", range->first, range->second, v->size());
    // The end is inclusive, hence the + 1: the range 0 to 99 is 100 bytes.
    r.body = v->body->substr(range->first, range->second - range->first + 1);
    return r;
  }
  writeObjectHeaders(r, *v, versioned, checksumMode);
  r.body = *v->body;
  return r;
}

namespace {

struct Removal {
  bool deleteMarker = false;  // the request created or removed a delete marker
  std::string versionId;      // the version created or removed ("" when nothing carries one)
};

// DeleteObject without a version id, under the bucket's versioning state.
Removal removeCurrent(s3::Bucket& bucket, const std::string& key, const std::string& newVersionId,
                      Clock::TimePoint now, const std::string& owner) {
  // An unversioned bucket keeps no trace of the key. The empty Removal makes the callers leave out
  // the marker flag and the version id, whether or not the key existed.
  if (bucket.versioning.empty()) {
    bucket.objects.erase(key);
    return {};
  }
  // The index operator creates the entry if needed, so deleting a key that does not exist still
  // leaves a marker in a versioned bucket.
  s3::ObjectEntry& entry = bucket.objects[key];
  s3::ObjectVersion marker;
  marker.deleteMarker = true;
  marker.lastModified = now;
  marker.ownerAccount = owner;
  if (bucket.versioning == "Enabled") {
    marker.versionId = newVersionId;
  } else {
    marker.versionId = "null";
    // In any other non-empty state, a key has at most one version with the id "null". The old one
    // must go before the marker takes that id; versions with ids of their own stay.
    std::erase_if(entry.versions, [](const s3::ObjectVersion& v) { return v.versionId == "null"; });
  }
  // Versions are kept newest first. The listing calls index 0 the latest, so a marker put anywhere
  // else would not hide the object there.
  entry.versions.insert(entry.versions.begin(), marker);
  return {true, marker.versionId};
}

// DeleteObject with a version id: that version or marker goes for good.
Removal removeVersion(s3::Bucket& bucket, const std::string& key, const std::string& versionId) {
  // The requested id is reported back even if no such version exists, so repeating a delete
  // succeeds again.
  Removal out{false, versionId};
  auto it = bucket.objects.find(key);
  if (it == bucket.objects.end()) return out;
  auto& versions = it->second.versions;
  for (auto v = versions.begin(); v != versions.end(); ++v) {
    if (v->versionId == versionId) {
      // The flag must be read before the erase, which destroys the element. The erase also
      // invalidates the iterator, so the loop has to stop right after it.
      out.deleteMarker = v->deleteMarker;
      versions.erase(v);
      break;
    }
  }
  // An entry without versions is dropped, so that the key leaves the map together with its last
  // version.
  if (versions.empty()) bucket.objects.erase(it);
  return out;
}

}  // namespace

Response S3Service::deleteObject(Call& call) {
  auto versionId = call.req.queryParam("versionId");
  if (auto refused = admit(call, versionId ? "s3:DeleteObjectVersion" : "s3:DeleteObject")) return *refused;
  auto it = call.b->objects.find(call.key);
  const s3::ObjectEntry* entry = it == call.b->objects.end() ? nullptr : &it->second;
  std::string_view match = call.req.header("If-Match");
  if (!match.empty()) {
    // The condition is tested against the version that would go: the named one, or else the live
    // one. findVersion may return a delete marker, which has no ETag to match and counts as
    // missing.
    const s3::ObjectVersion* target =
        versionId ? findVersion(entry, *versionId) : (entry ? entry->live() : nullptr);
    if (target == nullptr || target->deleteMarker) return call.noSuchKey();
    if (!etagListMatches(match, target->etag)) return call.preconditionFailed();
  }
  // entry and target must not be used past this point, as the removal may destroy what they point
  // to. A new marker belongs to the calling account, unlike a stored object, which belongs to the
  // bucket's owner.
  Removal removal =
      versionId ? removeVersion(*call.b, call.key, *versionId)
                : removeCurrent(*call.b, call.key, newVersionId(), call.now, call.req.caller.accountId);
  // The answer is 204 whether or not anything was removed. The marker flag means "created" without
  // a version id and "removed" with one.
  Response ok = s3Answer(call, 204);
  if (removal.deleteMarker) ok.headers["x-amz-delete-marker"] = "true";
  if (!removal.versionId.empty()) ok.headers["x-amz-version-id"] = removal.versionId;
  return ok;
}

Response S3Service::deleteObjects(Call& call) {
  // The bucket is looked up here rather than through admit, because permission is decided for each
  // key in the loop. The expected owner is therefore checked by hand as well.
  auto bucketIt = buckets_.find(call.bucket);
  if (bucketIt == buckets_.end()) return call.noSuchBucket();
  s3::Bucket& bucket = bucketIt->second;
  std::string_view expected = call.req.header("x-amz-expected-bucket-owner");
  if (!expected.empty() && expected != bucket.ownerAccount) return call.accessDenied();
  pugi::xml_document doc;
  if (!doc.load_buffer(call.req.body.data(), call.req.body.size()) || !doc.child("Delete"))
    return call.malformedXml();
  pugi::xml_node root = doc.child("Delete");
  const bool quiet = std::string_view(root.child("Quiet").text().as_string()) == "true";
  std::string results;
  int count = 0;
  for (pugi::xml_node obj : root.children("Object")) {
    if (++count > 1000) return call.malformedXml();
    std::string key = obj.child("Key").text().as_string();
    std::string versionId = obj.child("VersionId").text().as_string();
    std::string resource = fmt::format("arn:{}:s3:::{}/{}", call.partition, call.bucket, key);
    // A refused key becomes an Error entry and the others are still processed, so the request as a
    // whole answers 200 even if every key was denied.
    if (!allowed(call, bucket, versionId.empty() ? "s3:DeleteObject" : "s3:DeleteObjectVersion", resource)) {
      results += fmt::format(
          "<Error><Key>{}</Key>{}<Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
          xmlEscape(key), versionId.empty() ? "" : "<VersionId>" + xmlEscape(versionId) + "</VersionId>");
      continue;
    }
    Removal removal = versionId.empty()
                          ? removeCurrent(bucket, key, newVersionId(), call.now, call.req.caller.accountId)
                          : removeVersion(bucket, key, versionId);
    // Quiet mode drops the Deleted entries only; errors were added to the results before this
    // line.
    if (quiet) continue;
    std::string fields = fmt::format("<Key>{}</Key>", xmlEscape(key));
    // With a version id, DeleteMarker says that the version removed was itself a marker. Without
    // one it says that a marker was created, and the new marker's id goes in
    // DeleteMarkerVersionId.
    if (!versionId.empty()) {
      fields += fmt::format("<VersionId>{}</VersionId>", xmlEscape(versionId));
      if (removal.deleteMarker) fields += "<DeleteMarker>true</DeleteMarker>";
    } else if (removal.deleteMarker) {
      fields +=
          fmt::format("<DeleteMarker>true</DeleteMarker><DeleteMarkerVersionId>{}</DeleteMarkerVersionId>",
                      removal.versionId);
    }
    results += "<Deleted>" + fields + "</Deleted>";
  }
  return s3Answer(
      call, 200,
      xmlDocument(fmt::format("<DeleteResult xmlns=\"{}\">{}</DeleteResult>", kS3Namespace, results)));
}

Response S3Service::copyObject(Call& call) {
  // x-amz-copy-source: "bucket/key" or "/bucket/key" with an optional "?versionId=". Clients send
  // it percent-encoded (the "/" may be encoded too); the server library has decoded it already.
  std::string decoded(call.req.header("x-amz-copy-source"));
  std::string sourceVersion;
  // The search runs from the end, so a key that contains this text earlier keeps it. The 11 is the
  // length of "?versionId=".
  if (std::size_t q = decoded.rfind("?versionId="); q != std::string::npos) {
    sourceVersion = decoded.substr(q + 11);
    decoded.resize(q);
  }
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(decoded.begin());
  std::size_t slash = decoded.find('/');
  // Refuses "bucket", "bucket/" and an empty bucket name. Only the first slash separates, so
  // "b/x/y" means the key "x/y" in "b".
  if (slash == std::string::npos || slash == 0 || slash + 1 == decoded.size()) {
    return call.fail(400, "InvalidArgument",
                     "Copy Source must mention the source bucket and key: sourcebucket/sourcekey");
  }
  std::string sourceBucketName = decoded.substr(0, slash);
  std::string sourceKey = decoded.substr(slash + 1);

  auto srcIt = buckets_.find(sourceBucketName);
  if (srcIt == buckets_.end()) return call.noSuchBucket();
  s3::Bucket& sourceBucket = srcIt->second;
  std::string_view expectedSource = call.req.header("x-amz-source-expected-bucket-owner");
  if (!expectedSource.empty() && expectedSource != sourceBucket.ownerAccount) return call.accessDenied();
  std::string sourceArn = fmt::format("arn:{}:s3:::{}/{}", call.partition, sourceBucketName, sourceKey);
  // The source needs its own read permission, checked against the source bucket; admit then checks
  // the write to the destination. Both come before the source key is looked up, so a refused
  // caller does not learn whether it exists.
  if (!allowed(call, sourceBucket, sourceVersion.empty() ? "s3:GetObject" : "s3:GetObjectVersion",
               sourceArn)) {
    return call.accessDenied();
  }
  if (auto refused = admit(call, "s3:PutObject")) return *refused;

  auto entryIt = sourceBucket.objects.find(sourceKey);
  const s3::ObjectEntry* sourceEntry = entryIt == sourceBucket.objects.end() ? nullptr : &entryIt->second;
  const s3::ObjectVersion* src = nullptr;
  if (!sourceVersion.empty()) {
    src = findVersion(sourceEntry, sourceVersion);
    if (src == nullptr) return call.fail(404, "NoSuchVersion", "The specified version does not exist.");
    if (src->deleteMarker) {
      return call.fail(
          400, "InvalidRequest",
          "The source of a copy request may not specifically refer to a delete marker by version id.");
    }
  } else {
    src = sourceEntry == nullptr ? nullptr : sourceEntry->live();
    if (src == nullptr) return call.noSuchKey();
  }
  // Any failed condition on the source ends in 412; the status itself is not needed, since a
  // prefixed check never gives 304.
  if (readConditions(call.req, *src, "x-amz-copy-source-")) return call.preconditionFailed();

  const std::string directive = call.req.hasHeader("x-amz-metadata-directive")
                                    ? std::string(call.req.header("x-amz-metadata-directive"))
                                    : "COPY";
  if (directive != "COPY" && directive != "REPLACE") {
    return call.fail(400, "InvalidArgument", "Unknown metadata directive.");
  }
  std::string algorithm(call.req.header("x-amz-checksum-algorithm"));
  // Algorithms are stored under upper-case names such as "SHA256", and the name also becomes part
  // of an element in the answer.
  std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  // Computing the checksum of an empty text is just a test that the algorithm is known. It lets
  // the code below dereference the result for the real body.
  if (!algorithm.empty() && !s3::checksumBase64(algorithm, "")) {
    return call.fail(400, "InvalidRequest", "Value for x-amz-checksum-algorithm header is invalid.");
  }
  const bool toItself = sourceBucketName == call.bucket && sourceKey == call.key;
  // A copy onto itself is accepted if it changes something: REPLACE sets new metadata, an
  // algorithm sets a new checksum, and a source version id can bring an older version back as the
  // current one.
  if (toItself && sourceVersion.empty() && directive == "COPY" && algorithm.empty()) {
    return call.fail(
        400, "InvalidRequest",
        "This copy request is illegal because it is trying to copy an object to itself without changing "
        "the object's metadata, storage class, website redirect location or encryption attributes.");
  }

  auto destIt = call.b->objects.find(call.key);
  const s3::ObjectVersion* live = destIt == call.b->objects.end() ? nullptr : destIt->second.live();
  // These conditions concern the object about to be replaced at the destination, unlike the
  // prefixed ones above, which concern the source.
  if (auto refused = writeConditions(call, live)) return *refused;

  s3::ObjectVersion v;
  v.body = src->body;
  if (directive == "COPY") {
    v.contentType = src->contentType;
    v.cacheControl = src->cacheControl;
    v.contentEncoding = src->contentEncoding;
    v.contentDisposition = src->contentDisposition;
    v.contentLanguage = src->contentLanguage;
    v.metadata = src->metadata;
  } else {
    // REPLACE takes nothing descriptive from the source: a header missing from the request is not
    // filled in from the old object.
    readContentHeaders(call.req, v);
  }
  if (!algorithm.empty()) {
    v.checksums[algorithm] = *s3::checksumBase64(algorithm, *v.body);
    v.checksumType = "FULL_OBJECT";
  } else {
    // With no algorithm requested, the source's checksums are carried over as they stand,
    // including a COMPOSITE value or one without a type.
    v.checksums = src->checksums;
    v.checksumType = src->checksumType;
  }
  // The ETag is computed anew from the whole body, so a source whose ETag ends in "-2" gets a copy
  // with a plain MD5 ETag.
  v.etag = "\"" + s3::md5Hex(*v.body) + "\"";
  v.lastModified = call.now;
  v.ownerAccount = call.b->ownerAccount;
  // These values are read before storeVersion, because src points into a version list which that
  // call may change when source and destination are the same key.
  std::string srcVersionId = src->versionId;
  bool sourceVersioned = !sourceBucket.versioning.empty();
  const s3::ObjectVersion& stored = storeVersion(*call.b, call.key, std::move(v));

  std::string checksumXml;
  for (const auto& [alg, value] : stored.checksums)
    checksumXml += fmt::format("<Checksum{0}>{1}</Checksum{0}>", alg, value);
  if (!stored.checksumType.empty())
    checksumXml += fmt::format("<ChecksumType>{}</ChecksumType>", stored.checksumType);
  Response ok =
      s3Answer(call, 200,
               xmlDocument(fmt::format("<CopyObjectResult xmlns=\"{}\"><ETag>{}</ETag><LastModified>{}"
                                       "</LastModified>{}</CopyObjectResult>",
                                       kS3Namespace, xmlEscape(stored.etag), iso8601(stored.lastModified),
                                       checksumXml)));
  if (call.b->versioning == "Enabled") ok.headers["x-amz-version-id"] = stored.versionId;
  // The source id is reported for any non-empty versioning state of the source bucket, while the
  // new id above depends on the destination being "Enabled".
  if (sourceVersioned) ok.headers["x-amz-copy-source-version-id"] = srcVersionId;
  ok.headers["x-amz-server-side-encryption"] = "AES256";
  return ok;
}

}  // namespace awsemu
