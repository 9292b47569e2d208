#pragma once
// The release a destroy keeps when it keeps the bucket: the release the distribution served, made
// immutable and verified, and recorded as the active release in the lifecycle record, so that a later
// deploy restores exactly the same site. A site served from the bucket root has its root objects
// copied, version by version, into a release of their own first.

#include <span>
#include <string>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/destroy/destroy_plan.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class DestroyPreflight;
class Infrastructure;
class ReleaseStore;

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

// The release a kept bucket preserved and the mutation that preserved it: the distribution's disable
// and its deletion reverify it first.
struct RetainedReleaseGuard {
  const retainedActiveReleaseTarget& target;
  Mutation& mutation;
};

// Keeping the bucket (retained_release.cpp, root_snapshot.cpp).
class RetainedRelease {
 public:
  RetainedRelease(SiteContext& site, Infrastructure& infra, ReleaseStore& releases,
                  DestroyPreflight& preflight)
      : site_(site), cfg_(site.config()), infra_(infra), releases_(releases), preflight_(preflight) {}
  RetainedRelease(const RetainedRelease&) = delete;
  RetainedRelease& operator=(const RetainedRelease&) = delete;

  // Preserves the release the distribution serves and records it as active in the lifecycle record.
  Result<retainedActiveReleaseTarget> preserve(Mutation& mutation, const destroyPreflight& preflight);
  // The distribution configuration, the record, the release and (root layout) the root inventory are
  // still exactly the preserved target.
  Status assertPreserved(const aws::cloudfront::DistributionConfig& config,
                         const RetainedReleaseGuard& retained);
  // Removes the deleted distribution's read grant from the bucket policy, leaving Deny statements only.
  Status removeDistributionRead(Mutation& mutation, const destroyPreflight& preflight);

 private:
  // Copies the root objects, each exactly at the version inspected, into a release of their own (or
  // reuses one that describes the same content) and verifies it.
  Result<retainedActiveReleaseTarget> snapshotRoot(Mutation& mutation);
  // The root inventory is still exactly the snapshot's.
  Status assertRootSnapshotCurrent(const Context& ctx, const SiteTarget& site,
                                   std::span<const legacyReleaseSnapshotObject> objects);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  ReleaseStore& releases_;
  DestroyPreflight& preflight_;
};

}  // namespace vorlis::site
