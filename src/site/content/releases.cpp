// The release listing: every release directory under the releases root, read in checksum mode. A
// damaged release is listed as incomplete with the reason; an access or network failure fails the
// listing. Reads only, without the lease.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "aws/s3/client.hpp"
#include "naming/site_names.hpp"
#include "site/content/content_updates.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// The last "/"-separated element of a key or prefix.
std::string_view lastElement(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Active is left to the caller, as it depends on the distribution and not on the manifest:
// listReleases compares prefixes, and Rollback sets it after activation.
Release releaseFromManifest(const releaseManifest& manifest) {
  Release release;
  release.ID = manifest.ID;
  release.Prefix = manifest.Prefix;
  release.CreatedAt = manifest.CreatedAt;
  release.FileCount = manifest.FileCount;
  release.Bytes = manifest.Bytes;
  return release;
}

Result<std::vector<Release>> ContentUpdates::Releases(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  return listReleases(ctx, site);
}

// Builds one entry per release directory and returns them newest first. The active prefix is read
// once, before the listing, so the entries are compared with the same value. PruneReleases reaches
// this through pruneLocked, under its lease.
Result<std::vector<Release>> ContentUpdates::listReleases(const Context& ctx, const SiteTarget& site) {
  const std::string& bucket = site.bucket().str();
  VORLIS_ASSIGN(const std::string active, releases_.activation.activePrefix(ctx, site));

  std::vector<Release> listed;
  // The delimiter makes S3 group the keys below each directory into one common prefix, so a
  // release appears once however many objects it holds.
  aws::s3::ListObjectsV2Pages pages(site_.s3(), {.Bucket = bucket,
                                                 .Prefix = site.ns().ReleasesRoot() + "/",
                                                 .Delimiter = "/",
                                                 .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list releases: {}", page.error());
    for (const aws::s3::CommonPrefix& common : page->CommonPrefixes) {
      std::string_view prefix = common.Prefix;
      // S3 ends a common prefix with the delimiter. Left in place, it would make the last element
      // empty and the comparison with the active prefix fail: "root/r1/" becomes "root/r1", with
      // ID "r1".
      if (prefix.ends_with('/')) prefix.remove_suffix(1);
      const std::string id(lastElement(prefix));
      auto manifest = releases_.manifests.readVerifiedReadOnly(ctx, site, id);
      if (manifest) {
        Release release = releaseFromManifest(*manifest);
        release.Active = release.Prefix == active;
        listed.push_back(std::move(release));
        continue;
      }
      // Only corruption may turn into an incomplete entry. Pruning selects every inactive
      // incomplete release, so a passing network error listed that way could get an intact release
      // deleted.
      if (!is(manifest.error(), ErrCorruptRelease)) return fail("read release {}: {}", id, manifest.error());
      VORLIS_ASSIGN(
          Release incomplete,
          inspectIncompleteRelease(ctx, site, id, prefix, manifest.error().message(), prefix == active));
      listed.push_back(std::move(incomplete));
    }
  }
  // releasesToDelete depends on this order, since it keeps the first complete releases it meets.
  // Releases with equal times stay in listing order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Release& a, const Release& b) { return a.CreatedAt > b.CreatedAt; });
  return listed;
}

// Rebuilds the figures from the stored objects, because the manifest that would normally supply
// them could not be verified. The reason for that is passed in as the problem text.
Result<Release> ContentUpdates::inspectIncompleteRelease(const Context& ctx, const SiteTarget& site,
                                                         std::string_view id, std::string_view prefix,
                                                         std::string_view problem, bool active) {
  Release release;
  release.ID = std::string(id);
  release.Prefix = std::string(prefix);
  release.Active = active;
  release.Incomplete = true;
  release.Problem = std::string(problem);
  aws::s3::ListObjectsV2Pages pages(site_.s3(), {.Bucket = site.bucket().str(),
                                                 .Prefix = std::string(prefix) + "/",
                                                 .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("inspect incomplete release {}: {}", id, page.error());
    for (const aws::s3::Object& object : page->Contents) {
      // The newest object dates the release, so one still being written counts as young. With
      // objects from 10:00 and 10:20 it is dated 10:20, and pruning refuses it until 11:20. The
      // manifest's time counts too, as it is skipped only after this line.
      if (object.LastModified) release.CreatedAt = std::max(release.CreatedAt, *object.LastModified);
      if (lastElement(object.Key) == kManifestName) continue;
      ++release.FileCount;
      release.Bytes += object.Size;
    }
  }
  return release;
}

}  // namespace vorlis::site
