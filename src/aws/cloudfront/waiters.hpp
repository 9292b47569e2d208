#pragma once
// Waiting for CloudFront to settle, on the waiter building blocks (aws/waiters.hpp): a distribution
// reaching "Deployed" after a create or update, and an invalidation reaching "Completed". The
// first poll runs at once; later polls follow the schedule (at least 60 s apart for distributions
// and 20 s for invalidations, as AWS's own waiters, growing from there) up to the bound, 20 minutes
// each by default. A failed poll ends the wait with its error; the bound ends it with
// waiters::ErrWaitTimedOut, whose text names the last status seen.

#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "aws/waiters.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::waiters {

// 60 s, growing twofold up to 5 minutes between polls; 20 minutes in all.
Schedule distributionDeployedSchedule();
// 20 s, growing twofold up to 2 minutes between polls; 20 minutes in all.
Schedule invalidationCompletedSchedule();

// Polls GetDistribution until its Status is "Deployed"; returns that last answer.
Result<cloudfront::Distribution> waitForDistributionDeployed(
    const Context& ctx, const Clock& clock, cloudfront::Client& client, std::string_view distributionId,
    const Schedule& schedule = distributionDeployedSchedule());

// Polls GetInvalidation until its Status is "Completed"; returns that last answer.
Result<cloudfront::Invalidation> waitForInvalidationCompleted(
    const Context& ctx, const Clock& clock, cloudfront::Client& client, std::string_view distributionId,
    std::string_view invalidationId, const Schedule& schedule = invalidationCompletedSchedule());

}  // namespace vorlis::aws::waiters
