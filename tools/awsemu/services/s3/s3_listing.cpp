// Listings: ListObjects (v1 and v2) and ListObjectVersions, with prefix, delimiter, paging and
// url encoding of names.
#include <fmt/format.h>

#include "aws/sigv4.hpp"
#include "awsemu/services/s3/call.hpp"
#include "core/crypto.hpp"

namespace awsemu {

namespace {

// With encoding-type=url, names are percent-encoded as S3 does (the "/" stays).
std::string name(std::string_view text, bool urlEncoding) {
  // Prefixes, markers and the delimiter go through here as well as keys, because a client that
  // sees EncodingType in the answer decodes them too. XML escaping runs in both cases; without url
  // encoding it is what keeps a key such as "a&b" from breaking the document.
  return xmlEscape(urlEncoding ? vorlis::aws::sigv4::uriEncode(text, true) : std::string(text));
}

int maxKeysOf(const Request& r) {
  auto text = r.queryParam("max-keys");
  if (!text || text->empty()) return 1000;
  int n = std::atoi(text->c_str());
  // The result stays within 0 to 1000 whatever number the client sends: 5000 becomes 1000 and -3
  // becomes 0.
  return std::clamp(n, 0, 1000);
}

// The continuation token: the last key or common prefix returned, opaque to the client.
std::string encodeToken(std::string_view last) {
  return vorlis::crypto::base64Encode(last);
}
// The decoded text is just a position in the key order and need not be an existing key, so a token
// still works after its key is gone. Text that is not base64 gives nullopt, which listObjects
// turns into a 400.
std::optional<std::string> decodeToken(std::string_view token) {
  auto bytes = vorlis::crypto::base64Decode(token);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string checksumAlgorithmXml(const s3::ObjectVersion& v) {
  std::string out;
  for (const auto& [alg, _] : v.checksums)
    out += fmt::format("<ChecksumAlgorithm>{}</ChecksumAlgorithm>", alg);
  // A version seeded as "legacy-composite" has an algorithm but no type, so the type element is
  // left out for it.
  if (!v.checksumType.empty()) out += fmt::format("<ChecksumType>{}</ChecksumType>", v.checksumType);
  return out;
}

}  // namespace

// Walks the sorted keys once from the resume point and turns each visible key into a Contents
// entry or folds it into a common prefix. The walk is the same for v1 and v2; they differ in where
// the resume point comes from, in the head fields and in when the owner is shown.
Response S3Service::listObjects(Call& call, bool v2) {
  if (auto refused = admit(call, "s3:ListBucket")) return *refused;
  const Request& r = call.req;
  const std::string prefix = r.queryParam("prefix").value_or("");
  const std::string delimiter = r.queryParam("delimiter").value_or("");
  const bool url = r.queryParam("encoding-type") == "url";
  const int maxKeys = maxKeysOf(r);
  std::string after;  // resume strictly after this key or common prefix
  std::string token = r.queryParam("continuation-token").value_or("");
  // A v2 token wins over start-after, because it tells how far an earlier page already got.
  if (v2) {
    if (!token.empty()) {
      auto decoded = decodeToken(token);
      if (!decoded) return call.fail(400, "InvalidArgument", "The continuation token provided is incorrect");
      after = *decoded;
    } else {
      after = r.queryParam("start-after").value_or("");
    }
  } else {
    after = r.queryParam("marker").value_or("");
  }

  // Keys and prefixes alternate in key order but are answered as two blocks, so they are collected
  // apart. They share one count: max-keys=3 may give two keys and one prefix.
  std::string contents, prefixes, lastReturned;
  int count = 0;
  bool truncated = false;
  std::string lastPrefix;
  for (auto it = call.b->objects.upper_bound(after); it != call.b->objects.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) {
      // Keys with the prefix are adjacent in the map. With prefix "b/", the key "a" sorts before
      // them and is skipped, while "c" sorts after them and ends the walk.
      if (key > prefix) break;
      continue;
    }
    const s3::ObjectVersion* v = it->second.live();
    if (v == nullptr) continue;
    if (!delimiter.empty()) {
      std::size_t d = key.find(delimiter, prefix.size());
      if (d != std::string::npos) {
        // With prefix "photos/" and delimiter "/", the key "photos/2024/a.jpg" has its next
        // delimiter at 11 and falls under "photos/2024/". Searching from the end of the prefix
        // keeps the prefix's own slash from counting.
        std::string common = key.substr(0, d + delimiter.size());
        // Keys of one group are adjacent, so remembering the last prefix is enough to report it
        // once. This test comes before the limit, so further keys of a group already reported do
        // not make the page truncated.
        if (common == lastPrefix || (!after.empty() && after == common)) continue;
        // A common prefix that the resume point already passed into.
        if (!after.empty() && after.compare(0, common.size(), common) == 0) continue;
        if (count == maxKeys) {
          truncated = true;
          break;
        }
        lastPrefix = common;
        prefixes += fmt::format("<CommonPrefixes><Prefix>{}</Prefix></CommonPrefixes>", name(common, url));
        lastReturned = common;
        ++count;
        continue;
      }
    }
    // The limit is tested when a further entry turns up, not when the page fills: exactly two keys
    // with max-keys=2 answer IsTruncated false.
    if (count == maxKeys) {
      truncated = true;
      break;
    }
    contents += fmt::format(
        "<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>{}</ETag>{}<Size>{}</Size>"
        "<StorageClass>STANDARD</StorageClass>{}</Contents>",
        name(key, url), iso8601(v->lastModified), xmlEscape(v->etag), checksumAlgorithmXml(*v), v->size(),
        v2 && r.queryParam("fetch-owner") != "true"
            ? std::string()
            : fmt::format("<Owner><ID>{}</ID></Owner>", v->ownerAccount));
    // This becomes the next token or marker, so it must follow the last entry written, key or
    // prefix.
    lastReturned = key;
    ++count;
  }

