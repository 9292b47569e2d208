#pragma once
// The site's infrastructure, wired together: the bucket and its ownership proof, the lifecycle
// generation record, the bucket policy, and one object per CloudFront resource (the certificate,
// the origin access control, the routing function, the distribution) with the DNS records they
// need. Every resource is proved to be the site's before it is touched; anything created or
// repaired passes the provisioning gate first; every change runs under the release mutation lease
// the caller holds.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"
#include "dns/records.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/bucket.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/certificate.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/content_target.hpp"
#include "site/infra/distribution.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/dns_requirements.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/origin_access.hpp"
#include "site/infra/routing_function.hpp"
#include "site/infra/routing_function_cleanup.hpp"

namespace vorlis::site {

class Infrastructure {
 public:
  explicit Infrastructure(SiteContext& site)
      : cloudfrontOwnership(site),
        certificate(site, *this),
        originAccess(site),
        routingFunction(site, cloudfrontOwnership),
        supersededFunctions(site, routingFunction),
        distribution(site, *this, cloudfrontOwnership),
        dns(site, *this),
        bucket(site),
        lifecycle(site, distribution),
        policy(site, distribution),
        contentTarget(site, bucket, distribution, policy) {}
  Infrastructure(const Infrastructure&) = delete;
  Infrastructure& operator=(const Infrastructure&) = delete;

  // --- The CloudFront side and the DNS records it needs ------------------------------------------

  CloudFrontOwnership cloudfrontOwnership;
  Certificate certificate;
  OriginAccess originAccess;
  RoutingFunction routingFunction;
  SupersededRoutingFunctions supersededFunctions;
  Distribution distribution;
  DNSRequirements dns;

  // --- The bucket and its records --------------------------------------------------------------

  // The site bucket, its ownership proof and its private controls.
  SiteBucket bucket;
  // The lifecycle generation record.
  LifecycleRecord lifecycle;
  // The bucket policy: the distribution's read grant and its guards.
  BucketPolicy policy;
  // Whether the site is ready for upload and sync.
  ContentTarget contentTarget;
};

}  // namespace vorlis::site
