// The content object writer (see content_writer.hpp).

#include "site/releases/content_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <system_error>

#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "site/common/classify.hpp"
#include "site/releases/manifest_store.hpp"
#include "site/releases/object_writes.hpp"

namespace vorlis::site {

namespace {

// Prepares local files for upload and describes stored objects in the same form, sitefiles::File,
// so that wanted and stored content can be compared field by field. verifiedUploadSnapshot copies
// a file into a temporary one while hashing it and accepts the copy only if it matches the
// collected size and digest. ReleaseContent lays puts and erasures over the entries of a base
// manifest without changing that manifest. readStoredFile trusts the checksum metadata inside a
// release; elsewhere it derives the digest from S3's own checksum or, failing that, from the
// object's body.
constexpr std::string_view kSnapshotPrefix = "vorlis-upload-";
// Owner read and write only, because the temporary directory is often shared with other users.
constexpr std::uint32_t kSnapshotMode = 0600;

// A SHA-256 digest has 32 bytes, which is 44 base64 characters with padding. Text that does not
// decode, or decodes to another length, is refused.
bool decodesTo32Bytes(std::string_view base64) {
  auto bytes = crypto::base64Decode(base64);
  return bytes && bytes->size() == 32;
}

Result<std::string> temporaryDirectory() {
  // The overload with an error code does not throw for a missing directory, so the failure can be
  // returned as a Result.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("find the temporary directory: {}", ec.message());
  return dir.string();
}

// Copies at most size + 1 bytes of the open file into the snapshot, hashing them on the way.
Result<HashedBody> copyHashed(const fs::UniqueFd& in, fs::TempFile& out, const sitefiles::File& file) {
  crypto::Sha256 hash;
  std::array<char, 64 * 1024> buffer;
  std::int64_t count = 0;
  // Reading one byte past the expected size reveals a file that has grown without copying all of
  // it. With Size 10 and 12 bytes on disk, 11 are read, the loop ends and the caller sees 11
  // instead of 10. With Size 0, one byte is still asked for.
  while (count <= file.Size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(file.Size + 1 - count, buffer.size()));
    VORLIS_ASSIGN(std::size_t n, fs::readSome(in, std::span<char>(buffer.data(), want), file.Path));
    // End of file. A file that has shrunk leaves `count` below Size, which the caller rejects.
    if (n == 0) break;
    std::string_view piece(buffer.data(), n);
    // The same piece is hashed and written, so the digest describes the bytes in the snapshot even
    // if the source changes during the copy.
    hash.update(piece);
    VORLIS_TRY(out.write(piece));
    count += static_cast<std::int64_t>(n);
  }
  return HashedBody{crypto::hexEncode(hash.finish()), count};
}

}  // namespace

// Path is left out of the comparison, because files built from a manifest or from S3 have an empty
// one. A difference in content type or cache control alone makes the files differ.
bool sameReleaseFile(const sitefiles::File& a, const sitefiles::File& b) {
  return a.Key == b.Key && a.SHA256 == b.SHA256 && a.Size == b.Size && a.ContentType == b.ContentType &&
         a.CacheControl == b.CacheControl;
}

// Nothing is sorted here: the order is the map's own iteration order, so the result is sorted only
// as long as ReleaseFileMap is ordered by key.
std::vector<sitefiles::File> sortedReleaseFiles(const ReleaseFileMap& files) {
  std::vector<sitefiles::File> sorted;
  sorted.reserve(files.size());
  for (const auto& [key, file] : files)
    sorted.push_back(file);
  return sorted;
}

// If a manifest lists a key twice, the last entry wins, as it does in ReleaseEntries. Path stays
// empty since no local file stands behind an entry.
ReleaseFileMap releaseFilesByKey(const releaseManifest& manifest) {
  ReleaseFileMap files;
  for (const releaseFile& f : manifest.Files)
    files.insert_or_assign(f.Key,
                           sitefiles::File{"", f.Key, f.ContentType, f.CacheControl, f.SHA256, f.Size});
  return files;
}

bool sameReleaseFile(const releaseFile& a, const sitefiles::File& b) {
  return a.Key == b.Key && a.SHA256 == b.SHA256 && a.Size == b.Size && a.ContentType == b.ContentType &&
         a.CacheControl == b.CacheControl;
}

