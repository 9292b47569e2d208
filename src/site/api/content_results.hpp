#pragma once
// What the content commands report: for upload and sync the objects written and found up to date,
// the activation or invalidation made, and for sync the changes it planned or applied; for a
// rollback the release activated.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "site/api/release.hpp"

namespace vorlis::site {

// One difference between the local site and the published one, as sync lists it.
struct SyncChange {
  // "upload" (the key does not exist remotely), "update" (it exists with other content or HTTP
  // metadata) or "delete" (it exists remotely only).
  std::string Action;
  // The site key, relative to the bucket root or to the release prefix.
  std::string Key;
  // The local size for "upload" and "update"; the remote object's size for "delete".
  std::int64_t Size = 0;

  friend bool operator==(const SyncChange&, const SyncChange&) = default;
};

inline constexpr std::string_view kSyncUpload = "upload";
inline constexpr std::string_view kSyncUpdate = "update";
inline constexpr std::string_view kSyncDelete = "delete";

struct UploadResult {
  std::string Bucket;
  std::int64_t Uploaded = 0;   // objects written
  std::int64_t Unchanged = 0;  // local files found already up to date
  std::int64_t Bytes = 0;      // sum of the sizes of the objects written
  std::string DistributionID;  // the distribution activated or invalidated
  std::string InvalidationID;  // empty when none was made
  std::vector<std::string> InvalidationPaths;
  std::int64_t Deleted = 0;  // sync: objects deleted, or to be deleted in a dry run
  bool DryRun = false;       // sync: nothing was written
  std::vector<SyncChange> Changes;
  std::string ReleaseID;  // atomic layout: the release active afterwards
  std::string ReleasePrefix;

  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

// What a rollback did: the invalidation it started and the release now active.
struct RollbackResult {
  std::string InvalidationID;
  site::Release Release;
};

}  // namespace vorlis::site
