// Release manifests in the bucket and the verified read of a release (see manifest_store.hpp).

#include "site/releases/manifest_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <span>

#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/releases/content_writer.hpp"

namespace vorlis::site {

// Hands the whole metadata map to the naming code as a copy made from its iterator range.
// verifyEntry compares the result with the manifest's digest, so an object has to carry the right
// checksum in its metadata as well as the right bytes.
std::string checksumFromObjectMetadata(const aws::s3::Metadata& metadata) {
  return naming::ChecksumFromMetadata({metadata.begin(), metadata.end()});
}

namespace {

// The entry of a key in a manifest whose keys are sorted and unique (as validated); null when none.
const releaseFile* entryByKey(const releaseManifest& m, std::string_view key) {
  // The search ends at the first key that is not smaller, which may be a neighbour: with "a.css"
  // and "c.js", a search for "b.css" lands on "c.js", hence the equality test below. The pointer
  // refers into `m.Files`; callers subtract `Files.data()` from it to get the entry's index, so
  // the vector must not change in between.
  auto found = std::lower_bound(m.Files.begin(), m.Files.end(), key,
                                [](const releaseFile& f, std::string_view k) { return f.Key < k; });
  return found == m.Files.end() || found->Key != key ? nullptr : &*found;
}

}  // namespace

// --- Manifests: storing and reading --------------------------------------------------------------

Status Manifests::put(Mutation& mutation, const releaseManifest& manifest) {
  const SiteTarget& site = mutation.site();
  auto body = encodeReleaseManifest(manifest);
  if (!body) return fail("encode release manifest: {}", body.error());
  // Ownership is asserted after the encoding and directly before the upload, so a mutation that
  // fails the check writes nothing.
  VORLIS_TRY(mutation.assertOwned());
  // The request carries no condition on what is already stored under the key. Deciding whether an
  // existing manifest may be replaced is up to the callers, write and readVerified.
  auto put =
      site_.s3().PutObject(mutation.context(), {.Bucket = site.bucket().str(),
                                                .Key = prefixedKey(manifest.Prefix, kManifestName),
                                                .Body = aws::http::Body::bytes(std::move(*body)),
                                                .CacheControl = "no-store",
                                                .ContentType = "application/json",
                                                .Metadata = {{site.ns().ReleaseMetadataKey(), manifest.ID}},
                                                .ExpectedBucketOwner = site.account().str()});
  if (!put) return fail("write release manifest: {}", put.error());
  return {};
}

// Can be repeated for the same release: an absent manifest is stored, an equal one is left alone,
// one that only lacked HTTP metadata is stored again with it filled in, and one with other content
// is an error. `existing` lets a caller pass in a read it has already done; null makes this method
// read for itself and call itself once with the result.
Status Manifests::write(Mutation& mutation, std::string_view id, std::string_view prefix,
                        std::span<const sitefiles::File> files, const Result<releaseManifest>* existing) {
  if (existing == nullptr) {
    const Result<releaseManifest> stored = read(mutation.context(), mutation.site(), prefix);
    return write(mutation, id, prefix, files, &stored);
  }
  const Result<releaseManifest>& stored = *existing;
  const releaseManifest fresh = newReleaseManifest(id, prefix, files, site_.clock().now());
  if (!stored) {
    // Only a 404 counts as "no manifest yet". Any other failure leaves open what is stored, and
    // writing then could replace a manifest that nobody has looked at.
    if (aws::httpStatus(stored.error()) == 404) return put(mutation, fresh);
    return fail("inspect existing release manifest: {}", stored.error());
  }
  // Missing HTTP metadata is tolerated here (the `false`), because the next step may fill it from
  // the fresh manifest.
  if (auto valid = validateManifest(id, prefix, false, *stored); !valid) {
    return fail("existing release {} is corrupt: {}", id, valid.error());
  }
  NormalizedManifest normalized = normalizeLegacyManifest(*stored, fresh);
  if (!manifestsDescribeSameContent(normalized.manifest, fresh)) {
    return fail("release {} already exists with different manifest content", id);
  }
  // Nothing was filled and the content is the same, so the stored object stays as it is and gets
  // no new version.
  if (!normalized.changed) return {};
  return put(mutation, normalized.manifest);
}

// The same read for callers that have no use for the object's version.
Result<releaseManifest> Manifests::read(const Context& ctx, const SiteTarget& site, std::string_view prefix) {
  return readVersioned(ctx, site, prefix, nullptr);
}

Result<releaseManifest> Manifests::readVersioned(const Context& ctx, const SiteTarget& site,
                                                 std::string_view prefix, std::string* versionID) {
  // One byte more than the bound fails the transfer, so nothing beyond it is downloaded.
  std::string body;
  // The limit is the bound itself: a body of 16777216 bytes passes, one of 16777217 ends in
  // ErrBodyTooLarge, which is turned into ErrInvalidManifest below.
  aws::http::ReceiveOptions receive{.maxBodyBytes = static_cast<std::uint64_t>(kMaxManifestBytes),
                                    .consumer = [&body](std::span<const std::uint8_t> bytes) -> Status {
                                      body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                      return {};
                                    }};
  auto object = site_.s3().GetObject(ctx,
                                     {.Bucket = site.bucket().str(),
                                      .Key = prefixedKey(prefix, kManifestName),
                                      .ExpectedBucketOwner = site.account().str()},
                                     receive);
  if (!object) {
    const Error& err = object.error();
    if (is(err, aws::http::ErrBodyTooLarge)) {
      return fail("{}: release manifest exceeds 16 MiB", ErrInvalidManifest);
    }
    const aws::http::TransportError* transport = aws::http::transportError(err);
    // A failure after part of the body was delivered gets the reading context. Others are passed
    // on without added text; write and verify look for a 404 among them.
    if (transport != nullptr && transport->bodyDelivered) return fail("read release manifest: {}", err);
    return fail(err);
  }
  // Taken from the same answer as the body, so version and content belong together. It is set
  // before decoding and is therefore filled in even when the decoding fails.
  if (versionID != nullptr) *versionID = object->VersionId;
  return decodeReleaseManifest(body);
}

// --- Manifests: the verified read -----------------------------------------------------------------

Result<releaseManifest> Manifests::readVerified(Mutation& mutation, std::string_view id) {
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  const std::string prefix = site.ns().ReleasePrefix(id);
  std::shared_ptr<const ReadVersions> earlier;
  {
    // The lock covers only the search. The shared pointer keeps the found record alive while the
    // bucket is listed without the lock, even if another call drops it from `reads_` meanwhile.
    std::lock_guard lock(readsMutex_);
    for (const auto& read : reads_) {
      if (read->hold == mutation.hold() && read->prefix == prefix) earlier = read;
    }
  }
  if (earlier) {
    // A failed listing fails the read; it does not fall back to a full verification. Only a clear
    // "changed" leads on to the code below.
    VORLIS_ASSIGN(const bool unchanged, unchangedSince(ctx, site, *earlier));
    if (unchanged) return earlier->manifest;
  }

  auto read = std::make_shared<ReadVersions>(ReadVersions{.hold = mutation.hold(), .prefix = prefix});
  VORLIS_ASSIGN(VerifiedRelease verified, verify(ctx, site, id, mutationMode(), read.get()));
  // The verification took HTTP metadata from the objects, so the completed manifest is stored.
  // This happens only after every check has passed, the release id included.
  if (verified.filled) {
    if (auto stored = put(mutation, verified.manifest); !stored) {
      return fail("migrate legacy release manifest {}: {}", quote(id), stored.error());
    }
    return std::move(verified.manifest);  // the manifest's version changed: nothing to keep
  }
  if (read->recorded()) {
    // The manifest has to be in the record before it is shared: seen() looks keys up in it, and
    // from then on other calls may use the record.
    read->manifest = verified.manifest;
    std::lock_guard lock(readsMutex_);
    // Keeps records of the current hold only, and one per prefix. A first read under a new hold
    // thus clears everything recorded under the previous one.
    std::erase_if(reads_,
                  [&](const auto& kept) { return kept->hold != read->hold || kept->prefix == prefix; });
    reads_.push_back(std::move(read));
  }
  return std::move(verified.manifest);
}

VerifyMode Manifests::mutationMode() const {
  // The cheaper mode needs both the exact setting "checksum" and evidence that has not been
  // contradicted; every other setting means exact. It is asked anew for each verification, so a
  // later contradiction affects the reads that follow.
  if (site_.config().VerifyMode == "checksum" && !evidence_.contradicted()) return VerifyMode::kChecksum;
  return VerifyMode::kExact;
}

// Proves with a listing alone that a recorded read still holds: each current version must be one
// that was seen, and their number must equal the number recorded. With three files and the
// manifest, four matches are needed; if one object has vanished without a delete marker, only
// three are counted and the answer is false.
Result<bool> Manifests::unchangedSince(const Context& ctx, const SiteTarget& site, const ReadVersions& read) {
  std::size_t latest = 0;
  aws::s3::ListObjectVersionsPages pages(site_.s3(), {.Bucket = site.bucket().str(),
                                                      .Prefix = read.prefix + "/",
                                                      .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list release object versions: {}", page.error());
    for (const aws::s3::ObjectVersion& version : page->Versions) {
      // Older versions of an object do not affect what a read returns, so they are passed over.
      if (!version.IsLatest) continue;
      const std::string* seen = read.seen(version.Key);
      // An unknown key means an object was added, a different version that one was rewritten;
      // either ends the comparison.
      if (seen == nullptr || *seen != version.VersionId) return false;
      ++latest;
    }
    for (const aws::s3::DeleteMarkerEntry& marker : page->DeleteMarkers) {
      // A current delete marker matters only on a recorded object. On any other key it hides
      // something the earlier read did not find either.
      if (marker.IsLatest && read.seen(marker.Key) != nullptr) return false;
    }
  }
  return latest == read.objects();
}

const std::string* Manifests::ReadVersions::seen(std::string_view key) const {
  // A record has one of two forms. For an irregular release the versions are stored by full object
  // key; for a regular one they stand in `entryVersions`, in the order of `manifest.Files`, and
  // the key is resolved through the manifest.
  if (!byObjectKey.empty()) {
    auto found = byObjectKey.find(key);
    return found == byObjectKey.end() ? nullptr : &found->second;
  }
  // The length is tested before the character after the prefix is read, so a key equal to the
  // prefix is refused without reading past its end.
  if (!key.starts_with(prefix) || key.size() <= prefix.size() || key[prefix.size()] != '/') return nullptr;
  const std::string_view name = key.substr(prefix.size() + 1);
  if (name == kManifestName) return &manifestVersion;
  const releaseFile* entry = entryByKey(manifest, name);
  // The entry's distance from the start of `Files` is its slot: the third entry has its version in
  // `entryVersions[2]`. The two vectors must keep the same order and length.
  return entry == nullptr ? nullptr : &entryVersions[static_cast<std::size_t>(entry - manifest.Files.data())];
}

std::size_t Manifests::ReadVersions::objects() const {
  // The manifest has its own field in the regular form, hence the one extra; the map already
  // contains it.
  return byObjectKey.empty() ? entryVersions.size() + 1 : byObjectKey.size();
}

Result<releaseManifest> Manifests::readVerifiedReadOnly(const Context& ctx, const SiteTarget& site,
                                                        std::string_view id) {
  // Uses stored checksums whatever the configuration says, and records no versions. HTTP metadata
  // filled in from the objects appears in the returned manifest but is not written back.
  VORLIS_ASSIGN(VerifiedRelease verified, verify(ctx, site, id, VerifyMode::kChecksum));
  return std::move(verified.manifest);
}

Result<ReleaseObjectInspection> Manifests::inspectObject(const Context& ctx, const SiteTarget& site,
                                                         std::string_view key, std::string_view sha256,
                                                         std::int64_t size, VerifyMode mode) {
  const std::string& bucket = site.bucket().str();
  const std::string& owner = site.account().str();
  // In this mode a HEAD request suffices when S3 reports a usable checksum. Without one the code
  // goes on to the download below, so the mode is a preference and not a promise.
  if (mode == VerifyMode::kChecksum) {
    VORLIS_ASSIGN(aws::s3::HeadObjectOutput head, site_.s3().HeadObject(ctx, {.Bucket = bucket,
                                                                              .Key = std::string(key),
                                                                              .ChecksumMode = "ENABLED",
                                                                              .ExpectedBucketOwner = owner}));
    // A composite checksum of a multipart upload says nothing about the whole body: such an
    // object is downloaded like one without a checksum.
    if (!head.ChecksumSHA256.empty() && !isCompositeSHA256(head.ChecksumSHA256, head.ChecksumType)) {
      VORLIS_ASSIGN(std::string expected, s3SHA256Checksum(sha256));
      // S3 reports base64 and the manifest holds hex, so the manifest's digest is converted for
      // the comparison. A mismatch is returned as an empty digest, not as an error, and
      // verifyEntry then finds it different from the entry's.
      return ReleaseObjectInspection{head.ChecksumSHA256 == expected ? std::string(sha256) : std::string(),
                                     head.VersionId,
                                     head.ContentLength.value_or(0),
                                     head.ContentType,
                                     head.CacheControl,
                                     head.Metadata};
    }
  }

  // The body is hashed as it arrives and never taken beyond size + 1 bytes. A length other than the
  // manifest's, announced or counted, fails the read: the answer did not bring the object's bytes,
  // which says nothing yet about what the release holds.
  VORLIS_ASSIGN(ExactBodyHasher hasher, ExactBodyHasher::forSize(size));
  aws::http::ReceiveOptions receive{
      .maxBodyBytes = std::numeric_limits<std::uint64_t>::max(),
      .consumer = [&hasher](std::span<const std::uint8_t> bytes) -> Status {
        if (!hasher.add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
          return fail(aws::http::ErrStopReceiving);
        }
        return {};
      }};
  VORLIS_ASSIGN(aws::s3::GetObjectOutput object,
                site_.s3().GetObject(
                    ctx, {.Bucket = bucket, .Key = std::string(key), .ExpectedBucketOwner = owner}, receive));
  // An absent or negative announced length is ignored; the counted length then decides alone.
  if (object.ContentLength && *object.ContentLength >= 0 && *object.ContentLength != size) {
    return fail("release object content length is {}, want {}", *object.ContentLength, size);
  }
  VORLIS_ASSIGN(HashedBody hashed, hasher.finish());
  return ReleaseObjectInspection{.sha256 = std::move(hashed.sha256),
                                 .versionID = object.VersionId,
                                 .size = hashed.count,
                                 .contentType = object.ContentType,
                                 .cacheControl = object.CacheControl,
                                 .metadata = object.Metadata};
}

Result<Manifests::EntryFill> Manifests::verifyEntry(const Context& ctx, const SiteTarget& site,
                                                    std::string_view prefix, const releaseFile& entry,
                                                    VerifyMode mode, std::string& versionID) {
  auto object = inspectObject(ctx, site, prefixedKey(prefix, entry.Key), entry.SHA256, entry.Size, mode);
  if (!object) {
    // A missing object proves the release corrupt. Other failures may be passing ones and are
    // reported without ErrCorruptRelease.
    if (aws::httpStatus(object.error()) == 404) {
      return fail("{}: release object {} is missing", ErrCorruptRelease, quote(entry.Key));
    }
    return fail("read release object {}: {}", quote(entry.Key), object.error());
  }
  // The digest of the content, the digest in the object's metadata and the size must all agree
  // with the entry.
  if (object->sha256 != entry.SHA256 || checksumFromObjectMetadata(object->metadata) != entry.SHA256 ||
      object->size != entry.Size) {
    return fail("{}: release object {} does not match its manifest checksum or size", ErrCorruptRelease,
                quote(entry.Key));
  }
  versionID = std::move(object->versionID);
  // An empty manifest field takes the object's value, so it passes the comparison and is handed
  // back as a fill: an empty type with an object of "text/css" gives the fill "text/css". These
  // are views into `object`, whose strings may be moved out only after the comparison.
  const std::string_view contentType = entry.ContentType.empty() ? object->contentType : entry.ContentType;
  const std::string_view cacheControl =
      entry.CacheControl.empty() ? object->cacheControl : entry.CacheControl;
  if (contentType != object->contentType || cacheControl != object->cacheControl) {
    return fail("{}: release object {} does not match its manifest HTTP metadata", ErrCorruptRelease,
                quote(entry.Key));
  }
  EntryFill fill;
  if (entry.ContentType.empty()) fill.contentType = std::move(object->contentType);
  if (entry.CacheControl.empty()) fill.cacheControl = std::move(object->cacheControl);
  return fill;
}

Status Manifests::assertOnlyManifestedObjects(const Context& ctx, const SiteTarget& site,
                                              const releaseManifest& m, bool regular) {
  // Regular: an object is found by its entry, and each entry is expected once; otherwise by the
  // object keys themselves.
  std::set<std::string, std::less<>> expected;
  std::vector<char> found;  // regular: of each entry, then of the manifest
  if (regular) {
    // One slot per entry in manifest order and a last one for the manifest: two files give slots 0
    // and 1, and slot 2 for the manifest.
    found.assign(m.Files.size() + 1, 0);
  } else {
    expected.insert(prefixedKey(m.Prefix, kManifestName));
    for (const releaseFile& f : m.Files)
      expected.insert(prefixedKey(m.Prefix, f.Key));
  }
  // Whether `key` is one of the objects still expected, which it then no longer is.
  const std::string listed = m.Prefix + "/";
  // Each expected object can be taken once. A key listed a second time is refused like an unknown
  // one, in both forms.
  auto take = [&](const std::string& key) {
    if (!regular) return expected.erase(key) != 0;
    if (!key.starts_with(listed)) return false;
    const std::string_view name = std::string_view(key).substr(listed.size());
    const releaseFile* entry = name == kManifestName ? nullptr : entryByKey(m, name);
    if (entry == nullptr && name != kManifestName) return false;
    char& slot = found[entry == nullptr ? m.Files.size() : static_cast<std::size_t>(entry - m.Files.data())];
    if (slot != 0) return false;
    slot = 1;
    return true;
  };

  aws::s3::ListObjectsV2Pages pages(
      site_.s3(),
      {.Bucket = site.bucket().str(), .Prefix = listed, .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list release objects: {}", page.error());
    for (const aws::s3::Object& object : page->Contents) {
      if (!take(object.Key)) {
        return fail("{}: release contains unmanifested object {}", ErrCorruptRelease,
                    quote(std::string_view(object.Key).substr(listed.size())));
      }
    }
  }
  // Only the structure of the chosen form was filled; the other is empty and passes its half of
  // the test. A key left over or a slot still 0 is an object the listing did not show.
  if (!expected.empty() || std::find(found.begin(), found.end(), 0) != found.end()) {
    return fail("{}: release manifest references missing objects", ErrCorruptRelease);
  }
  return {};
}

Result<VerifiedRelease> Manifests::verify(const Context& ctx, const SiteTarget& site, std::string_view id,
                                          VerifyMode mode, ReadVersions* versions) {
  // The id is checked before a prefix is built from it and anything is requested.
  if (auto valid = validateReleaseID(id); !valid) {
    return fail("{}: invalid release ID {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }
  const std::string prefix = site.ns().ReleasePrefix(id);
  std::string manifestVersion;
  auto stored = readVersioned(ctx, site, prefix, &manifestVersion);
  if (!stored) {
    // A missing or undecodable manifest is a fact about the release and wraps ErrCorruptRelease;
    // other read failures do not, since they leave its state open.
    if (aws::httpStatus(stored.error()) == 404 || is(stored.error(), ErrInvalidManifest)) {
      return fail("{}: read release {}: {}", ErrCorruptRelease, quote(id), stored.error());
    }
    return fail("read release {}: {}", quote(id), stored.error());
  }
  releaseManifest m = std::move(*stored);
  // Metadata may still be missing at this point, but the keys must already be in order: entryByKey
  // searches them by halves during the listing.
  if (auto valid = validateManifest(id, prefix, false, m); !valid) {
    return fail("{}: validate release {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }

  // True when joining and cleaning changes no path, so that cutting the prefix off an object key
  // gives back the entry's key. Otherwise such a lookup would miss, and full object keys are used
  // instead.
  const bool regular =
      std::all_of(m.Files.begin(), m.Files.end(),
                  [&](const releaseFile& f) { return prefixedKey(prefix, f.Key) == prefix + "/" + f.Key; }) &&
      prefixedKey(prefix, kManifestName) == prefix + "/" + std::string(kManifestName);

  // The objects are independent: inspect them on the pool; the lowest failing entry is reported.
  // The listing of the prefix depends only on the manifest's keys, so it runs meanwhile (one after
  // the other when the system refuses a thread); its verdict counts only once every entry passed.
  Status listed;
  std::vector<Result<EntryFill>> entries;
  std::vector<std::string> entryVersions(m.Files.size());  // each slot written by its own task only
  // Both steps only read `m` and write to different variables, so they need no lock. The fills are
  // applied to `m` after both have ended.
  const std::array<std::function<void()>, 2> steps = {
      [&] { listed = assertOnlyManifestedObjects(ctx, site, m, regular); },
      [&] {
        entries =
            mapIndexed<EntryFill>(ctx, m.Files.size(),
                                  [&](const Context& c, std::size_t i) {
                                    return verifyEntry(c, site, prefix, m.Files[i], mode, entryVersions[i]);
                                  },
                                  {.workers = kObjectRequestWorkers});
      },
  };
  runSideBySide(steps);
  // Checked before `listed`, so a failing entry takes precedence over the listing's verdict, and
  // every result below can be dereferenced.
  VORLIS_TRY(firstError(entries));
  VORLIS_TRY(listed);
  bool filled = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryFill& fill = *entries[i];
    // Noted before the strings are moved out, since a moved-from string no longer tells whether it
    // was filled.
    filled = filled || !fill.contentType.empty() || !fill.cacheControl.empty();
    if (!fill.contentType.empty()) m.Files[i].ContentType = std::move(fill.contentType);
    if (!fill.cacheControl.empty()) m.Files[i].CacheControl = std::move(fill.cacheControl);
  }
  entries = {};

  // Now the metadata is required: a field that neither the manifest nor the object supplied fails
  // here.
  if (auto valid = validateManifest(id, prefix, true, m); !valid) {
    return fail("{}: validate release {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }
  // The keys are sorted and unique (validated above): the id is hashed in the manifest's own order.
  ReleaseIDHash hash;
  // Content type and cache control are part of the id, so the fills have to be in place before the
  // hashing.
  for (const releaseFile& f : m.Files)
    hash.add(f.Key, f.SHA256, f.ContentType, f.CacheControl);
  const std::string computed = hash.finish();
  if (!releaseIDMatches(computed, id)) {
    return fail("{}: release manifest hashes to {} instead of {}", ErrCorruptRelease, computed, id);
  }
  if (versions != nullptr) {
    // Only a read whose every answer named its version can be proved unchanged later.
    const bool named =
        !manifestVersion.empty() && std::none_of(entryVersions.begin(), entryVersions.end(),
                                                 [](const std::string& v) { return v.empty(); });
    // If some version was not named, `versions` is left untouched. A regular release needs no keys
    // here, because readVerified adds the manifest that resolves them.
    if (named && regular) {
      versions->manifestVersion = std::move(manifestVersion);
      versions->entryVersions = std::move(entryVersions);
    } else if (named) {
      versions->byObjectKey.emplace(prefixedKey(prefix, kManifestName), std::move(manifestVersion));
      for (std::size_t i = 0; i < m.Files.size(); ++i)
        versions->byObjectKey.emplace(prefixedKey(prefix, m.Files[i].Key), std::move(entryVersions[i]));
    }
  }
  return VerifiedRelease{std::move(m), filled};
}

}  // namespace vorlis::site
