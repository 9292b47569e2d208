#pragma once
// The content objects of the site bucket: every site file that deploy, release creation, upload and
// sync put in the bucket goes through `ContentObjects` (content_writer.cpp, object_writes.cpp). An object
// whose stored content and HTTP metadata already match the file is skipped, at the cost of one HeadObject;
// any other file is uploaded from a snapshot of the local file that was hashed while it was copied, so the
// bytes sent are exactly those whose digest went into the release id and the manifest, with S3's SHA-256
// checksum (which S3 verifies) and the namespace's checksum metadata entry.
//
// How the content of an existing object is established: inside a release prefix, by its checksum
// metadata alone; at the bucket root (objects of earlier versions or other tools), by its stored
// full-object SHA-256 checksum, or, when it has only a composite (per-part) checksum or none, by
// downloading the object pinned to the version (or ETag) its HeadObject saw and hashing it. An
// object whose content cannot be established fails the upload; it is never skipped as unchanged.
//
// The writing itself (the worker pool, the lease asserted before each group of writes, and the ways
// a caller may spare HeadObjects and uploads) is object_writes.hpp's.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/releases/checksum_evidence.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// The most writes (copies or uploads) made under one assertion of the lease.
inline constexpr std::size_t kUploadBatchFiles = 512;
// The object requests of one step in flight at once (HeadObject, PutObject, CopyObject, the
// GetObjects of a verified read). Requests to S3 cost a round trip each and little else, so the
// pool is what keeps a step of thousands of objects short; every worker holds one connection and a
// streamed body at a time, so memory stays bounded whatever the number of files. The S3 client's
// window (aws/client.hpp) lets fewer of them send at once after S3 has answered SlowDown.
inline constexpr std::size_t kObjectRequestWorkers = aws::kS3RequestsInFlight;

struct UploadCounts {
  std::int64_t uploaded = 0;
  std::int64_t unchanged = 0;
  std::int64_t bytes = 0;  // of the uploaded files
};

// Keys under a prefix as one listing returned them (whole keys, the prefix included).
using PrefixKeys = std::set<std::string, std::less<>>;

// Where the object writer may spare requests (object_writes.hpp).
struct ObjectWriteSources;

// Equal key, digest, size, content type and cache control; the local path does not count.
bool sameReleaseFile(const sitefiles::File& a, const sitefiles::File& b);

using ReleaseFileMap = std::map<std::string, sitefiles::File, std::less<>>;
// The files in ascending byte order of their keys.
std::vector<sitefiles::File> sortedReleaseFiles(const ReleaseFileMap& files);
// Each manifest entry as a site file with an empty local path.
ReleaseFileMap releaseFilesByKey(const releaseManifest& manifest);

// Equal key, digest, size, content type and cache control.
bool sameReleaseFile(const releaseFile& a, const sitefiles::File& b);

// A manifest's entries by key, as a ReleaseFileMap filled from the manifest finds them (of repeated
// keys the last counts), without copying them: the manifest must outlive the index.
class ReleaseEntries {
 public:
  explicit ReleaseEntries(const releaseManifest& manifest);

  // The entry for the key, or null.
  const releaseFile* find(std::string_view key) const;
  // The position in the manifest of the entry of each key, in no particular order.
  const std::unordered_map<std::string_view, std::size_t>& positions() const { return positions_; }
  const releaseManifest& manifest() const { return manifest_; }

 private:
  const releaseManifest& manifest_;
  std::unordered_map<std::string_view, std::size_t> positions_;
};

// The content of a release being made from another one: the base manifest's entries by key, with
// files put in place of the entries of their keys and keys erased, as a ReleaseFileMap filled from
// the manifest would hold them, but without copying the entries until the result is asked for. The
// manifest, the files put in and the keys erased are referenced, not copied: they must outlive the
// content.
class ReleaseContent {
 public:
  explicit ReleaseContent(const releaseManifest& base) : base_(base) {}

  // The base manifest's entry for the key, or null.
  const releaseFile* baseEntry(std::string_view key) const { return base_.find(key); }
  // Whether the key now holds exactly this file: the file put in last for it, else the base entry.
  bool holds(const sitefiles::File& file) const;
  void put(const sitefiles::File& file);
  void erase(std::string_view key);
  // The content in ascending byte order of keys, the base entries as site files with an empty
  // local path.
  std::vector<sitefiles::File> sorted() const;

 private:
  ReleaseEntries base_;
  std::unordered_map<std::string_view, const sitefiles::File*> puts_;
  std::unordered_set<std::string_view> erased_;
};

