#pragma once
// Releases and their manifests: the manifest record and its exact JSON form, and the pure checks on
// a manifest (the content-addressed release id is in model/release_id.hpp). The manifest is the authority for
// what a release contains; the verified read (release_read.hpp) proves the bucket matches it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "model/release_id.hpp"
#include "site/api/release.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// The manifest object exists but is too large or not a single valid JSON manifest.
extern const Error ErrInvalidManifest;
// The release does not match its manifest, or the manifest is missing or invalid.
extern const Error ErrCorruptRelease;

// A manifest is read with at most this many bytes (one more byte means it is too large).
inline constexpr std::int64_t kMaxManifestBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kManifestName = ".release.json";

struct releaseFile {
  std::string Key;
  std::string SHA256;
  std::int64_t Size = 0;
  std::string ContentType;
  std::string CacheControl;

  friend bool operator==(const releaseFile&, const releaseFile&) = default;
};

struct releaseManifest : Release {
  std::vector<releaseFile> Files;

  friend bool operator==(const releaseManifest&, const releaseManifest&) = default;
};

// `prefix` without surrounding slashes joined with `name` and cleaned.
std::string prefixedKey(std::string_view prefix, std::string_view name);
releaseManifest newReleaseManifest(std::string_view id, std::string_view prefix,
                                   std::span<const sitefiles::File> files, Time createdAt);

// The exact stored form: compact, fixed key order, HTML-safe escapes, an empty file list as null.
Result<std::string> encodeReleaseManifest(const releaseManifest& manifest);
// One manifest object from `body` (which the caller read with at most kMaxManifestBytes + 1 bytes):
// too large, unknown keys, bad JSON and trailing data all wrap ErrInvalidManifest.
Result<releaseManifest> decodeReleaseManifest(std::string_view body);
// The same decoding one file entry at a time, so that a large manifest never exists as a tree of
// JSON values beside its record. It decides only a plain manifest: every top-level key one of the
// record's own names, exactly spelled and not repeated, the file list an array. For anything else
// (bad JSON, other keys, trailing data, an entry or field the record refuses) it returns nullopt,
// and decodeReleaseManifest decodes the body as a whole, which gives the error.
std::optional<releaseManifest> decodeReleaseManifestStreamed(std::string_view body);
// The decoding of the body as one tree of JSON values, which decodeReleaseManifest falls back to.
Result<releaseManifest> decodeReleaseManifestWhole(std::string_view body);

Status validateManifest(std::string_view id, std::string_view prefix, bool requireMetadata,
                        const releaseManifest& m);
// Fills the empty HTTP metadata of a legacy manifest from `reference` when both describe the same
// files; `changed` tells whether anything was filled.
struct NormalizedManifest {
  releaseManifest manifest;
  bool changed = false;
};
NormalizedManifest normalizeLegacyManifest(const releaseManifest& existing, const releaseManifest& reference);

std::vector<sitefiles::File> manifestSiteFiles(const releaseManifest& manifest);
bool manifestsDescribeSameContent(const releaseManifest& a, const releaseManifest& b);

// The base64 form of a hex SHA-256 digest, as S3 reports ChecksumSHA256.
Result<std::string> s3SHA256Checksum(std::string_view hexDigest);

struct HashedBody {
  std::string sha256;
  std::int64_t count = 0;
};

// SHA-256 of a body that arrives in pieces and should be `size` bytes long. At most size + 1 bytes
// are taken in: once the body has proved longer than expected, `add` refuses further pieces, so
// that the caller stops reading.
class ExactBodyHasher {
 public:
  // Fails for a negative size and for the largest integer (whose size + 1 cannot be counted).
  static Result<ExactBodyHasher> forSize(std::int64_t size);

  // Takes a piece; false once more than `size` bytes have arrived.
  bool add(std::string_view bytes);
  std::int64_t count() const { return count_; }
  // How many more bytes `add` takes in.
  std::int64_t room() const { return size_ + 1 - count_; }
  bool overflowed() const { return count_ > size_; }
  // The digest, or "release object body length is %d, want %d" when the count differs.
  Result<HashedBody> finish();

 private:
  explicit ExactBodyHasher(std::int64_t size) : size_(size) {}
  crypto::Sha256 hash_;
  std::int64_t size_ = 0;
  std::int64_t count_ = 0;
};

// Reads a body through SHA-256, never more than size + 1 bytes. `read` fills the buffer and returns
// the number of bytes read (0 at the end).
using BodyReader = std::function<Result<std::size_t>(std::span<char> buffer)>;
Result<HashedBody> hashReleaseObjectExact(const BodyReader& read, std::int64_t size);

}  // namespace vorlis::site
