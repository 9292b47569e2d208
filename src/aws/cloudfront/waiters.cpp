#include "aws/cloudfront/waiters.hpp"

namespace vorlis::aws::waiters {

Schedule distributionDeployedSchedule() {
  return Schedule{.initialDelay = std::chrono::seconds(60),
                  .maxDelay = std::chrono::minutes(5),
                  .growth = 2.0,
                  .timeout = std::chrono::minutes(20),
                  .jitter = nullptr};
}

Schedule invalidationCompletedSchedule() {
  return Schedule{.initialDelay = std::chrono::seconds(20),
                  .maxDelay = std::chrono::minutes(2),
                  .growth = 2.0,
                  .timeout = std::chrono::minutes(20),
                  .jitter = nullptr};
}

Result<cloudfront::Distribution> waitForDistributionDeployed(const Context& ctx, const Clock& clock,
                                                             cloudfront::Client& client,
                                                             std::string_view distributionId,
                                                             const Schedule& schedule) {
  std::optional<cloudfront::Distribution> last;
  VORLIS_TRY(pollWithReason(ctx, clock, schedule, [&](const Context& c) -> Result<PollAnswer> {
    VORLIS_ASSIGN(auto out, client.GetDistribution(c, {.Id = std::string(distributionId)}));
    if (!out.Distribution) return fail("CloudFront returned no distribution {}", distributionId);
    last = std::move(out.Distribution);
    if (last->Status == "Deployed") return PollAnswer{Verdict::kDone, std::nullopt};
    return PollAnswer{Verdict::kRetry, errorf("distribution {} is {}", distributionId, last->Status)};
  }));
  return std::move(*last);
}

Result<cloudfront::Invalidation> waitForInvalidationCompleted(const Context& ctx, const Clock& clock,
                                                              cloudfront::Client& client,
                                                              std::string_view distributionId,
                                                              std::string_view invalidationId,
                                                              const Schedule& schedule) {
  std::optional<cloudfront::Invalidation> last;
  VORLIS_TRY(pollWithReason(ctx, clock, schedule, [&](const Context& c) -> Result<PollAnswer> {
    VORLIS_ASSIGN(auto out, client.GetInvalidation(c, {.DistributionId = std::string(distributionId),
                                                       .Id = std::string(invalidationId)}));
    if (!out.Invalidation) return fail("CloudFront returned no invalidation {}", invalidationId);
    last = std::move(out.Invalidation);
    if (last->Status == "Completed") return PollAnswer{Verdict::kDone, std::nullopt};
    return PollAnswer{Verdict::kRetry, errorf("invalidation {} is {}", invalidationId, last->Status)};
  }));
  return std::move(*last);
}

}  // namespace vorlis::aws::waiters
