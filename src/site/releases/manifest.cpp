/*
 * Builds, encodes, decodes and checks the JSON manifest that lists a release's files, and hashes
 * object bodies of a known length. A new manifest gets its files in key order with their count and
 * byte total, and one schema serves both encoding and decoding. Decoding first tries a streamed
 * pass that turns file entries into records one at a time; whatever that pass declines goes to the
 * whole-document decoder, which gives the verdict and the error text. Decoding settles only the
 * JSON shape, so the rules on identity, keys, digests and totals hold only after
 * `validateManifest`.
 */
#include "site/releases/manifest.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_schema.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"

namespace vorlis::site {

const Error ErrInvalidManifest("invalid release manifest");
const Error ErrCorruptRelease("corrupt release");

namespace {

// Drops all slashes at both ends and keeps inner ones: "//a/b/" gives "a/b", and "/" gives an
// empty view. The result points into the caller's string.
std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

// Accepts both letter cases, and also an empty string, so the caller must check the length itself.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

const json::Schema<releaseFile>& fileSchema() {
  static const json::Schema<releaseFile> schema =
      json::Schema<releaseFile>()
          .field("key", &releaseFile::Key)
          .field("sha256", &releaseFile::SHA256)
          .field("size", &releaseFile::Size)
          .field("content_type", &releaseFile::ContentType, json::kOmitEmpty)
          .field("cache_control", &releaseFile::CacheControl, json::kOmitEmpty);
  return schema;
}

// The embedded release fields stand at the top level of the manifest object, then `files`.
const json::Schema<releaseManifest>& manifestSchema() {
  static const json::Schema<releaseManifest> schema =
      json::Schema<releaseManifest>()
          .field("id", &releaseManifest::ID)
          .field("prefix", &releaseManifest::Prefix)
          .field("created_at", &releaseManifest::CreatedAt)
          .field("file_count", &releaseManifest::FileCount)
          .field("bytes", &releaseManifest::Bytes)
          .field("incomplete", &releaseManifest::Incomplete, json::kOmitEmpty)
          .field("problem", &releaseManifest::Problem, json::kOmitEmpty)
          .field("files", &releaseManifest::Files, fileSchema(), json::kNullWhenEmpty);
  return schema;
}

// An unsafe key is empty, the manifest's own name, absolute, not in clean form, or one that climbs out
// of the release (a clean path may begin with ".."; joined to the release prefix it names an object
// outside the release).
bool unsafeKey(std::string_view key) {
  // The two ".." tests are needed because "../x" is already clean and passes the comparison before
  // them. A name such as "..x" is allowed, since it stays inside the release.
  return key.empty() || key == kManifestName || key.front() == '/' || paths::clean(key) != key ||
         key == ".." || key.starts_with("../");
}

// The files in key order, by reference (the list itself is not copied).
std::vector<const sitefiles::File*> sortedByKey(std::span<const sitefiles::File> files) {
  // The pointers refer into the caller's span, which must outlive the result. Files with equal
  // keys are both kept, in no fixed order.
  std::vector<const sitefiles::File*> sorted;
  sorted.reserve(files.size());
  for (const sitefiles::File& f : files)
    sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->Key < b->Key; });
  return sorted;
}

}  // namespace

// Joins with exactly one slash: "/site/" and "/a.css" give "site/a.css". The joined path is
// cleaned, so a ".." in `name` can climb out of the prefix; `unsafeKey` refuses such keys in
// manifests.
std::string prefixedKey(std::string_view prefix, std::string_view name) {
  prefix = trimSlashes(prefix);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // Without a prefix the name is returned as it is, less one leading slash, and is not cleaned.
  if (prefix.empty()) return std::string(name);
  std::string joined(prefix);
  joined += '/';
  joined += name;
  return paths::clean(joined);
}

releaseManifest newReleaseManifest(std::string_view id, std::string_view prefix,
                                   std::span<const sitefiles::File> files, Time createdAt) {
  releaseManifest m;
  m.ID = std::string(id);
  m.Prefix = std::string(prefix);
  m.CreatedAt = createdAt;
  m.Files.reserve(files.size());
  // Key order is required here: `validateManifest` demands strictly ascending keys, and
  // `normalizeLegacyManifest` pairs entries by position.
  for (const sitefiles::File* f : sortedByKey(files)) {
    m.Files.push_back({f->Key, f->SHA256, f->Size, f->ContentType, f->CacheControl});
    m.Bytes += f->Size;
  }
  m.FileCount = static_cast<std::int64_t>(m.Files.size());
  return m;
}