// "<base64 of 32 bytes>-<part count>" with a part count in [1, 2^32): the composite form S3 gave
// multipart uploads before it reported a checksum type.
bool isLegacyCompositeSHA256(std::string_view checksum);
// The base64 of 32 bytes, or the legacy composite form.
bool isValidCompositeSHA256(std::string_view checksum);
// Whether a stored checksum describes the parts of a multipart upload rather than the whole body:
// its type says COMPOSITE, or it has no type and the legacy composite form.
bool isCompositeSHA256(std::string_view checksum, std::string_view type);

// Downloads the object the HeadObject `head` described (`get` pins it by version id or ETag) and
// hashes the body, checking that the answer describes the same object and that the body has its
// length. Returns the 64 hex digits of the body's SHA-256.
Result<std::string> hashLegacyObjectBody(const Context& ctx, aws::s3::Client& s3, std::string_view key,
                                         const aws::s3::HeadObjectOutput& head,
                                         const aws::s3::GetObjectInput& get);

// A copy of a local file in the temporary directory ("vorlis-upload-<random>"), made and hashed in
// one pass and checked against the digest and size recorded at collection. The file is deleted
// when the snapshot is destroyed.
class UploadSnapshot {
 public:
  const std::string& path() const { return file_.path(); }
  std::int64_t size() const { return size_; }

 private:
  friend Result<UploadSnapshot> verifiedUploadSnapshot(const sitefiles::File& file);
  UploadSnapshot(fs::TempFile file, std::int64_t size) : file_(std::move(file)), size_(size) {}
  fs::TempFile file_;
  std::int64_t size_ = 0;
};

// The snapshot of `file`; a file whose bytes no longer have the recorded size and digest is refused
// with "file changed while preparing upload: <path>; rerun the command", leaving no snapshot behind.
Result<UploadSnapshot> verifiedUploadSnapshot(const sitefiles::File& file);

// Writing and reading the site's content objects. Every write runs under the release mutation
// lease the caller holds.
class ContentObjects {
 public:
  ContentObjects(SiteContext& site, ChecksumEvidence& evidence) : site_(site), evidence_(evidence) {}
  ContentObjects(const ContentObjects&) = delete;
  ContentObjects& operator=(const ContentObjects&) = delete;

  // Writes the files under the prefix ("" for the bucket root), skipping objects that already hold
  // the same content and HTTP metadata. Stops at the first failing file; `counts` holds what was
  // done up to then.
  Status upload(Mutation& mutation, std::string_view prefix, std::span<const sitefiles::File> files,
                UploadCounts& counts);
  // The same writer, sparing HeadObjects where `sources` lists the target prefix and uploads where
  // it names a release to copy from (object_writes.hpp). The files copied (and not replaced by an
  // upload) are appended to `copied` when given.
  Status write(Mutation& mutation, std::string_view prefix, std::span<const sitefiles::File> files,
               const ObjectWriteSources& sources, UploadCounts& counts,
               std::vector<sitefiles::File>* copied = nullptr);
  // A server-side copy inside the bucket of exactly the source version (an empty version id is
  // refused), keeping the source's HTTP and checksum metadata.
  Status copyVersion(Mutation& mutation, std::string_view sourceKey, std::string_view sourceVersionID,
                     std::string_view destinationKey);
  // Every key below "<prefix>/", listed page by page.
  Result<PrefixKeys> listKeys(const Context& ctx, const SiteTarget& site, std::string_view prefix);
  // The recorded content of the root object at `key` as a site file keyed `fileKey` (empty SHA256
  // when it cannot be trusted). S3 failures are returned unwrapped.
  Result<sitefiles::File> readLegacyFile(const Context& ctx, const SiteTarget& site, std::string_view key,
                                         std::string_view fileKey);
  // The SHA-256 of a root object's whole body: its full-object checksum, else a fenced download.
  Result<std::string> legacySHA256(const Context& ctx, const SiteTarget& site, std::string_view key,
                                   const aws::s3::HeadObjectOutput& head);

 private:
  // The files of one write and what the sources say about each (object_writes.cpp).
  class Writer;

  // The recorded content of the object at `key` below `prefix`: inside a release by its checksum
  // metadata alone, at the bucket root as `readLegacyFile` finds it.
  Result<sitefiles::File> readStoredFile(const Context& ctx, const SiteTarget& site, std::string_view prefix,
                                         std::string_view key, std::string_view fileKey);
  // The copy itself, one request of a batch of writes fenced by its caller; S3's answer carries the new
  // object's SHA-256 checksum.
  Result<aws::s3::CopyObjectOutput> copy(const Context& ctx, const SiteTarget& site, std::string copySource,
                                         std::string_view destinationKey);

  SiteContext& site_;
  ChecksumEvidence& evidence_;  // what the answers to its writes showed
};

}  // namespace vorlis::site
