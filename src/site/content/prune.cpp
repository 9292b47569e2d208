// Pruning: deleting the releases beyond the retention count, under the lease. Nothing is deleted
// while any candidate is younger than the safety window or while the active release moved, and a
// candidate that became active meanwhile is never deleted. Every version and delete marker of a
// pruned release goes, one fenced request at a time.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "aws/s3/client.hpp"
#include "site/content/content_updates.hpp"
#include "site/content/release_retention.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// Deletes stored releases that retention no longer covers. PruneReleases proves who owns the
// bucket, takes the lease and hands the proven ownership ID to pruneLocked, which lists the
// releases, picks candidates and checks them before deleteReleasePrefix empties them one by one.
// The order matters: listing happens under the lease, and the active prefix is read again before
// each release is removed. The caller's pruned vector grows as releases finish, so after an error
// it still names those already removed.
std::string_view lastElement(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Ownership is proved before the lease is requested, so a bucket that fails the proof never
// reaches the lease step. The held object stays in scope until pruneLocked returns, because the
// mutation passed on is obtained from it by reference.
Status ContentUpdates::PruneReleases(const Context& ctx, std::vector<std::string>& pruned) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  auto proven = ProveSiteOwnership(ctx, site_.s3(), site, cfg_.Domain);
  if (!proven) return fail(wrap("validate S3 bucket ownership before pruning releases", proven.error()));
  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, site));
  return pruneLocked(held.mutation(), proven->ownershipID(), pruned);
}

Status ContentUpdates::pruneLocked(Mutation& mutation, const OwnershipID& ownershipID,
                                   std::vector<std::string>& pruned) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  VORLIS_ASSIGN(const std::vector<Release> listed, listReleases(ctx, site));
  const bool hasActive = std::any_of(listed.begin(), listed.end(), [](const Release& r) { return r.Active; });
  // The active release uses one of the retained places, and releasesToDelete skips it without
  // counting it. With RetainReleases at 5 and an active release, keep is 4, so 4 complete inactive
  // releases remain beside it; with no active release, keep stays 5.
  const std::int64_t keep = cfg_.RetainReleases - (hasActive ? 1 : 0);
  const std::vector<Release> candidates = releasesToDelete(listed, keep);
  if (candidates.empty()) return {};

  VORLIS_TRY(infra_.bucket.revalidate(ctx, site, ownershipID, "release pruning"));
  VORLIS_ASSIGN(const std::optional<aws::cloudfront::DistributionSummary> distribution,
                infra_.distribution.find(ctx, site));
  if (!distribution) return fail("CloudFront distribution does not exist");
  if (auto waited = infra_.distribution.waitUntilSettled(ctx, distribution->Id); !waited) {
    return fail(wrap("wait before pruning releases", waited.error()));
  }
  // Read after the wait, so the comparison below uses the state the distribution settled in and
  // not the one seen while listing.
  VORLIS_ASSIGN(const std::string active, releases_.activation.activePrefix(ctx, site));
  for (const Release& release : listed) {
    if (release.Active && release.Prefix != active) {
      return fail("active release changed while preparing to prune; retry the command");
    }
  }
  // One young candidate refuses the whole prune, before the first deletion. A candidate created 40
  // minutes ago blocks it; one created exactly an hour ago does not.
  if (const std::vector<std::string> young = releasesInsideSafetyWindow(candidates, site_.clock().now());
      !young.empty()) {
    return fail("refusing to prune {} until each release is at least {} old", fmt::join(young, ", "),
                compactDuration(kReleaseSafetyWindow));
  }

  for (const Release& candidate : candidates) {
    VORLIS_TRY(mutation.assertOwned());
    VORLIS_TRY(infra_.bucket.revalidate(ctx, site, ownershipID, "release deletion"));
    // Read anew for each candidate, since deleting the previous ones takes time in which another
    // release could have become active.
    VORLIS_ASSIGN(const std::string current, releases_.activation.activePrefix(ctx, site));
    if (current == candidate.Prefix) {
      return fail("refusing to prune release {} because it became active; retry the command", candidate.ID);
    }
    VORLIS_TRY(deleteReleasePrefix(mutation, candidate.Prefix));
    // Recorded only once the whole prefix is gone. If deletion stops halfway, the ID is left out
    // although some versions may already be deleted.
    pruned.push_back(candidate.ID);
  }
  return {};
}

Status ContentUpdates::deleteReleasePrefix(Mutation& mutation, std::string_view prefix) {
  const Context& ctx = mutation.context();
  const std::string& bucket = mutation.site().bucket().str();
  const std::string& owner = mutation.site().account().str();
  // The added slash limits the listing to this release: without it, a prefix ending in "r1" would
  // also match the keys of "r10".
  aws::s3::ListObjectVersionsPages pages(
      site_.s3(), {.Bucket = bucket, .Prefix = std::string(prefix) + "/", .ExpectedBucketOwner = owner});
  // Naming the version makes S3 remove it for good. A delete without a version ID would only add
  // another marker and leave the stored data in place.
  auto remove = [&](const std::string& key, const std::string& versionID) {
    return site_.s3().DeleteObject(
        ctx, {.Bucket = bucket, .Key = key, .VersionId = versionID, .ExpectedBucketOwner = owner});
  };
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list versions for release {}: {}", lastElement(prefix), page.error());
    for (const aws::s3::ObjectVersion& version : page->Versions) {
      VORLIS_TRY(mutation.assertOwned());
      if (auto removed = remove(version.Key, version.VersionId); !removed) {
        return fail(wrap("delete release object version", removed.error()));
      }
    }
    for (const aws::s3::DeleteMarkerEntry& marker : page->DeleteMarkers) {
      VORLIS_TRY(mutation.assertOwned());
      if (auto removed = remove(marker.Key, marker.VersionId); !removed) {
        return fail(wrap("delete release marker version", removed.error()));
      }
    }
  }
  return {};
}

}  // namespace vorlis::site
