#pragma once
// The content side of the deployment plan: which site files a deploy would upload, update or
// delete. The answer must be the one sync computes for the same files, so that `plan` and the
// content commands never disagree about what differs; the plan therefore asks the content
// feature's sync planning through this small interface instead of comparing files itself:
//
//   atomicChanges        the changes of an atomic sync with deletion against a release's manifest
//                        (the sync plan of the atomic layout);
//   legacyUploadChanges  the uploads and updates of a root-layout sync below a prefix, each local
//                        file compared with the object stored at its key.
//
// `contentPlanningOf` gives the product's implementation.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class ReleaseStore;

// One file a deploy would change: "upload" (not there yet), "update" (there with other content or
// HTTP metadata) or "delete" (there, but not wanted); the local size, or the remote one for "delete".
struct ContentChange {
  std::string Action{};
  std::string Key{};
  std::int64_t Size = 0;

  friend bool operator==(const ContentChange&, const ContentChange&) = default;
};

class ContentPlanning {
 public:
  virtual ~ContentPlanning() = default;
  // The changes that make a release of `manifest` hold exactly `files`: the new and changed files
  // in the order of `files`, then the manifest's files that `files` lacks, in manifest order.
  virtual std::vector<ContentChange> atomicChanges(std::span<const sitefiles::File> files,
                                                   const releaseManifest& manifest) const = 0;
  // The uploads and updates that bring the objects below `prefix` to `files`, in the order of
  // `files`. A read failure other than status 404 abandons the plan.
  virtual Result<std::vector<ContentChange>> legacyUploadChanges(const Context& ctx, std::string_view bucket,
                                                                 std::string_view prefix,
                                                                 std::span<const sitefiles::File> files) = 0;
};

// The product's content planning over the release store.
std::unique_ptr<ContentPlanning> contentPlanningOf(ReleaseStore& releases);

}  // namespace vorlis::site
