// The snapshot of a site served from the bucket root: every root object, exactly at the version that
// was inspected and whose checksum was established, copied into a release of its own, so that a kept
// bucket holds the served content as an immutable release. The root objects themselves never change;
// the root inventory is proved unchanged again before the distribution is touched.

#include <algorithm>
#include <map>

#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/destroy/retained_release.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/manifest_store.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// The keys of the root content: everything but internal keys.
Result<std::vector<std::string>> listRootKeys(const Context& ctx, aws::s3::Client& s3, const SiteTarget& site,
                                              std::string_view step) {
  // snapshotRoot and assertRootSnapshotCurrent both list through this function, so the two
  // inventories are filtered alike and can be compared key by key. The step text tells their
  // failures apart.
  std::vector<std::string> keys;
  aws::s3::ListObjectsV2Pages pages(
      s3, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail(wrap(step, page.error()));
    for (const aws::s3::Object& object : page->Contents) {
      if (object.Key.empty() || naming::IsInternalKey(object.Key)) continue;
      keys.push_back(object.Key);
    }
  }
  return keys;
}

}  // namespace

// Works in three stages: inspect the root objects and fix their versions and checksums, derive the
// release id from that list, then copy the objects or reuse a release already stored under that
// id. Nothing is written before the whole inventory has passed.
Result<retainedActiveReleaseTarget> RetainedRelease::snapshotRoot(Mutation& mutation) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  const std::string_view bucket = site.bucket().view();
  const std::string& account = site.account().str();
  VORLIS_ASSIGN(const std::vector<std::string> keys,
                listRootKeys(ctx, site_.s3(), site, "list legacy root content"));
  retainedActiveReleaseTarget target;
  for (const std::string& key : keys) {
    // S3 returns a stored checksum only when checksum mode is enabled. The whole answer then goes
    // to legacySHA256, which establishes the digest.
    auto head = site_.s3().HeadObject(ctx, {.Bucket = std::string(bucket),
                                            .Key = key,
                                            .ChecksumMode = "ENABLED",
                                            .ExpectedBucketOwner = account});
    if (!head) return fail("inspect legacy root object {}: {}", quote(key), head.error());
    // The copy below names this exact version. Without a version id, an object overwritten between
    // inspection and copy would enter the release with a checksum that isn't its own.
    if (head->VersionId.empty()) {
      return fail("legacy root object {} has no version ID; refusing an unfenced retained snapshot",
                  quote(key));
    }
    if (!head->ContentLength)
      return fail("inspect legacy root object {}: S3 returned no content length", quote(key));
    VORLIS_ASSIGN(std::string digest, releases_.objects.legacySHA256(ctx, site, key, *head));
    // An object whose metadata states another checksum than the one established is refused, since
    // the two disagree about its content.
    if (checksumFromObjectMetadata(head->Metadata) != digest) {
      return fail("legacy root object {} has stale managed checksum metadata", quote(key));
    }
    target.legacyRootObjects.push_back({.file = {.Path = "",
                                                 .Key = key,
                                                 .ContentType = head->ContentType,
                                                 .CacheControl = head->CacheControl,
                                                 .SHA256 = std::move(digest),
                                                 .Size = *head->ContentLength},
                                        .versionID = head->VersionId});
  }
  // The file list, and so the input to the release id and the manifest, gets one fixed order that
  // doesn't depend on the listing.
  std::sort(target.legacyRootObjects.begin(), target.legacyRootObjects.end(),
            [](const legacyReleaseSnapshotObject& a, const legacyReleaseSnapshotObject& b) {
              return a.file.Key < b.file.Key;
            });
  std::vector<sitefiles::File> files;
  for (const legacyReleaseSnapshotObject& object : target.legacyRootObjects)
    files.push_back(object.file);
  // The key must equal the configured index document exactly. An empty root fails here as well,
  // because none_of is true for an empty list.
  if (std::none_of(files.begin(), files.end(),
                   [&](const sitefiles::File& f) { return f.Key == cfg_.IndexDocument; })) {
    return fail("legacy root content does not contain index document {}", quote(cfg_.IndexDocument));
  }
  // The id is computed from the file list, so a rerun over an unchanged root looks under the same
  // prefix and finds the release of the earlier run.
  target.releaseID = releaseID(files);
  target.releasePrefix = site.ns().ReleasePrefix(target.releaseID);
  const std::string& id = target.releaseID;
  const std::string& prefix = target.releasePrefix;

  auto existing = releases_.manifests.read(ctx, site, prefix);
  // Only a 404 means that the release doesn't exist yet. Taking another failure for absence would
  // start copying into a release that may already be there.
  if (!existing && aws::httpStatus(existing.error()) != 404) {
    return fail(wrap("inspect legacy snapshot release", existing.error()));
  }
  if (!existing) {
    site_.log("Copying {} root object(s) into snapshot release {}...", files.size(), id);
    for (const legacyReleaseSnapshotObject& object : target.legacyRootObjects) {
      // Ownership is checked before each object, as copying a large root can take long enough for
      // it to be lost midway.
      VORLIS_TRY(mutation.assertOwned());
      if (auto copied = releases_.objects.copyVersion(mutation, object.file.Key, object.versionID,
                                                      prefixedKey(prefix, object.file.Key));
          !copied) {
        return fail("snapshot legacy root object {}: {}", quote(object.file.Key), copied.error());
      }
    }
    // The manifest is written after the last copy, so it marks a complete release. A run that
    // stops during the loop leaves no manifest, and the next run gets a 404 above and copies
    // everything again.
    VORLIS_TRY(releases_.manifests.put(mutation, newReleaseManifest(id, prefix, files, site_.clock().now())));
    if (auto verified = releases_.manifests.readVerified(mutation, id); !verified) {
      return fail(wrap("verify legacy retained snapshot", verified.error()));
    }
    return target;
  }
  // A release found under the id is not taken on trust: it is verified, then compared with a
  // manifest built from the current root. That manifest borrows the stored creation time, so the
  // two can't differ merely by when they were made.
  VORLIS_ASSIGN(const releaseManifest verified, releases_.manifests.readVerified(mutation, id));
  if (!manifestsDescribeSameContent(newReleaseManifest(id, prefix, files, verified.CreatedAt), verified)) {
    return fail("existing legacy snapshot release describes different content");
  }
  return target;
}

