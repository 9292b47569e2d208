#pragma once
// The destroy preflight (preflight.cpp): finds the exact targets and proves each one the site's,
// reading only. Its record feeds both the destroy plan and the destroy itself; the execution uses the
// same reads to re-prove a target right before it changes it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/site_target.hpp"
#include "site/destroy/destroy_plan.hpp"

namespace vorlis::site {

class BucketTeardown;
class Infrastructure;

class DestroyPreflight {
 public:
  DestroyPreflight(SiteContext& site, Infrastructure& infra, BucketTeardown& teardown)
      : site_(site), cfg_(site.config()), infra_(infra), teardown_(teardown) {}
  DestroyPreflight(const DestroyPreflight&) = delete;
  DestroyPreflight& operator=(const DestroyPreflight&) = delete;

  // Finds and proves every target; reads only.
  Result<destroyPreflight> read(const Context& ctx, const SiteTarget& site, bool retainBucket);
  // The distribution's configuration and ETag read afresh and proved the site's; `label` names the
  // moment in a failure ("immediately before disable").
  Result<aws::cloudfront::GetDistributionConfigOutput> refreshDistributionConfig(
      const Context& ctx, const SiteTarget& site,
      const std::optional<aws::cloudfront::DistributionSummary>& summary, std::string_view label);
  // The certificate as ACM describes it; nullopt when it no longer exists.
  Result<std::optional<aws::acm::CertificateDetail>> describeCertificate(const Context& ctx,
                                                                         std::string_view arn);

 private:
  // The function ARNs that any distribution other than `distributionID` associates.
  Result<std::set<std::string>> functionAssociationsExcluding(const Context& ctx,
                                                              std::string_view distributionID);
  // The site's certificates (any status, tagged for the site) and where else each is in use, into
  // the preflight record.
  Status listOwnedCertificates(const Context& ctx, std::string_view distributionARN,
                               destroyPreflight& preflight);
  // The distribution id of the bucket policy's managed read grant; empty without one.
  Result<std::string> bucketPolicyDistributionID(const Context& ctx, const SiteTarget& site);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  BucketTeardown& teardown_;
};

}  // namespace vorlis::site
