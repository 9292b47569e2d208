#pragma once
// The site's origin access control: CloudFront signs its requests to the private bucket with it,
// and the distribution's origin names it. It carries no tags; it is recognised by its managed name
// and its description (the management comment), and it is used only with the exact signing
// configuration below. One with the site's name but another description or signing configuration
// is never reused, changed or deleted: the operator has to remove or fix it.
//
// `OriginAccess` finds it, observes it for `plan` and creates it for a deploy, both deciding with
// the same `diff`.

#include <optional>
#include <string>
#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

// The configuration the site's origin access control is created with: the bucket's managed name,
// the management comment of `domain`, origin type "s3", signing "always" with "sigv4".
aws::cloudfront::OriginAccessControlConfig siteOriginAccessControlConfig(const BucketName& bucket,
                                                                         std::string_view domain);

class SiteContext;

// The site's origin access control as it is live: its id (empty: there is none). `unserved` when the
// distribution it was observed for names no control, or one that is gone.
struct OriginAccessObservation {
  std::string ID;
  bool unserved = false;
};

// What a deploy does about the control: reuse the one observed, or create one (provisioning only);
// `repairsDistribution` when the distribution has to be pointed at it.
struct OriginAccessChange {
  std::string ID;
  bool create = false;
  bool repairsDistribution = false;

  // The plan's line: the reuse of the control for `bucket`, or its create.
  PlanAction planLine(std::string_view bucket) const;
};

class OriginAccess {
 public:
  explicit OriginAccess(SiteContext& site);
  OriginAccess(const OriginAccess&) = delete;
  OriginAccess& operator=(const OriginAccess&) = delete;

  // The site's origin access control under its managed or legacy name, or nullopt.
  Result<std::optional<aws::cloudfront::OriginAccessControl>> find(const Context& ctx,
                                                                   const SiteTarget& site);
  // The id of the control with the current managed name, validated; nullopt when there is none.
  Result<std::optional<std::string>> findCurrent(const Context& ctx, const SiteTarget& site);
  // Read-only. Without `served`: the control `find` answers. With the configuration of the site's
  // distribution: the control its managed origin names, validated; when it names none or that one is
  // gone, the one `find` answers, marked `unserved`.
  Result<OriginAccessObservation> observe(const Context& ctx, const SiteTarget& site,
                                          const aws::cloudfront::DistributionConfig* served = nullptr);
  static OriginAccessChange diff(const OriginAccessObservation& observation);
  // The id of the site's origin access control, created (with provisioning rights, under the lease)
  // when none exists.
  Result<std::string> ensure(Mutation& mutation);
  // The search `ensure` starts from, made beforehand under the same lease (beside other reads), and
  // `ensure` on its answer (`ensureFrom`).
  Result<OriginAccessObservation> searchForEnsure(const Context& ctx, const SiteTarget& site);
  Result<std::string> ensureFrom(Mutation& mutation, const Result<OriginAccessObservation>& searched);

 private:
  Result<OriginAccessObservation> search(const Context& ctx, const SiteTarget& site,
                                         const OriginAccessControlSearchWords& words);

  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
