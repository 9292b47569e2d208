#pragma once
// Whether the site is ready for a content command (upload, sync): the managed distribution that the
// bucket policy names exists and is the site's, the bucket is private, and its policy grants exactly
// that distribution's read. The cheap check runs before the lease is taken; the full one under it.
// Neither repairs anything: what is missing or drifted is refused with the repair to run.

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/bucket.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/distribution.hpp"

namespace vorlis::site {

class ContentTarget {
 public:
  ContentTarget(SiteContext& site, SiteBucket& bucket, Distribution& distribution, BucketPolicy& policy)
      : site_(site), bucket_(bucket), distribution_(distribution), policy_(policy) {}
  ContentTarget(const ContentTarget&) = delete;
  ContentTarget& operator=(const ContentTarget&) = delete;

  // Before the lease: the bucket policy names a managed distribution, grants it exactly, and that
  // distribution exists with the site's tags.
  Status assertExists(const Context& ctx, const SiteTarget& site);
  // Under the lease: the bucket's private controls, the site's distribution (found and proved) and
  // the bucket policy's exact grant for it, read side by side and judged in that order.
  Status assertReady(const Context& ctx, const SiteTarget& site);

 private:
  SiteContext& site_;
  SiteBucket& bucket_;
  Distribution& distribution_;
  BucketPolicy& policy_;
};

}  // namespace vorlis::site
