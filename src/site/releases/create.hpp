#pragma once
// Building a release from a file list (`ReleaseBuilder::build`, create.cpp). The
// list is the complete desired content; entries taken over from the active release carry no local
// path. A file whose key, digest, size and HTTP metadata equal the active release's entry is copied
// inside S3 from the active release's prefix (no upload); every other file is uploaded through the
// content object writer. Then the manifest is written and the new release is read back verified
// in exact mode. Content equal to the active release's is that release: nothing is requested. A
// release with the same id that already exists (an earlier run, or an older release with the same
// content) is reused once its manifest proves it describes the same content.
//
// The objects are written by the object writer (object_writes.hpp): one listing of the new prefix
// spares the HeadObject before each upload, and the copies, then the uploads, run on the bounded
// worker pool, each group of writes behind a fresh assertion of the lease; whatever the timing, the
// error reported is that of the first failing file in key order, and uploads are made only for
// files before it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/manifest_store.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

// What `ReleaseBuilder::build` did: the release id and what it had to upload (copies and reused
// objects are not counted).
struct CreatedRelease {
  std::string ID;
  std::int64_t FilesUploaded = 0;
  std::int64_t BytesUploaded = 0;

  friend bool operator==(const CreatedRelease&, const CreatedRelease&) = default;
};

class ReleaseBuilder {
 public:
  ReleaseBuilder(SiteContext& site, ContentObjects& objects, Manifests& manifests)
      : site_(site), objects_(objects), manifests_(manifests) {}
  ReleaseBuilder(const ReleaseBuilder&) = delete;
  ReleaseBuilder& operator=(const ReleaseBuilder&) = delete;

  // Builds the release of `files` (the complete content, sorted by key; entries taken over from
  // `base` have no local path) under the lease: copies what equals `base`'s entry inside S3, uploads
  // the rest, writes the manifest and verifies the release in exact mode. Content equal to `base`
  // returns its id at once; an existing release of the same id is reused when it has the same content.
  Result<CreatedRelease> build(Mutation& mutation, std::span<const sitefiles::File> files,
                               const releaseManifest& base);

 private:
  // The release of that id exists already: it is kept once its manifest proves the same content.
  Status reuseExisting(Mutation& mutation, std::string_view id, std::string_view prefix,
                       std::span<const sitefiles::File> files, const releaseManifest& existing);

  SiteContext& site_;
  ContentObjects& objects_;
  Manifests& manifests_;
};

}  // namespace vorlis::site
