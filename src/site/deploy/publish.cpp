// The deploy's publication of the local files: written under the release prefix (or the bucket
// root), then, for a release, its manifest and the verified read in exact mode.
//
// A deploy of a small change must not move the whole site again, and a deploy of nothing new must
// not inspect what it is about to verify anyway:
// - A release that already exists with this content (the active one, when nothing changed) is
//   verified in exact mode straight away. That read proves every object equal to its manifest
//   entry, and so to the file, which is all that the HeadObjects before the writes would have
//   established: when it passes, nothing is written. When it does not, the files are written as
//   usual and the release verified again.
// - A new release prefix is listed once: the objects it does not show are written without a
//   HeadObject each. A file that the active release holds unchanged is copied from it inside S3
//   instead of uploaded. The active release's manifest is read without verification, so the
//   copies are checked: S3 must report the file's own SHA-256 for each, or the file is uploaded;
//   and should the release still fail its verification, the local files are uploaded over every
//   copy and the release is verified again, so that what the deploy stores is what uploading
//   would have stored.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "site/common/classify.hpp"
#include "site/deploy/deployer.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

constexpr std::string_view kVerifyBeforeActivation = "verify release before activation";

}  // namespace

Status Deployer::publishFiles(Mutation& mutation, std::string_view releaseID, std::string_view prefix,
                              std::span<const sitefiles::File> files, std::string_view activePrefix) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  site_.log("Uploading {} site file(s)...", files.size());
  std::vector<sitefiles::File> copied;
  if (prefix.empty()) return writeSiteFiles(mutation, prefix, files, activePrefix, copied);

  // The manifest as it stands before the writes, which never touch it.
  const Result<releaseManifest> existing = releases_.manifests.read(ctx, site, prefix);
  if (releaseAlreadyHolds(mutation, releaseID, prefix, files, existing)) {
    site_.log("Verifying complete release {}...", releaseID);
    return {};
  }
  VORLIS_TRY(writeSiteFiles(mutation, prefix, files, activePrefix, copied));
  VORLIS_TRY(releases_.manifests.write(mutation, releaseID, prefix, files, &existing));
  site_.log("Verifying complete release {}...", releaseID);
  auto verified = releases_.manifests.readVerified(mutation, releaseID);
  if (!verified && is(verified.error(), ErrCorruptRelease) && !copied.empty()) {
    // The active release no longer held what its manifest says: upload over the copies.
    const PrefixKeys none;
    UploadCounts counts;
    VORLIS_TRY(releases_.objects.write(mutation, prefix, copied, {.existing = &none}, counts));
    verified = releases_.manifests.readVerified(mutation, releaseID);
  }
  if (!verified) return fail(wrap(kVerifyBeforeActivation, verified.error()));
  return {};
}

bool Deployer::releaseAlreadyHolds(Mutation& mutation, std::string_view releaseID, std::string_view prefix,
                                   std::span<const sitefiles::File> files,
                                   const Result<releaseManifest>& existing) {
  if (!existing || !validateManifest(releaseID, prefix, false, *existing)) return false;
  const releaseManifest wanted = newReleaseManifest(releaseID, prefix, files, existing->CreatedAt);
  if (!manifestsDescribeSameContent(normalizeLegacyManifest(*existing, wanted).manifest, wanted))
    return false;
  // The verified read fills a legacy manifest from the objects and stores it; having passed, the
  // objects carry the files' own metadata, so it stores what the manifest write would have stored.
  return releases_.manifests.readVerified(mutation, releaseID).has_value();
}

Status Deployer::writeSiteFiles(Mutation& mutation, std::string_view prefix,
                                std::span<const sitefiles::File> files, std::string_view activePrefix,
                                std::vector<sitefiles::File>& copied) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  ObjectWriteSources sources{.copyUse = CopyUse::kInsteadOfUpload};
  std::optional<PrefixKeys> existing;
  ReleaseFileMap active;
  if (!prefix.empty() && prefix != activePrefix) {
    // A prefix that cannot be listed is inspected object by object.
    if (auto keys = releases_.objects.listKeys(ctx, site, prefix)) {
      existing = std::move(*keys);
      sources.existing = &*existing;
    }
    // Without a usable manifest of the active release, every file is uploaded.
    if (const std::string id = releaseIDFromPrefix(activePrefix); !id.empty()) {
      auto manifest = releases_.manifests.read(ctx, site, activePrefix);
      if (manifest && validateManifest(id, activePrefix, false, *manifest)) {
        active = releaseFilesByKey(*manifest);
        sources.copyFiles = &active;
        sources.copyPrefix = std::string(activePrefix);
      }
    }
  }
  UploadCounts counts;
  return releases_.objects.write(mutation, prefix, files, sources, counts, &copied);
}

}  // namespace vorlis::site
