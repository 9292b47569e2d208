#pragma once
// What the preparation of HTTPS verification proved before the public checks, handed to them and to
// the revalidation after them: a result never mixes two states of the site.

#include <optional>
#include <string>

#include "aws/cloudfront/client.hpp"
#include "site/infra/lifecycle.hpp"

namespace vorlis::site {

struct httpsVerificationSnapshot {
  aws::cloudfront::DistributionSummary distribution;
  aws::cloudfront::DistributionConfig config;
  std::string distributionID;
  std::string distributionARN;
  std::string configETag;
  std::string activePrefix;
  // Retained verification only: the lifecycle record read before the checks, with its fence.
  std::optional<lifecycleGenerationState> lifecycle;
};

}  // namespace vorlis::site
