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
//   uses it.
//
// A release that does not match its manifest fails with an error wrapping ErrCorruptRelease, so that
// callers can tell a damaged release from an access or network failure. The objects of a release
// are inspected on the bounded worker pool while the prefix is listed; the error reported is always
// that of the first failing object in key order, and the listing's only when every object passed. The
// operations themselves are members of the site manager (manager.hpp, release_store.cpp).

#include <cstdint>
#include <string>

#include "aws/s3/objects.hpp"
#include "site/releases/manifest.hpp"

namespace vorlis::site {

// What inspecting one release object established: the manifest digest when the content matches
// it (empty when it does not), the size, the HTTP metadata and the user metadata.
struct ReleaseObjectInspection {
  std::string sha256{};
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

}  // namespace vorlis::site
