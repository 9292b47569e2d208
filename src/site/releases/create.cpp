// Building a release from the active one and the changed files (see create.hpp).

#include "site/releases/create.hpp"

#include <optional>
#include <span>
#include <utility>

#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/object_writes.hpp"

namespace vorlis::site {

Result<CreatedRelease> ReleaseBuilder::build(Mutation& mutation, std::span<const sitefiles::File> files,
                                             const releaseManifest& base) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  const std::string id = releaseID(files);
  const std::string prefix = site.ns().ReleasePrefix(id);
  // The same content is the active release itself.
  if (id == base.ID) return CreatedRelease{.ID = id};

  auto existing = manifests_.read(ctx, site, prefix);
  if (existing) {
    VORLIS_TRY(reuseExisting(mutation, id, prefix, files, *existing));
    return CreatedRelease{.ID = id};
  }
  if (aws::httpStatus(existing.error()) != 404)
    return fail("inspect target release {}: {}", id, existing.error());

  // A new release: unchanged objects are copied from the base release, changed ones uploaded. The
  // files after one that changed without a local source are never written: handled in order, the
  // run would have stopped there.
  const ReleaseEntries baseEntries(base);
  std::size_t sourced = 0;
  bool uploads = false;
  for (; sourced < files.size(); ++sourced) {
    const sitefiles::File& file = files[sourced];
    const releaseFile* found = baseEntries.find(file.Key);
    if (found != nullptr && sameReleaseFile(*found, file)) continue;
    if (file.Path.empty()) break;
    uploads = true;
  }
  // The new prefix normally holds nothing yet: one listing spares the HeadObject before each upload.
  // A prefix that cannot be listed is inspected object by object.
  std::optional<PrefixKeys> listed;
  if (uploads) {
    if (auto keys = objects_.listKeys(ctx, site, prefix)) listed = std::move(*keys);
  }
  UploadCounts counts;
  VORLIS_TRY(objects_.write(mutation, prefix, files.first(sourced),
                            {.existing = listed ? &*listed : nullptr,
                             .copyEntries = &baseEntries,
                             .copyPrefix = base.Prefix,
                             .copyUse = CopyUse::kUnchangedFromBase},
                            counts));
  if (sourced < files.size()) {
    return fail("release object {} changed without a local source", quote(files[sourced].Key));
  }

  VORLIS_TRY(manifests_.put(mutation, newReleaseManifest(id, prefix, files, site_.clock().now())));
  if (auto verified = manifests_.readVerified(mutation, id); !verified) {
    return fail("verify newly created release: {}", verified.error());
  }
  return CreatedRelease{.ID = id, .FilesUploaded = counts.uploaded, .BytesUploaded = counts.bytes};
}

Status ReleaseBuilder::reuseExisting(Mutation& mutation, std::string_view id, std::string_view prefix,
                                     std::span<const sitefiles::File> files,
                                     const releaseManifest& existing) {
  if (auto valid = validateManifest(id, prefix, false, existing); !valid) {
    return fail("existing target release {} is corrupt: {}", id, valid.error());
  }
  const releaseManifest expected = newReleaseManifest(id, prefix, files, existing.CreatedAt);
  NormalizedManifest normalized = normalizeLegacyManifest(existing, expected);
  if (!manifestsDescribeSameContent(normalized.manifest, expected)) {
    return fail("existing target release {} has different content", id);
  }
  if (normalized.changed) {
    if (auto put = manifests_.put(mutation, normalized.manifest); !put) {
      return fail("migrate target release {}: {}", id, put.error());
    }
  }
  VORLIS_TRY(manifests_.readVerified(mutation, id));
  return {};
}

}  // namespace vorlis::site
