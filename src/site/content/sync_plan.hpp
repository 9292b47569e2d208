#pragma once
// The plan of a sync in the atomic layout, made from the local files and the active release's
// manifest alone: which local files are new or changed, which of the release's files are gone
// locally, and the content of the release that results. Pure.

#include <cstdint>
#include <span>
#include <vector>

#include "site/api/content_results.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

struct AtomicSyncPlan {
  // The content of the release to build, sorted by key: the manifest's entries (without a local
  // path) with the new and changed local files put in their place, less the deletions.
  std::vector<sitefiles::File> desired;
  // The "upload" and "update" changes in the order of the local files, then the "delete" changes
  // in the manifest's (ascending key) order.
  std::vector<SyncChange> changes;
  std::int64_t unchanged = 0;
  std::int64_t deleted = 0;
};

// Without `deleteRemote`, files that only the release has stay in the desired content.
AtomicSyncPlan planAtomicSync(std::span<const sitefiles::File> files, bool deleteRemote,
                              const releaseManifest& manifest);

}  // namespace vorlis::site
