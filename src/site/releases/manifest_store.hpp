#pragma once
// Release manifests in the site bucket and the verified read of a release. The manifest is stored at
// "<prefix>/.release.json"; the verified read proves that the objects under the prefix are exactly
// the ones the manifest lists, byte for byte:
//
// - exact mode downloads every object and hashes it (never more than its size + 1 bytes), and
//   rewrites a legacy manifest with the HTTP metadata its objects carry (under the release mutation
//   lease); every path that mutates or publishes uses it;
// - checksum mode trusts the SHA-256 checksums S3 stored at upload (one HeadObject per object,
//   downloading only objects without a full-object checksum) and never writes; read-only work
//   uses it, and so do the paths that mutate or publish when the site's `verify_mode` is
//   "checksum" and no write of this command was answered without its checksum (checksum_evidence.hpp).
//
// A release read so under the lease is not read again while the same hold of the lease lasts: the
// next verified read of it under that hold lists the versions of the objects under its prefix
// instead, and the release is unchanged when the latest version of every key is exactly the version
// the read saw and no other key is there. A version never changes, so the bytes that were proved are
// the bytes that are served. Any other listing (a new version, a delete marker, an extra key) is
// judged by a verified read made again, so that a damaged release fails as it always does.
//
// A release that does not match its manifest fails with an error wrapping ErrCorruptRelease, so that
// callers can tell a damaged release from an access or network failure. The objects of a release
// are inspected on the bounded worker pool while the prefix is listed; the error reported is always
// that of the first failing object in key order, and the listing's only when every object passed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3/objects.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/releases/checksum_evidence.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// What inspecting one release object established: the manifest digest when the content matches
// it (empty when it does not), the size, the HTTP metadata and the user metadata.
struct ReleaseObjectInspection {
  std::string sha256{};
  std::string versionID{};  // the version the answer came from; empty when S3 named none
  std::int64_t size = 0;
  std::string contentType{};
  std::string cacheControl{};
  aws::s3::Metadata metadata{};
};

// A release as the verified read found it: its manifest, with the HTTP metadata a legacy manifest
// lacks filled in from the objects, and whether anything was filled in (the read under the lease then
// stores the manifest so).
struct VerifiedRelease {
  releaseManifest manifest{};
  bool filled = false;
};

// The checksum metadata entry of an object ("vorlis-sha256", else "plovik-sha256"); empty when none.
std::string checksumFromObjectMetadata(const aws::s3::Metadata& metadata);

// How the verified read establishes an object's content.
enum class VerifyMode {
  kExact,     // every object downloaded and hashed
  kChecksum,  // the SHA-256 checksum S3 stored, downloading only objects without a full-object one
};

// Storing and reading release manifests, and the verified read of a release.
class Manifests {
 public:
  Manifests(SiteContext& site, const ChecksumEvidence& evidence) : site_(site), evidence_(evidence) {}
  Manifests(const Manifests&) = delete;
  Manifests& operator=(const Manifests&) = delete;

  // Stores the manifest at "<prefix>/.release.json" (compact JSON, no-store, the release id in the
  // namespace's release metadata entry) once the lease has been asserted.
  Status put(Mutation& mutation, const releaseManifest& manifest);
  // Stores the manifest of a release whose objects are all written. An existing manifest that
  // describes the same content is kept (a legacy one gets its missing HTTP metadata filled in); one
  // that describes other content is refused, never replaced. `existing` is the manifest as a read
  // made earlier under the lease found it (the object writes never touch it); without it the
  // manifest is read here.
  Status write(Mutation& mutation, std::string_view id, std::string_view prefix,
               std::span<const sitefiles::File> files, const Result<releaseManifest>* existing = nullptr);
  // The manifest object of a prefix, read within 16 MiB and decoded strictly. S3 failures are
  // returned unwrapped, so that status 404 stays recognisable.
  Result<releaseManifest> read(const Context& ctx, const SiteTarget& site, std::string_view prefix);
  // The verified read of a release that is about to be published or changed (exact mode, or checksum
  // mode as configured), or the proof that it is unchanged since the last such read under the same
  // hold of the lease; a legacy manifest is rewritten with its objects' HTTP metadata under the lease.
  Result<releaseManifest> readVerified(Mutation& mutation, std::string_view id);
  // The verified read for read-only work: listing, plan, retained verification (checksum mode).
  Result<releaseManifest> readVerifiedReadOnly(const Context& ctx, const SiteTarget& site,
                                               std::string_view id);

 private:
  // What a verified read under the lease saw: the version of every object of the release (its
  // manifest included), by key.
  //
  // Where every entry's object key is the prefix, "/" and the entry's key (the regular case), the
  // versions are kept beside the manifest's entries, in their order, and an object key is found by
  // its entry; otherwise by the object key itself.
  struct ReadVersions {
    std::uint64_t hold = 0;
    std::string prefix;
    std::string manifestVersion{};             // regular: the manifest object's version
    std::vector<std::string> entryVersions{};  // regular: the version of each entry's object
    std::map<std::string, std::string, std::less<>> byObjectKey{};  // otherwise
    releaseManifest manifest{};

    bool recorded() const { return !manifestVersion.empty() || !byObjectKey.empty(); }
    // The version the read saw of the object `key`; null when it read none there.
    const std::string* seen(std::string_view key) const;
    std::size_t objects() const;
  };

  // The mode of the verified read under the lease.
  VerifyMode mutationMode() const;
  // The verified read itself; writes nothing. With `versions`, the version of every object read
  // goes there (none is recorded when an answer named no version).
  Result<VerifiedRelease> verify(const Context& ctx, const SiteTarget& site, std::string_view id,
                                 VerifyMode mode, ReadVersions* versions = nullptr);
  // Whether the release read into `read` is unchanged (see above).
  Result<bool> unchangedSince(const Context& ctx, const SiteTarget& site, const ReadVersions& read);
  // The manifest object of a prefix and the version it came from.
  Result<releaseManifest> readVersioned(const Context& ctx, const SiteTarget& site, std::string_view prefix,
                                        std::string* versionID);
  // The HTTP metadata that an entry lacked and its object carries (each empty when the entry had it).
  struct EntryFill {
    std::string contentType{};
    std::string cacheControl{};
  };
  // One entry: the object must exist, match the digest, checksum metadata and size, and carry the
  // HTTP metadata of the entry (which fills a legacy entry's gaps).
  // The version the object's answer came from goes to `versionID`.
  Result<EntryFill> verifyEntry(const Context& ctx, const SiteTarget& site, std::string_view prefix,
                                const releaseFile& entry, VerifyMode mode, std::string& versionID);
  // One release object: its stored checksum through HeadObject in checksum mode (when it has a
  // full-object one), otherwise a download of at most size + 1 bytes hashed on the way.
  Result<ReleaseObjectInspection> inspectObject(const Context& ctx, const SiteTarget& site,
                                                std::string_view key, std::string_view sha256,
                                                std::int64_t size, VerifyMode mode);
  // Every object under the prefix is listed in the manifest, and every listed one exists. `regular`:
  // every entry's object key is the prefix, "/" and its key.
  Status assertOnlyManifestedObjects(const Context& ctx, const SiteTarget& site, const releaseManifest& m,
                                     bool regular);

  SiteContext& site_;
  const ChecksumEvidence& evidence_;
  // The reads of the current hold of the lease (those of an earlier hold are dropped).
  std::mutex readsMutex_;
  std::vector<std::shared_ptr<const ReadVersions>> reads_;
};

}  // namespace vorlis::site
