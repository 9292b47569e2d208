// The content lines of the deployment plan (see inspector.hpp): the files a deploy would upload,
// update or delete, planned by sync's own planning against what the site serves now.

#include <algorithm>
#include <utility>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "site/common/classify.hpp"
#include "site/content/content_updates.hpp"
#include "site/content/sync_plan.hpp"
#include "site/inspect/inspector.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// `files` with every file of `overlay` put in place of the one of the same key; sorted by key.
std::vector<sitefiles::File> overlaid(std::span<const sitefiles::File> files,
                                      std::span<const sitefiles::File> overlay) {
  ReleaseFileMap byKey;
  for (const sitefiles::File& file : files)
    byKey.insert_or_assign(file.Key, file);
  for (const sitefiles::File& file : overlay)
    byKey.insert_or_assign(file.Key, file);
  return sortedReleaseFiles(byKey);
}

std::string_view trimSlashes(std::string_view prefix) {
  while (!prefix.empty() && prefix.front() == '/')
    prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/')
    prefix.remove_suffix(1);
  return prefix;
}

}  // namespace

void sortContentChanges(std::vector<SyncChange>& changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const SyncChange& a, const SyncChange& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Action < b.Action;
  });
}

Result<std::vector<SyncChange>> Inspector::planDeploymentChanges(const Context& ctx, const SiteTarget& site,
                                                                 bool bucketExists) {
  VORLIS_ASSIGN(const std::vector<sitefiles::File> files,
                sitefiles::Collect(cfg_.SourceDir, "", cfg_.AssetCacheControl, cfg_.HTMLCacheControl,
                                   cfg_.ExcludePatterns));
  // A deploy publishes a release holding exactly the local files: files only the comparison target
  // has are deletions.
  constexpr bool kDeleteRemote = true;
  std::vector<SyncChange> changes;
  if (!bucketExists) {
    changes = planAtomicSync(files, kDeleteRemote, releaseManifest{}).changes;
  } else {
    VORLIS_ASSIGN(const std::string prefix, releases_.activation.activePrefix(ctx, site));
    if (!cfg_.AtomicDeploy && prefix.empty()) {
      // The root layout stays: local files overwrite objects in place and nothing is deleted.
      VORLIS_ASSIGN(LegacySyncPlan plan, content_.planLegacySyncUploads(ctx, site, "", files));
      changes = std::move(plan.changes);
    } else if (!cfg_.AtomicDeploy) {
      // From a release to the root layout: the root's objects, overwritten by the local files.
      VORLIS_ASSIGN(const std::vector<sitefiles::File> served, readVisibleSiteFiles(ctx, site, prefix));
      VORLIS_ASSIGN(const std::vector<sitefiles::File> root, readVisibleSiteFiles(ctx, site, ""));
      changes =
          planAtomicSync(overlaid(root, files), kDeleteRemote, newReleaseManifest("", "", served, Time()))
              .changes;
    } else if (!prefix.empty()) {
      VORLIS_ASSIGN(const releaseManifest served,
                    releases_.manifests.readVerifiedReadOnly(ctx, site, releaseIDFromPrefix(prefix)));
      changes = planAtomicSync(files, kDeleteRemote, served).changes;
    } else {
      // Nothing is served yet: the release of the local files may already be stored.
      const std::string id = releaseID(files);
      auto stored = releases_.manifests.readVerifiedReadOnly(ctx, site, id);
      if (!stored && aws::httpStatus(stored.error()) != 404) {
        return fail("inspect retained target release {}: {}", id, stored.error());
      }
      changes = planAtomicSync(files, kDeleteRemote, stored ? *stored : releaseManifest{}).changes;
    }
  }
  sortContentChanges(changes);
  return changes;
}

Result<std::vector<sitefiles::File>> Inspector::readVisibleSiteFiles(const Context& ctx,
                                                                     const SiteTarget& site,
                                                                     std::string_view prefix) {
  if (const std::string id = releaseIDFromPrefix(prefix); !id.empty()) {
    VORLIS_ASSIGN(const releaseManifest manifest, releases_.manifests.readVerifiedReadOnly(ctx, site, id));
    return manifestSiteFiles(manifest);
  }

  std::string listed(trimSlashes(prefix));
  if (!listed.empty()) listed += "/";
  aws::s3::ListObjectsV2Pages pages(
      site_.s3(),
      {.Bucket = site.bucket().str(), .Prefix = listed, .ExpectedBucketOwner = site.account().str()});
  std::vector<sitefiles::File> files;
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail(wrap("list visible site objects", page.error()));
    for (const aws::s3::Object& object : page->Contents) {
      const std::string relative = object.Key.substr(std::min(listed.size(), object.Key.size()));
      if (relative.empty()) continue;
      if (listed.empty() && naming::IsInternalKey(relative)) continue;
      auto described = releases_.objects.readLegacyFile(ctx, site, object.Key, relative);
      if (!described) return fail("inspect visible site object {}: {}", quote(relative), described.error());
      files.push_back(std::move(*described));
    }
  }
  std::sort(files.begin(), files.end(),
            [](const sitefiles::File& a, const sitefiles::File& b) { return a.Key < b.Key; });
  return files;
}

}  // namespace vorlis::site