// Stores positions in Files, not copies of the entries, so the manifest's file list must not be
// reordered or shortened while this index is used.
ReleaseEntries::ReleaseEntries(const releaseManifest& manifest) : manifest_(manifest) {
  positions_.reserve(manifest.Files.size());
  for (std::size_t i = 0; i < manifest.Files.size(); ++i)
    positions_.insert_or_assign(manifest.Files[i].Key, i);
}

// The pointer leads into the manifest's own list and is valid only while that list is unchanged;
// null means the key is not in it.
const releaseFile* ReleaseEntries::find(std::string_view key) const {
  auto found = positions_.find(key);
  return found == positions_.end() ? nullptr : &manifest_.Files[found->second];
}

// An erasure is asked first, then a put, then the base manifest. A key with a put is judged by
// that put alone, even if the base entry would have matched.
bool ReleaseContent::holds(const sitefiles::File& file) const {
  if (erased_.contains(file.Key)) return false;
  if (auto put = puts_.find(file.Key); put != puts_.end()) return sameReleaseFile(*put->second, file);
  const releaseFile* entry = baseEntry(file.Key);
  return entry != nullptr && sameReleaseFile(*entry, file);
}

// Keeps the address of `file`, not a copy, so the caller must keep the object alive and in place
// as long as this content is used. Removing the key from erased_ keeps a key from being in both
// sets.
void ReleaseContent::put(const sitefiles::File& file) {
  erased_.erase(file.Key);
  puts_.insert_or_assign(file.Key, &file);
}

// The key is recorded even if it had a put, because the base manifest may hold it too and that
// entry must stay hidden.
void ReleaseContent::erase(std::string_view key) {
  puts_.erase(key);
  erased_.insert(key);
}

// With base entries a and b, a put of b and c and an erasure of a, the result is the new b and c:
// a is skipped as erased and the old b as replaced.
std::vector<sitefiles::File> ReleaseContent::sorted() const {
  std::vector<sitefiles::File> files;
  // An upper bound, since replaced and erased base entries are left out.
  files.reserve(base_.positions().size() + puts_.size());
  for (const auto& [key, i] : base_.positions()) {
    if (puts_.contains(key) || erased_.contains(key)) continue;
    const releaseFile& f = base_.manifest().Files[i];
    files.push_back({"", f.Key, f.ContentType, f.CacheControl, f.SHA256, f.Size});
  }
  for (const auto& [key, file] : puts_)
    files.push_back(*file);
  // Base entries and puts were appended as two separate runs, so the key order has to be made
  // here. Each key occurs once, which leaves no ties.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
  return files;
}

// Accepts the form of a base64 digest, a dash and a part count, such as 44 characters followed by
// "-3". An empty side of the dash, a count of 0, as in "-0", or trailing text, as in "-3x", is
// refused.
bool isLegacyCompositeSHA256(std::string_view checksum) {
  const std::size_t dash = checksum.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == checksum.size()) return false;
  std::string_view parts = checksum.substr(dash + 1);
  std::uint32_t count = 0;
  auto [end, ec] = std::from_chars(parts.data(), parts.data() + parts.size(), count);
  // from_chars stops at the first character that is not a digit and still reports success, so the
  // end position must be checked too. A count too large for 32 bits comes back as an error.
  if (ec != std::errc() || end != parts.data() + parts.size() || count == 0) return false;
  return decodesTo32Bytes(checksum.substr(0, dash));
}

// The part count is optional here, so a composite checksum is also valid as a bare digest.
bool isValidCompositeSHA256(std::string_view checksum) {
  return decodesTo32Bytes(checksum) || isLegacyCompositeSHA256(checksum);
}

// A stated type decides; the suffix is consulted only when S3 gave no type. A value ending in "-3"
// with type FULL_OBJECT is therefore not composite and later fails in legacySHA256 as an invalid
// full-object checksum.
bool isCompositeSHA256(std::string_view checksum, std::string_view type) {
  return type == "COMPOSITE" || (type.empty() && isLegacyCompositeSHA256(checksum));
}

