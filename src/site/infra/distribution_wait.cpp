// Waiting until CloudFront has settled before a new invalidation: the distribution deployed, then
// every invalidation that was still in progress completed.

#include <string>
#include <vector>

#include "aws/cloudfront/waiters.hpp"
#include "site/common/context.hpp"
#include "site/infra/distribution.hpp"

namespace vorlis::site {

// The list is fetched only after the deployment wait succeeds. Invalidations created after that
// listing are not waited for. The waits run one after another, so the total time is their sum at
// worst, and the first failure or timeout ends the method with the remaining ids unchecked. With
// nothing in progress it returns success right after the listing.
Status Distribution::waitUntilSettled(const Context& ctx, std::string_view distributionID) {
  if (auto deployed =
          aws::waiters::waitForDistributionDeployed(ctx, site_.clock(), site_.cloudfront(), distributionID);
      !deployed) {
    return fail("wait for CloudFront deployment: {}", deployed.error());
  }
  auto listed = site_.cloudfront().ListAllInvalidations(ctx, distributionID);
  if (!listed) return fail("list CloudFront invalidations: {}", listed.error());
  std::vector<std::string> inProgress;
  for (const aws::cloudfront::InvalidationSummary& summary : *listed) {
    // Only the ids are kept, since each wait below asks for one invalidation by id.
    if (summary.Status == "InProgress") inProgress.push_back(summary.Id);
  }
  for (const std::string& id : inProgress) {
    if (auto completed = aws::waiters::waitForInvalidationCompleted(ctx, site_.clock(), site_.cloudfront(),
                                                                    distributionID, id);
        !completed) {
      return fail("wait for CloudFront invalidation {}: {}", id, completed.error());
    }
  }
  return {};
}

}  // namespace vorlis::site
