#pragma once
// The release a destroy keeps when it keeps the bucket: the release the distribution served, made
// immutable and verified, and recorded as the active release in the lifecycle record, so that a later
// deploy restores exactly the same site. A site served from the bucket root has its root objects
// copied, version by version, into a release of their own first.

#include <string>
#include <vector>

#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// One root object as the snapshot copied it: its key, HTTP metadata, SHA-256 and size (no local
// path), and the exact S3 version that was copied.
struct legacyReleaseSnapshotObject {
  sitefiles::File file{};
  std::string versionID{};
};

struct retainedActiveReleaseTarget {
  std::string distributionPrefix{};  // the origin path the distribution served; empty for the bucket root
  std::string releaseID{};
  std::string releasePrefix{};
  std::vector<legacyReleaseSnapshotObject> legacyRootObjects{};  // root layout only
};

}  // namespace vorlis::site