// Hashes the body as it arrives, without holding it in memory, and returns the digest only after
// the answer has been matched against `head`. The request in `get` must already be pinned to the
// version or ETag of that head.
Result<std::string> hashLegacyObjectBody(const Context& ctx, aws::s3::Client& s3, std::string_view key,
                                         const aws::s3::HeadObjectOutput& head,
                                         const aws::s3::GetObjectInput& get) {
  if (!head.ContentLength || *head.ContentLength < 0) {
    return fail("hash legacy S3 object {} body: HeadObject returned no valid content length", quote(key));
  }
  const std::int64_t expected = *head.ContentLength;
  crypto::Sha256 hash;
  std::int64_t count = 0;
  // The length from the head also limits the body, so an object that has become larger cannot
  // stream on without end.
  aws::http::ReceiveOptions receive{.maxBodyBytes = static_cast<std::uint64_t>(expected),
                                    .consumer = [&](std::span<const std::uint8_t> bytes) -> Status {
                                      hash.update(bytes);
                                      count += static_cast<std::int64_t>(bytes.size());
                                      return {};
                                    }};
  auto object = s3.GetObject(ctx, get, receive);
  if (!object) {
    return fail("read legacy S3 object {} to verify its body SHA-256: {}", quote(key), object.error());
  }
  // Version, ETag and length are compared only when the GetObject answer carries them; a missing
  // header is not taken as a mismatch.
  if (!object->VersionId.empty() && object->VersionId != head.VersionId) {
    return fail(
        "hash legacy S3 object {} body: GetObject version ID {} does not match HeadObject version ID {}",
        quote(key), quote(object->VersionId), quote(head.VersionId));
  }
  if (!object->ETag.empty() && object->ETag != head.ETag) {
    return fail("hash legacy S3 object {} body: GetObject ETag {} does not match HeadObject ETag {}",
                quote(key), quote(object->ETag), quote(head.ETag));
  }
  if (object->ContentLength && *object->ContentLength != expected) {
    return fail(
        "hash legacy S3 object {} body: GetObject content length {} does not match HeadObject content length "
        "{}",
        quote(key), *object->ContentLength, expected);
  }
  // This check does not depend on headers: it counts the bytes that were really hashed, so a body
  // that ended early cannot yield a digest.
  if (count != expected) {
    return fail("hash legacy S3 object {} body: read {} bytes, expected {}", quote(key), count, expected);
  }
  return crypto::hexEncode(hash.finish());
}

// Returns a private copy, so what is uploaded later is exactly what was checked here, even if the
// source file is edited in the meantime.
Result<UploadSnapshot> verifiedUploadSnapshot(const sitefiles::File& file) {
  // Collected files are never links; one that has become a link since is refused.
  auto in = fs::openRead(file.Path, /*noFollow=*/true);
  if (!in) return fail("open {}: {}", visible(file.Path), in.error());
  auto dir = temporaryDirectory();
  if (!dir) return fail("create upload snapshot for {}: {}", visible(file.Path), dir.error());
  auto snapshot = fs::TempFile::create(*dir, kSnapshotPrefix, kSnapshotMode);
  if (!snapshot) return fail("create upload snapshot for {}: {}", visible(file.Path), snapshot.error());
  // From here on the snapshot file is removed on every failure, when `snapshot` goes away.
  auto copied = copyHashed(*in, *snapshot, file);
  if (!copied) return fail("snapshot {}: {}", visible(file.Path), copied.error());
  if (copied->count != file.Size || copied->sha256 != file.SHA256) {
    return fail("file changed while preparing upload: {}; rerun the command", visible(file.Path));
  }
  // Closing can still report a failed write, so the snapshot is handed on only after it has
  // succeeded.
  if (auto closed = snapshot->close(); !closed)
    return fail("snapshot {}: {}", visible(file.Path), closed.error());
  return UploadSnapshot(std::move(*snapshot), copied->count);
}

// --- Content objects: reading what is stored -----------------------------------------------------

Status ContentObjects::upload(Mutation& mutation, std::string_view prefix,
                              std::span<const sitefiles::File> files, UploadCounts& counts) {
  return write(mutation, prefix, files, {}, counts);
}

