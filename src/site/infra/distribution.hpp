#pragma once
// The site's CloudFront distribution: finding it among all distributions of the account, proving it
// the site's, creating it for a lifecycle generation, reconciling the settings the site owns
// (site/infra/distribution_reconcile.hpp) and waiting until CloudFront has settled. `observe` and
// `diff` are what `plan`, `status` and a deploy share: the deploy updates exactly when the diff says
// the configuration changes.

#include <optional>
#include <string>
#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/lifecycle.hpp"

namespace vorlis::site {

class CloudFrontOwnership;
class Infrastructure;
class SiteContext;

// The site's distribution as it is live, proved the site's: its summary, its configuration with the
// ETag it was read with, and its logging fingerprint tag (empty when absent). No summary: there is
// none.
struct DistributionObservation {
  std::optional<aws::cloudfront::DistributionSummary> summary;
  std::optional<aws::cloudfront::DistributionConfig> config;
  std::string etag;
  std::string loggingTag;
};

// The two reads that prove a found distribution the site's, sent side by side: its configuration and
// its tags (the tags only when the summary names an ARN; otherwise they stay unread and the proof
// refuses the missing ARN).
struct DistributionProofReads {
  Result<aws::cloudfront::GetDistributionConfigOutput> config =
      fail("distribution configuration was not read");
  Result<aws::cloudfront::ListTagsForResourceOutput> tags = fail("distribution tags were not read");
};

// What a deploy does to the distribution: create it, update it to `reconciled.config` (when
// `reconciled.changed`), or leave it.
struct DistributionChange {
  bool create = false;
  ReconciledDistributionConfig reconciled;
};

class Distribution {
 public:
  Distribution(SiteContext& site, Infrastructure& infra, CloudFrontOwnership& ownership);
  Distribution(const Distribution&) = delete;
  Distribution& operator=(const Distribution&) = delete;

  // The site's distribution among all distributions of the account: tagged as the site's and built
  // as the site's. A distribution that serves the primary domain but cannot be proven to be the
  // site's stops the search, and so do two candidates.
  Result<std::optional<aws::cloudfront::DistributionSummary>> find(const Context& ctx,
                                                                   const SiteTarget& site);
  // The distribution's comment and private S3 origin of the site's bucket, then its tags. A missing
  // summary or configuration is refused.
  Status assertOwned(const Context& ctx, const SiteTarget& site,
                     const aws::cloudfront::DistributionSummary* summary,
                     const aws::cloudfront::DistributionConfig* config);
  // The same judgement on tags read beforehand (readForProof), in the same order: the structure, a
  // missing ARN, a failed tag read, tags that are not the site's.
  Status assertOwned(const SiteTarget& site, const aws::cloudfront::DistributionSummary* summary,
                     const aws::cloudfront::DistributionConfig* config,
                     const Result<aws::cloudfront::ListTagsForResourceOutput>& tags) const;
  // The configuration and the tags of a found distribution, read side by side; the caller judges
  // them in the order in which they were once read one after the other (configuration, then tags).
  DistributionProofReads readForProof(const Context& ctx,
                                      const aws::cloudfront::DistributionSummary& summary);
  // Reads a found distribution's configuration beside its tags and proves the distribution the site's
  // (a failed configuration read is wrapped with `step`); the configuration read, and the tags read
  // to `tags` when given.
  Result<aws::cloudfront::DistributionConfig> proveFound(
      const Context& ctx, const SiteTarget& site, const aws::cloudfront::DistributionSummary& summary,
      std::string_view step, Result<aws::cloudfront::ListTagsForResourceOutput>* tags = nullptr);
  // The same for a distribution as GetDistribution answers it (with its configuration).
  Status assertOwned(const Context& ctx, const SiteTarget& site,
                     const std::optional<aws::cloudfront::Distribution>& distribution);
  // The value of the distribution's tag `key`, empty when absent; AWS failures are returned as they are.
  Result<std::string> tag(const Context& ctx, std::string_view arn, std::string_view key);

  // Read-only: the site's distribution, its configuration and its logging tag.
  Result<DistributionObservation> observe(const Context& ctx, const SiteTarget& site);
  // The change a deploy with `cfg` would make for `targets`.
  Result<DistributionChange> diff(const DistributionObservation& observation, const SiteTarget& site,
                                  const config::Config& cfg, const DistributionTargets& targets) const;
  // Brings the site's distribution to the owned settings for `targets` and returns it. An existing one
  // is proved the site's and updated (under the lease, after a fresh tag check, with the ETag read)
  // only when the diff says so; a missing one is created with the lifecycle generation's caller
  // reference, which only a provisioning run has, and found again when the create's answer is in
  // doubt. The generation then records the distribution.
  // `found`, when given, is what `find` answered under the same lease in the same step (the
  // configuration and the tags are read afresh all the same).
  Result<aws::cloudfront::Distribution> ensure(
      Mutation& mutation, const DistributionTargets& targets, lifecycleGenerationState* lifecycle,
      const Result<std::optional<aws::cloudfront::DistributionSummary>>* found = nullptr);
  // After an UpdateDistribution whose answer was an error: CloudFront may have committed the update
  // all the same (an answer lost or replaced by a 5xx, a retry then refused with 412 for the ETag the
  // first attempt moved). A fresh read decides: when the distribution now holds a configuration
  // equivalent to `sent`, the update happened and the distribution as read is returned; otherwise
  // `updateError` stands (with the read's own error, when the read failed).
  Result<aws::cloudfront::Distribution> confirmUncertainUpdate(
      const Context& ctx, std::string_view distributionID, const aws::cloudfront::DistributionConfig& sent,
      const Error& updateError);
  // Waits (on the site context's clock) until the distribution is deployed and every invalidation that
  // was in progress has completed, at most 20 minutes each (distribution_wait.cpp).
  Status waitUntilSettled(const Context& ctx, std::string_view distributionID);

 private:
  // The wording of a failed read of the observation: the configuration's, and the tag's (empty: as is).
  struct ReadWords {
    std::string_view config;
    std::string_view tags;
  };
  Result<DistributionObservation> observeFound(const Context& ctx, const SiteTarget& site,
                                               aws::cloudfront::DistributionSummary summary,
                                               const ReadWords& words);
  // `current` is GetDistribution's answer read beside the observation: the result when nothing changes.
  Result<aws::cloudfront::Distribution> apply(Mutation& mutation, const DistributionObservation& observed,
                                              const DistributionChange& change,
                                              Result<aws::cloudfront::GetDistributionOutput>& current);
  Result<aws::cloudfront::Distribution> create(Mutation& mutation, const DistributionTargets& targets,
                                               lifecycleGenerationState* lifecycle);
  // The search after a create whose answer is in doubt (`step` names it in a failure of the search).
  Result<std::optional<aws::cloudfront::Distribution>> rediscover(const Context& ctx, const SiteTarget& site,
                                                                  std::string_view step);
  // Records the distribution in the lifecycle generation (nothing without one, or when it is already
  // recorded).
  Status confirmInLifecycle(Mutation& mutation, std::string_view distributionID,
                            lifecycleGenerationState* lifecycle);
  // Keeps the logging fingerprint tag in step with the configured log bucket: set to the fingerprint
  // of the logging the site configures, removed (when present) once no log bucket is configured.
  Status reconcileLoggingTag(Mutation& mutation, std::string_view arn, std::string_view current);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  CloudFrontOwnership& ownership_;
};

}  // namespace vorlis::site
