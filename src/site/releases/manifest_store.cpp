// Release manifests in the bucket and the verified read of a release (see manifest_store.hpp).

#include "site/releases/manifest_store.hpp"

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

std::string checksumFromObjectMetadata(const aws::s3::Metadata& metadata) {
  return naming::ChecksumFromMetadata({metadata.begin(), metadata.end()});
}

// --- Manifests: storing and reading --------------------------------------------------------------

Status Manifests::put(Mutation& mutation, const releaseManifest& manifest) {
  const SiteTarget& site = mutation.site();
  auto body = encodeReleaseManifest(manifest);
  if (!body) return fail("encode release manifest: {}", body.error());
  VORLIS_TRY(mutation.assertOwned());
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

Status Manifests::write(Mutation& mutation, std::string_view id, std::string_view prefix,
                        std::span<const sitefiles::File> files, const Result<releaseManifest>* existing) {
  if (existing == nullptr) {
    const Result<releaseManifest> stored = read(mutation.context(), mutation.site(), prefix);
    return write(mutation, id, prefix, files, &stored);
  }
  const Result<releaseManifest>& stored = *existing;
  const releaseManifest fresh = newReleaseManifest(id, prefix, files, site_.clock().now());
  if (!stored) {
    if (aws::httpStatus(stored.error()) == 404) return put(mutation, fresh);
    return fail("inspect existing release manifest: {}", stored.error());
  }
  if (auto valid = validateManifest(id, prefix, false, *stored); !valid) {
    return fail("existing release {} is corrupt: {}", id, valid.error());
  }
  NormalizedManifest normalized = normalizeLegacyManifest(*stored, fresh);
  if (!manifestsDescribeSameContent(normalized.manifest, fresh)) {
    return fail("release {} already exists with different manifest content", id);
  }
  if (!normalized.changed) return {};
  return put(mutation, normalized.manifest);
}

Result<releaseManifest> Manifests::read(const Context& ctx, const SiteTarget& site, std::string_view prefix) {
  // One byte more than the bound fails the transfer, so nothing beyond it is downloaded.
  std::string body;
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
    if (transport != nullptr && transport->bodyDelivered) return fail("read release manifest: {}", err);
    return fail(err);
  }
  return decodeReleaseManifest(body);
}

// --- Manifests: the verified read -----------------------------------------------------------------

Result<releaseManifest> Manifests::readVerified(Mutation& mutation, std::string_view id) {
  VORLIS_ASSIGN(VerifiedRelease verified,
                verify(mutation.context(), mutation.site(), id, VerifyMode::kExact));
  if (verified.filled) {
    if (auto stored = put(mutation, verified.manifest); !stored) {
      return fail("migrate legacy release manifest {}: {}", quote(id), stored.error());
    }
  }
  return std::move(verified.manifest);
}

Result<releaseManifest> Manifests::readVerifiedReadOnly(const Context& ctx, const SiteTarget& site,
                                                        std::string_view id) {
  VORLIS_ASSIGN(VerifiedRelease verified, verify(ctx, site, id, VerifyMode::kChecksum));
  return std::move(verified.manifest);
}