// The check goes both ways: each listed key must be recorded at the same version, and each
// recorded key must be listed. The map points into the caller's objects, which must outlive the
// call.
Status RetainedRelease::assertRootSnapshotCurrent(const Context& ctx, const SiteTarget& site,
                                                  std::span<const legacyReleaseSnapshotObject> objects) {
  const std::string& bucket = site.bucket().str();
  const std::string& account = site.account().str();
  std::map<std::string, const legacyReleaseSnapshotObject*, std::less<>> recorded;
  for (const legacyReleaseSnapshotObject& object : objects)
    recorded.emplace(object.file.Key, &object);
  VORLIS_ASSIGN(const std::vector<std::string> keys,
                listRootKeys(ctx, site_.s3(), site, "revalidate legacy root inventory"));
  std::map<std::string, bool, std::less<>> seen;
  for (const std::string& key : keys) {
    auto found = recorded.find(key);
    if (found == recorded.end()) {
      return fail("legacy root inventory changed after retained snapshot: unexpected object {}", quote(key));
    }
    if (!seen.emplace(key, true).second) {
      return fail("legacy root inventory changed after retained snapshot: duplicate object {}", quote(key));
    }
    auto head = site_.s3().HeadObject(ctx, {.Bucket = bucket, .Key = key, .ExpectedBucketOwner = account});
    if (!head)
      return fail("revalidate legacy root object {} after retained snapshot: {}", quote(key), head.error());
    // A version of an object never changes in S3, so comparing ids is enough and no checksum is
    // needed. Uploading identical bytes again creates a new version and is refused too.
    if (head->VersionId != found->second->versionID) {
      return fail("legacy root object {} changed after retained snapshot", quote(key));
    }
  }
  // With a and b recorded and only a listed, the loop above finds nothing wrong; this one reports
  // b as missing.
  for (const auto& [key, object] : recorded) {
    if (!seen.contains(key)) {
      return fail("legacy root inventory changed after retained snapshot: object {} is missing", quote(key));
    }
  }
  // Catches a repeated key in the snapshot itself: objects a, a and b give two map entries and two
  // seen keys, but a count of three.
  if (seen.size() != objects.size()) return fail("legacy root inventory changed after retained snapshot");
  return {};
}

}  // namespace vorlis::site
