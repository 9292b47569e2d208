#pragma once
// The site manager's parts, wired together: the shared context and one object per feature, each
// taking the context and the features it builds on. `Manager` is the facade over them; tests build
// the same parts to reach the steps of one feature.
//
//   auto site = SiteContext::NewProvisioning(ctx, progress, cfg);
//   SiteFeatures features(std::move(*site));
//   VORLIS_ASSIGN(SiteTarget target, features.site.resolveTarget(ctx));
//   VORLIS_ASSIGN(ProvenSite proven, features.infra.bucket.ensure(ctx, target));

#include <memory>

#include "site/common/context.hpp"
#include "site/content/content_updates.hpp"
#include "site/deploy/deployer.hpp"
#include "site/destroy/destroyer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/inspect/inspector.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"
#include "site/verify/verifier.hpp"

namespace vorlis::site {

class SiteFeatures {
 public:
  explicit SiteFeatures(std::unique_ptr<SiteContext> context);
  SiteFeatures(const SiteFeatures&) = delete;
  SiteFeatures& operator=(const SiteFeatures&) = delete;

 private:
  std::unique_ptr<SiteContext> context_;

 public:
  SiteContext& site;
  Infrastructure infra;
  Leases leases;
  ReleaseStore releases;
  Verifier verifier;
  Deployer deployer;
  ContentUpdates content;
  Inspector inspector;
  Destroyer destroyer;
};

}  // namespace vorlis::site