Result<sitefiles::File> ContentObjects::readStoredFile(const Context& ctx, const SiteTarget& site,
                                                       std::string_view prefix, std::string_view key,
                                                       std::string_view fileKey) {
  if (releaseIDFromPrefix(prefix).empty()) return readLegacyFile(ctx, site, key, fileKey);
  // Inside a release the object is judged by its checksum metadata alone.
  VORLIS_ASSIGN(aws::s3::HeadObjectOutput head,
                site_.s3().HeadObject(ctx, {.Bucket = site.bucket().str(),
                                            .Key = std::string(key),
                                            .ExpectedBucketOwner = site.account().str()}));
  // A missing length becomes -1, which equals no real file size, so such an object compares as
  // different.
  return sitefiles::File{.Path = "",
                         .Key = std::string(fileKey),
                         .ContentType = head.ContentType,
                         .CacheControl = head.CacheControl,
                         .SHA256 = checksumFromObjectMetadata(head.Metadata),
                         .Size = head.ContentLength.value_or(-1)};
}

Result<sitefiles::File> ContentObjects::readLegacyFile(const Context& ctx, const SiteTarget& site,
                                                       std::string_view key, std::string_view fileKey) {
  // S3 returns stored checksums from a HeadObject only when ChecksumMode is enabled, and
  // legacySHA256 needs them to avoid downloading the body.
  VORLIS_ASSIGN(aws::s3::HeadObjectOutput head,
                site_.s3().HeadObject(ctx, {.Bucket = site.bucket().str(),
                                            .Key = std::string(key),
                                            .ChecksumMode = "ENABLED",
                                            .ExpectedBucketOwner = site.account().str()}));
  VORLIS_ASSIGN(std::string digest, legacySHA256(ctx, site, key, head));
  // An object whose checksum metadata disagrees with its content counts as changed.
  return sitefiles::File{.Path = "",
                         .Key = std::string(fileKey),
                         .ContentType = head.ContentType,
                         .CacheControl = head.CacheControl,
                         .SHA256 = checksumFromObjectMetadata(head.Metadata) == digest ? digest : "",
                         .Size = head.ContentLength.value_or(-1)};
}

// Takes the cheapest source that covers the whole body: a full-object checksum if S3 has one,
// otherwise a download. A composite checksum is a hash over the part hashes, so it cannot be
// compared with the digest of a file.
Result<std::string> ContentObjects::legacySHA256(const Context& ctx, const SiteTarget& site,
                                                 std::string_view key,
                                                 const aws::s3::HeadObjectOutput& head) {
  const std::string& checksum = head.ChecksumSHA256;
  // A composite checksum is checked for its form although its value is not used; a malformed or
  // absent one fails instead of falling through to the download.
  if (head.ChecksumType == "COMPOSITE" && !isValidCompositeSHA256(checksum)) {
    return fail("inspect legacy S3 object {}: invalid composite SHA-256 checksum", quote(key));
  }
  if (!checksum.empty() && !isCompositeSHA256(checksum, head.ChecksumType)) {
    auto digest = crypto::base64Decode(checksum);
    if (!digest || digest->size() != 32) {
      return fail("inspect legacy S3 object {}: invalid full-object SHA-256 checksum", quote(key));
    }
    // S3 sends the checksum in base64, while the digests it is compared with are in hex.
    return crypto::hexEncode(*digest);
  }
  // No checksum that describes the whole body: hash the body of exactly the version the head saw.
  aws::s3::GetObjectInput get{
      .Bucket = site.bucket().str(), .Key = std::string(key), .ExpectedBucketOwner = site.account().str()};
  // A version ID names one fixed version, so it is preferred. An ETag only makes S3 refuse the
  // read if the object has been replaced since the head.
  if (!head.VersionId.empty()) {
    get.VersionId = head.VersionId;
  } else if (!head.ETag.empty()) {
    get.IfMatch = head.ETag;
  } else {
    return fail(
        "read legacy S3 object {} to verify its body SHA-256: HeadObject returned neither a version ID nor "
        "an ETag; refusing an unfenced GetObject",
        quote(key));
  }
  return hashLegacyObjectBody(ctx, site_.s3(), key, head, get);
}

}  // namespace vorlis::site