Result<ReleaseObjectInspection> Manifests::inspectObject(const Context& ctx, const SiteTarget& site,
                                                         std::string_view key, std::string_view sha256,
                                                         std::int64_t size, VerifyMode mode) {
  const std::string& bucket = site.bucket().str();
  const std::string& owner = site.account().str();
  if (mode == VerifyMode::kChecksum) {
    VORLIS_ASSIGN(aws::s3::HeadObjectOutput head, site_.s3().HeadObject(ctx, {.Bucket = bucket,
                                                                              .Key = std::string(key),
                                                                              .ChecksumMode = "ENABLED",
                                                                              .ExpectedBucketOwner = owner}));
    // A composite checksum of a multipart upload says nothing about the whole body: such an
    // object is downloaded like one without a checksum.
    if (!head.ChecksumSHA256.empty() && !isCompositeSHA256(head.ChecksumSHA256, head.ChecksumType)) {
      VORLIS_ASSIGN(std::string expected, s3SHA256Checksum(sha256));
      return ReleaseObjectInspection{head.ChecksumSHA256 == expected ? std::string(sha256) : std::string(),
                                     head.ContentLength.value_or(0), head.ContentType, head.CacheControl,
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
  if (object.ContentLength && *object.ContentLength >= 0 && *object.ContentLength != size) {
    return fail("release object content length is {}, want {}", *object.ContentLength, size);
  }
  VORLIS_ASSIGN(HashedBody hashed, hasher.finish());
  return ReleaseObjectInspection{.sha256 = std::move(hashed.sha256),
                                 .size = hashed.count,
                                 .contentType = object.ContentType,
                                 .cacheControl = object.CacheControl,
                                 .metadata = object.Metadata};
}

Result<releaseFile> Manifests::verifyEntry(const Context& ctx, const SiteTarget& site,
                                           std::string_view prefix, const releaseFile& entry,
                                           VerifyMode mode) {
  auto object = inspectObject(ctx, site, prefixedKey(prefix, entry.Key), entry.SHA256, entry.Size, mode);
  if (!object) {
    if (aws::httpStatus(object.error()) == 404) {
      return fail("{}: release object {} is missing", ErrCorruptRelease, quote(entry.Key));
    }
    return fail("read release object {}: {}", quote(entry.Key), object.error());
  }
  if (object->sha256 != entry.SHA256 || checksumFromObjectMetadata(object->metadata) != entry.SHA256 ||
      object->size != entry.Size) {
    return fail("{}: release object {} does not match its manifest checksum or size", ErrCorruptRelease,
                quote(entry.Key));
  }
  releaseFile filled = entry;
  if (filled.ContentType.empty()) filled.ContentType = object->contentType;
  if (filled.CacheControl.empty()) filled.CacheControl = object->cacheControl;
  if (filled.ContentType != object->contentType || filled.CacheControl != object->cacheControl) {
    return fail("{}: release object {} does not match its manifest HTTP metadata", ErrCorruptRelease,
                quote(entry.Key));
  }
  return filled;
}

Status Manifests::assertOnlyManifestedObjects(const Context& ctx, const SiteTarget& site,
                                              const releaseManifest& m) {
  std::set<std::string, std::less<>> expected{prefixedKey(m.Prefix, kManifestName)};
  for (const releaseFile& f : m.Files)
    expected.insert(prefixedKey(m.Prefix, f.Key));

  const std::string listed = m.Prefix + "/";
  aws::s3::ListObjectsV2Pages pages(
      site_.s3(),
      {.Bucket = site.bucket().str(), .Prefix = listed, .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list release objects: {}", page.error());
    for (const aws::s3::Object& object : page->Contents) {
      if (expected.erase(object.Key) == 0) {
        return fail("{}: release contains unmanifested object {}", ErrCorruptRelease,
                    quote(std::string_view(object.Key).substr(listed.size())));
      }
    }
  }
  if (!expected.empty()) return fail("{}: release manifest references missing objects", ErrCorruptRelease);
  return {};
}

Result<VerifiedRelease> Manifests::verify(const Context& ctx, const SiteTarget& site, std::string_view id,
                                          VerifyMode mode) {
  if (auto valid = validateReleaseID(id); !valid) {
    return fail("{}: invalid release ID {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }
  const std::string prefix = site.ns().ReleasePrefix(id);
  auto stored = read(ctx, site, prefix);
  if (!stored) {
    if (aws::httpStatus(stored.error()) == 404 || is(stored.error(), ErrInvalidManifest)) {
      return fail("{}: read release {}: {}", ErrCorruptRelease, quote(id), stored.error());
    }
    return fail("read release {}: {}", quote(id), stored.error());
  }
  releaseManifest m = std::move(*stored);
  if (auto valid = validateManifest(id, prefix, false, m); !valid) {
    return fail("{}: validate release {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }

  // The objects are independent: inspect them on the pool; the lowest failing entry is reported.
  // The listing of the prefix depends only on the manifest's keys, so it runs meanwhile (one after
  // the other when the system refuses a thread); its verdict counts only once every entry passed.
  Status listed;
  std::vector<Result<releaseFile>> entries;
  const std::array<std::function<void()>, 2> steps = {
      [&] { listed = assertOnlyManifestedObjects(ctx, site, m); },
      [&] {
        entries = mapIndexed<releaseFile>(
            ctx, m.Files.size(),
            [&](const Context& c, std::size_t i) { return verifyEntry(c, site, prefix, m.Files[i], mode); },
            {.workers = kObjectRequestWorkers});
      },
  };
  runSideBySide(steps);
  VORLIS_TRY(firstError(entries));
  VORLIS_TRY(listed);
  bool filled = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    filled = filled || !(*entries[i] == m.Files[i]);
    m.Files[i] = std::move(*entries[i]);
  }

  if (auto valid = validateManifest(id, prefix, true, m); !valid) {
    return fail("{}: validate release {}: {}", ErrCorruptRelease, quote(id), valid.error().message());
  }
  const std::string computed = releaseID(manifestSiteFiles(m));
  if (!releaseIDMatches(computed, id)) {
    return fail("{}: release manifest hashes to {} instead of {}", ErrCorruptRelease, computed, id);
  }
  return VerifiedRelease{std::move(m), filled};
}

}  // namespace vorlis::site