  std::string head =
      fmt::format("<Name>{}</Name><Prefix>{}</Prefix>", xmlEscape(call.bucket), name(prefix, url));
  if (v2) {
    head += fmt::format("<KeyCount>{}</KeyCount><MaxKeys>{}</MaxKeys>", count, maxKeys);
    if (!token.empty()) head += fmt::format("<ContinuationToken>{}</ContinuationToken>", xmlEscape(token));
    if (truncated)
      head += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", encodeToken(lastReturned));
    if (auto startAfter = r.queryParam("start-after")) {
      head += fmt::format("<StartAfter>{}</StartAfter>", name(*startAfter, url));
    }
  } else {
    head += fmt::format("<Marker>{}</Marker><MaxKeys>{}</MaxKeys>", name(after, url), maxKeys);
    if (truncated) head += fmt::format("<NextMarker>{}</NextMarker>", name(lastReturned, url));
  }
  if (!delimiter.empty()) head += fmt::format("<Delimiter>{}</Delimiter>", name(delimiter, url));
  if (url) head += "<EncodingType>url</EncodingType>";
  head += fmt::format("<IsTruncated>{}</IsTruncated>", boolText(truncated));
  return s3Answer(call, 200,
                  xmlDocument(fmt::format("<ListBucketResult xmlns=\"{}\">{}{}{}</ListBucketResult>",
                                          kS3Namespace, head, contents, prefixes)));
}

Response S3Service::listObjectVersions(Call& call) {
  if (auto refused = admit(call, "s3:ListBucketVersions")) return *refused;
  const Request& r = call.req;
  const std::string prefix = r.queryParam("prefix").value_or("");
  const std::string delimiter = r.queryParam("delimiter").value_or("");
  const bool url = r.queryParam("encoding-type") == "url";
  const int maxKeys = maxKeysOf(r);
  const std::string keyMarker = r.queryParam("key-marker").value_or("");
  const std::string versionMarker = r.queryParam("version-id-marker").value_or("");
  // A version id is only a position within one key's versions, so it means nothing without the
  // key.
  if (!versionMarker.empty() && keyMarker.empty()) {
    return call.fail(400, "InvalidArgument", "A version-id marker cannot be specified without a key marker.");
  }

  std::string items, prefixes, nextKey, nextVersion, lastPrefix;
  int count = 0;
  bool truncated = false;
  // With a version marker the walk starts at the marker key itself, whose older versions may still
  // be due. Without one that key is finished and is stepped over.
  auto it =
      versionMarker.empty() ? call.b->objects.upper_bound(keyMarker) : call.b->objects.lower_bound(keyMarker);
  // The break in the version loop leaves that loop only; the truncated flag is what stops the walk
  // over the keys.
  for (; it != call.b->objects.end() && !truncated; ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) {
      if (key > prefix) break;
      continue;
    }
    if (!delimiter.empty()) {
      std::size_t d = key.find(delimiter, prefix.size());
      if (d != std::string::npos) {
        std::string common = key.substr(0, d + delimiter.size());
        if (common == lastPrefix || (!keyMarker.empty() && keyMarker.compare(0, common.size(), common) == 0))
          continue;
        if (count == maxKeys) {
          truncated = true;
          break;
        }
        lastPrefix = common;
        prefixes += fmt::format("<CommonPrefixes><Prefix>{}</Prefix></CommonPrefixes>", name(common, url));
        nextKey = common;
        // A common prefix has no version id. With the id empty, the next page starts after the
        // prefix and skips the rest of its group.
        nextVersion.clear();
        ++count;
        continue;
      }
    }
    const auto& versions = it->second.versions;
    std::size_t start = 0;
    if (key == keyMarker && !versionMarker.empty()) {
      // With versions v3, v2, v1 and the marker v2, start becomes 2 and the page goes on with v1.
      // An unknown marker id leaves start at the end, so this key adds nothing.
      start = versions.size();
      for (std::size_t i = 0; i < versions.size(); ++i) {
        if (versions[i].versionId == versionMarker) start = i + 1;
      }
    }
    for (std::size_t i = start; i < versions.size(); ++i) {
      if (count == maxKeys) {
        truncated = true;
        break;
      }
      const s3::ObjectVersion& v = versions[i];
      // IsLatest uses the index in the full version list, so a page that resumes in the middle of
      // a key does not call an older version the latest.
      std::string common = fmt::format(
          "<Key>{}</Key><VersionId>{}</VersionId><IsLatest>{}</IsLatest><LastModified>{}"
          "</LastModified>",
          name(key, url), xmlEscape(v.versionId), boolText(i == 0), iso8601(v.lastModified));
      std::string owner = fmt::format("<Owner><ID>{}</ID></Owner>", v.ownerAccount);
      if (v.deleteMarker) {
        items += fmt::format("<DeleteMarker>{}{}</DeleteMarker>", common, owner);
      } else {
        items += fmt::format(
            "<Version>{}<ETag>{}</ETag>{}<Size>{}</Size><StorageClass>STANDARD</StorageClass>{}</Version>",
            common, xmlEscape(v.etag), checksumAlgorithmXml(v), v.size(), owner);
      }
      nextKey = key;
      nextVersion = v.versionId;
      ++count;
    }
  }

  std::string head = fmt::format(
      "<Name>{}</Name><Prefix>{}</Prefix><KeyMarker>{}</KeyMarker><VersionIdMarker>{}"
      "</VersionIdMarker><MaxKeys>{}</MaxKeys>",
      xmlEscape(call.bucket), name(prefix, url), name(keyMarker, url), xmlEscape(versionMarker), maxKeys);
  if (truncated) {
    head += fmt::format("<NextKeyMarker>{}</NextKeyMarker>", name(nextKey, url));
    if (!nextVersion.empty())
      head += fmt::format("<NextVersionIdMarker>{}</NextVersionIdMarker>", xmlEscape(nextVersion));
  }
  if (!delimiter.empty()) head += fmt::format("<Delimiter>{}</Delimiter>", name(delimiter, url));
  if (url) head += "<EncodingType>url</EncodingType>";
  head += fmt::format("<IsTruncated>{}</IsTruncated>", boolText(truncated));
  return s3Answer(call, 200,
                  xmlDocument(fmt::format("<ListVersionsResult xmlns=\"{}\">{}{}{}</ListVersionsResult>",
                                          kS3Namespace, head, items, prefixes)));
}

}  // namespace awsemu