Result<std::string> encodeReleaseManifest(const releaseManifest& manifest) {
  return json::encode(manifest, manifestSchema());
}

namespace {

// A position in a manifest body that the streamed decoder moves through.
class BodyCursor {
 public:
  explicit BodyCursor(std::string_view body) : body_(body) {}

  std::size_t pos() const { return pos_; }
  // Skips white space; true when `c` follows, which is then taken.
  bool take(char c) {
    // White space stays skipped even when `c` does not follow. That is harmless, as JSON allows it
    // between tokens, and a caller may go on to try another character.
    while (pos_ < body_.size() && isJsonSpace(body_[pos_]))
      ++pos_;
    if (pos_ >= body_.size() || body_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Looks ahead without moving, for when the character belongs to the value parsed next, as the
  // opening quote of a key does.
  bool next(char c) {
    std::size_t saved = pos_;
    bool found = take(c);
    pos_ = saved;
    return found;
  }
  // One whole JSON value, parsed as the whole document would parse it at `depth` (the number of
  // arrays and objects around it).
  std::optional<json::Value> value(std::size_t depth) {
    // The limit shrinks by the levels already entered, so nesting too deep for the whole document
    // is too deep here as well. `end` counts from the cursor, not from the start of the body,
    // hence the addition.
    auto parsed = json::parsePrefix(body_.substr(pos_), {.maxDepth = json::ParseOptions{}.maxDepth - depth});
    if (!parsed) return std::nullopt;
    pos_ += parsed->end;
    return std::move(parsed->value);
  }

 private:
  static bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  std::string_view body_;
  std::size_t pos_ = 0;
};

// Must name the same fields as `manifestSchema`. A field added only there makes the streamed pass
// decline each manifest that carries it, leaving the work to the slower whole decoder.
constexpr std::array<std::string_view, 8> kManifestKeys = {"id",    "prefix",     "created_at", "file_count",
                                                           "bytes", "incomplete", "problem",    "files"};

// The entries of the file list, the cursor just past its "[".
std::optional<std::vector<releaseFile>> streamedFiles(BodyCursor& cursor, std::size_t reserve) {
  std::vector<releaseFile> files;
  files.reserve(reserve);
  if (cursor.take(']')) return files;
  do {
    // Depth 2 stands for the manifest object and the file array around each entry. Only one
    // entry's JSON tree exists at a time; it is dropped once decoded into its record.
    auto entry = cursor.value(2);
    if (!entry) return std::nullopt;
    releaseFile& file = files.emplace_back();
    if (!fileSchema().decode(*entry, file)) return std::nullopt;
  } while (cursor.take(','));
  if (!cursor.take(']')) return std::nullopt;
  return files;
}

}  // namespace

// An empty result means "not decoded this way", not "invalid": `decodeReleaseManifest` then runs
// the whole decoder, so declining costs time but does not change the verdict.
std::optional<releaseManifest> decodeReleaseManifestStreamed(std::string_view body) {
  if (static_cast<std::int64_t>(body.size()) > kMaxManifestBytes) return std::nullopt;
  BodyCursor cursor(body);
  if (!cursor.take('{')) return std::nullopt;
  // Holds the members other than a streamed file list, to be decoded together by the ordinary
  // schema at the end.
  json::Value::Object members;
  std::optional<std::vector<releaseFile>> files;
  // Serves only to size the file list in advance. It stays 0 when "files" comes before
  // "file_count", and the list then grows as needed.
  std::int64_t fileCount = 0;
  if (!cursor.take('}')) {
    do {
      if (!cursor.next('"')) return std::nullopt;
      auto key = cursor.value(1);
      if (!key || !key->isString() || !cursor.take(':')) return std::nullopt;
      const std::string& name = key->asString();
      // Repeated keys are left to the whole decoder. "files" needs two tests, because an array
      // lands in `files` while any other value, such as null, lands in `members`.
      if (std::find(kManifestKeys.begin(), kManifestKeys.end(), name) == kManifestKeys.end() ||
          (name == "files" && files) ||
          std::any_of(members.begin(), members.end(), [&](const json::Member& m) { return m.key == name; })) {
        return std::nullopt;
      }
      if (name == "files" && cursor.take('[')) {
        // The entries take at least 3 bytes each; a count larger than that is not trusted.
        const std::int64_t room = static_cast<std::int64_t>((body.size() - cursor.pos()) / 3);
        // With 300 bytes left, `room` is 100: a count of 40 reserves 40 entries, 5000 reserves
        // 100, and -1 reserves none.
        files = streamedFiles(cursor, static_cast<std::size_t>(std::clamp<std::int64_t>(fileCount, 0, room)));
        if (!files) return std::nullopt;
        // In a do-while loop, `continue` goes to the condition, so the comma after the list is
        // still taken.
        continue;
      }
      auto value = cursor.value(1);
      if (!value) return std::nullopt;
      // A count that is no integer gives 0 here without an error; the schema judges the value
      // itself below.
      if (name == "file_count") fileCount = value->toInt64().value_or(0);
      members.push_back({name, std::move(*value)});
    } while (cursor.take(','));
    if (!cursor.take('}')) return std::nullopt;
  }
  if (!json::checkTrailing(body, cursor.pos())) return std::nullopt;
  releaseManifest m;
  if (!manifestSchema().decode(json::Value::object(std::move(members)), m)) return std::nullopt;
  // Set after the schema decode, which saw no "files" member when the list was streamed.
  if (files) m.Files = std::move(*files);
  return m;
}

Result<releaseManifest> decodeReleaseManifest(std::string_view body) {
  if (auto streamed = decodeReleaseManifestStreamed(body)) return std::move(*streamed);
  return decodeReleaseManifestWhole(body);
}

Result<releaseManifest> decodeReleaseManifestWhole(std::string_view body) {
  // A body of exactly the limit is still accepted.
  if (static_cast<std::int64_t>(body.size()) > kMaxManifestBytes) {
    return fail("{}: release manifest exceeds 16 MiB", ErrInvalidManifest);
  }
  auto prefix = json::parsePrefix(body);
  if (!prefix) return fail("{}: decode JSON: {}", ErrInvalidManifest, prefix.error());
  releaseManifest m;
  if (auto st = manifestSchema().decode(prefix->value, m); !st) {
    return fail("{}: decode JSON: {}", ErrInvalidManifest, st.error());
  }
  if (!json::checkTrailing(body, prefix->end)) return fail("{}: trailing JSON", ErrInvalidManifest);
  return m;
}

Status validateManifest(std::string_view id, std::string_view prefix, bool requireMetadata,
                        const releaseManifest& m) {
  VORLIS_TRY(validateReleaseID(id));
  if (m.ID != id) return fail("manifest ID {} does not match {}", quote(m.ID), quote(id));
  if (m.Prefix != prefix) return fail("manifest prefix {} does not match {}", quote(m.Prefix), quote(prefix));
  if (m.FileCount != static_cast<std::int64_t>(m.Files.size())) {
    return fail("manifest file count is {}, but it contains {} entries", m.FileCount, m.Files.size());
  }
  std::int64_t total = 0;
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    const releaseFile& f = m.Files[i];
    if (unsafeKey(f.Key)) return fail("manifest contains unsafe object key {}", quote(f.Key));
    // Comparing neighbours strictly catches both faults: "a", "a" fails just as "b", "a" does.
    if (i > 0 && !(m.Files[i - 1].Key < f.Key)) return fail("manifest file keys must be unique and sorted");
    if (f.SHA256.size() != 64 || !isHex(f.SHA256)) {
      return fail("manifest contains invalid SHA-256 for {}", quote(f.Key));
    }
    if (f.Size < 0) return fail("manifest contains a negative size for {}", quote(f.Key));
    // Without `requireMetadata`, entries lacking a content type or cache control pass, which are
    // the gaps `normalizeLegacyManifest` can fill.
    if (requireMetadata && (f.ContentType.empty() || f.CacheControl.empty())) {
      return fail("manifest contains incomplete metadata for {}", quote(f.Key));
    }
    // Sizes are non-negative here; a sum past the largest integer cannot match any byte count.
    if (f.Size > std::numeric_limits<std::int64_t>::max() - total) {
      return fail("manifest byte count is {}, but entries total more than {}", m.Bytes,
                  std::numeric_limits<std::int64_t>::max());
    }
    total += f.Size;
  }
  if (m.Bytes != total) return fail("manifest byte count is {}, but entries total {}", m.Bytes, total);
  return {};
}

// Fills empty content types and cache controls from `reference`, never replacing one already set.
// The creation time and the incomplete and problem fields are not compared and stay those of
// `existing`.
NormalizedManifest normalizeLegacyManifest(const releaseManifest& existing,
                                           const releaseManifest& reference) {
  NormalizedManifest out{existing, false};
  if (existing.ID != reference.ID || existing.Prefix != reference.Prefix ||
      existing.FileCount != reference.FileCount || existing.Bytes != reference.Bytes ||
      existing.Files.size() != reference.Files.size()) {
    return out;
  }
  // All entries are compared before any is filled, so a mismatch in the last one still returns
  // `existing` untouched.
  for (std::size_t i = 0; i < existing.Files.size(); ++i) {
    const releaseFile& a = existing.Files[i];
    const releaseFile& b = reference.Files[i];
    if (a.Key != b.Key || a.SHA256 != b.SHA256 || a.Size != b.Size) return {existing, false};
  }
  for (std::size_t i = 0; i < out.manifest.Files.size(); ++i) {
    releaseFile& a = out.manifest.Files[i];
    const releaseFile& b = reference.Files[i];
    if (a.ContentType.empty() && !b.ContentType.empty()) {
      a.ContentType = b.ContentType;
      out.changed = true;
    }
    if (a.CacheControl.empty() && !b.CacheControl.empty()) {
      a.CacheControl = b.CacheControl;
      out.changed = true;
    }
  }
  return out;
}

std::vector<sitefiles::File> manifestSiteFiles(const releaseManifest& manifest) {
  std::vector<sitefiles::File> files;
  files.reserve(manifest.Files.size());
  for (const releaseFile& f : manifest.Files) {
    // Filled by position, in another order than `releaseFile`: here the metadata precedes the
    // digest. Swapped strings would still compile.
    files.push_back({"", f.Key, f.ContentType, f.CacheControl, f.SHA256, f.Size});
  }
  return files;
}

// Ignores the creation time and the incomplete and problem fields, so two manifests made at
// different times can match. The files must stand in the same order.
bool manifestsDescribeSameContent(const releaseManifest& a, const releaseManifest& b) {
  return a.ID == b.ID && a.Prefix == b.Prefix && a.FileCount == b.FileCount && a.Bytes == b.Bytes &&
         a.Files == b.Files;
}

// S3 takes the checksum as base64 of the 32 raw digest bytes, not of their 64 hex digits.
Result<std::string> s3SHA256Checksum(std::string_view hexDigest) {
  auto bytes = crypto::hexDecode(hexDigest);
  if (!bytes || bytes->size() != 32) return fail("invalid SHA-256 digest");
  return crypto::base64Encode(*bytes);
}

Result<ExactBodyHasher> ExactBodyHasher::forSize(std::int64_t size) {
  if (size < 0) return fail("release object expected size is negative");
  if (size == std::numeric_limits<std::int64_t>::max()) {
    return fail("release object expected size is too large to verify safely");
  }
  return ExactBodyHasher(size);
}

bool ExactBodyHasher::add(std::string_view bytes) {
  if (room() <= 0) return false;
  // Bytes beyond the room left are neither hashed nor counted, so for an overlong body the length
  // that `finish` reports may be less than the real one.
  bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(room(), bytes.size())));
  hash_.update(bytes);
  count_ += static_cast<std::int64_t>(bytes.size());
  return !overflowed();
}

// Proves the length only; comparing the digest with the expected one is left to the caller.
Result<HashedBody> ExactBodyHasher::finish() {
  if (count_ != size_) return fail("release object body length is {}, want {}", count_, size_);
  return HashedBody{crypto::hexEncode(hash_.finish()), count_};
}

Result<HashedBody> hashReleaseObjectExact(const BodyReader& read, std::int64_t size) {
  VORLIS_ASSIGN(ExactBodyHasher hasher, ExactBodyHasher::forSize(size));
  std::array<char, 64 * 1024> buffer;
  while (hasher.room() > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(hasher.room(), buffer.size()));
    VORLIS_ASSIGN(std::size_t n, read(std::span<char>(buffer.data(), want)));
    // An early end and a refused piece both just stop the reading, and `finish` turns a wrong
    // length into the error. A failed read returns at once instead.
    if (n == 0 || !hasher.add(std::string_view(buffer.data(), n))) break;
  }
  return hasher.finish();
}

}  // namespace vorlis::site
