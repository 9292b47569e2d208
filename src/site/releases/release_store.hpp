#pragma once
// The releases in the site bucket, wired together: the content objects (content_writer.hpp), the
// manifests and the verified read (manifest_store.hpp), building a release (create.hpp) and
// activating one by switching the distribution's origin path (activate.hpp). Every write runs under
// the release mutation lease the caller holds (site/releases/lease.hpp).
//
//   VORLIS_ASSIGN(releaseManifest active, features.releases.manifests.readVerified(mutation, id));
//   VORLIS_ASSIGN(CreatedRelease created, features.releases.builder.build(mutation, files, active));

#include "site/common/context.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/create.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/manifest_store.hpp"
#include "site/releases/object_writes.hpp"

namespace vorlis::site {

class Infrastructure;

class ReleaseStore {
 public:
  ReleaseStore(SiteContext& site, Infrastructure& infra)
      : objects(site),
        manifests(site),
        builder(site, objects, manifests),
        activation(site, infra, manifests) {}
  ReleaseStore(const ReleaseStore&) = delete;
  ReleaseStore& operator=(const ReleaseStore&) = delete;

  ContentObjects objects;
  Manifests manifests;
  ReleaseBuilder builder;
  Activation activation;
};

}  // namespace vorlis::site
