#pragma once
// The records the site needs at its DNS host, TTL "300": the certificate's validation records for
// the configured names (those ACM has published), then, once the distribution exists, one record per
// site host name pointing at it. Nothing is written anywhere.

#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "dns/records.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Infrastructure;
class SiteContext;

class DNSRequirements {
 public:
  DNSRequirements(SiteContext& site, Infrastructure& infra) : site_(site), infra_(infra) {}
  DNSRequirements(const DNSRequirements&) = delete;
  DNSRequirements& operator=(const DNSRequirements&) = delete;

  // The records, validation records first. Reads only.
  Result<std::vector<DNSRecord>> records(const Context& ctx);

 private:
  // The certificate ARN of the site's distribution, after proving bucket, distribution and origin
  // access control the site's.
  Result<std::string> certificateFromDistribution(const Context& ctx, const SiteTarget& site,
                                                  const aws::cloudfront::DistributionSummary& summary);
  Result<std::vector<DNSRecord>> certificateValidation(const Context& ctx, std::string_view certificateARN);

  SiteContext& site_;
  Infrastructure& infra_;
};

}  // namespace vorlis::site
