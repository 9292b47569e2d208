// The site's CloudFront distribution (see distribution.hpp).

#include "site/infra/distribution.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "naming/naming.hpp"
#include "site/common/classify.hpp"
#include "site/common/context.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lifecycle.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

// Keeps references to all three arguments, so they must outlive this object.
Distribution::Distribution(SiteContext& site, Infrastructure& infra, CloudFrontOwnership& ownership)
    : site_(site), cfg_(site.config()), infra_(infra), ownership_(ownership) {}

// Searches the whole account instead of trusting a remembered id. Each listed distribution ends as
// a candidate, as not a candidate, or as an error that fails the search. One candidate is
// returned, none gives nullopt, and two or more are an error, because picking one could change the
// wrong distribution.
Result<std::optional<cf::DistributionSummary>> Distribution::find(const Context& ctx,
                                                                  const SiteTarget& site) {
  auto summaries = site_.cloudfront().ListAllDistributions(ctx);
  if (!summaries) return fail(wrap("list CloudFront distributions", summaries.error()));

  // Each distribution is judged on its own reads: they run on the pool, and the verdicts are taken
  // in the listing's order, so that the error reported is the one of the first distribution that
  // stops the search, as when they were read one after the other.
  using Verdict = std::optional<cf::DistributionSummary>;  // nullopt: not a candidate
  const std::function<Result<Verdict>(const Context&, std::size_t)> judge =
      [&](const Context& c, std::size_t i) -> Result<Verdict> {
    const cf::DistributionSummary& summary = (*summaries)[i];
    const std::string resource = "CloudFront distribution " + summary.Id;
    // A distribution that serves the site's domain must prove it is the site's or stop everything.
    const bool aliasMatch = distributionHasAlias(summary, cfg_.Domain);
    // Without an ARN the tags cannot be read, so ownership cannot be shown. That matters when the
    // distribution serves the site's domain; otherwise it is passed over.
    if (summary.ARN.empty()) {
      if (aliasMatch)
        return fail("refusing alias-matching {} because AWS returned no resource ARN", resource);
      return Verdict();
    }
    auto tags = site_.cloudfront().ListTagsForResource(c, {.Resource = summary.ARN});
    if (!tags) {
      if (aliasMatch) {
        return fail(
            wrap(fmt::format("refusing alias-matching {} because its exact ownership tags could not be read",
                             resource),
                 tags.error()));
      }
      // Other people's distributions may deny this caller their tags, and one that does not serve
      // the domain can then be skipped. Other failures stop the search: the unread distribution
      // might be the site's, and answering "none" would lead `ensure` to create a second one.
      if (isAccessDeniedError(tags.error())) return Verdict();
      return fail(wrap(fmt::format("read ownership tags for {}", resource), tags.error()));
    }
    if (!cloudFrontTagsMatchSite(tags->Tags.Items, cfg_.Domain)) {
      if (aliasMatch) {
        return fail(
            "refusing alias-matching {}: required ManagedBy={}, Domain={}, and SiteId tags do not match",
            resource, naming::AcceptedManagedByValues(), cfg_.Domain);
      }
      return Verdict();
    }
    // From here the tags match exactly, so the distribution claims to be the site's even without
    // the alias. A failed read, a missing configuration or a wrong comment or origin is therefore
    // an error and no longer a reason to skip it.
    auto config = site_.cloudfront().GetDistributionConfig(c, {.Id = summary.Id});
    if (!config) {
      return fail(wrap(fmt::format("inspect exact tagged {} during discovery", resource), config.error()));
    }
    if (!config->DistributionConfig) {
      return fail("exact tagged {} returned no distribution configuration", resource);
    }
    VORLIS_TRY(validateDistributionIdentityStructure(&summary, &*config->DistributionConfig, site.bucket(),
                                                     cfg_.Domain, cfg_.Region));
    return Verdict(summary);
  };
  std::vector<Result<Verdict>> verdicts = mapIndexed(ctx, summaries->size(), judge);

  std::vector<cf::DistributionSummary> candidates;
  for (Result<Verdict>& verdict : verdicts) {
    // An error outweighs candidates before and after it: candidate, error, candidate returns the
    // error of the second.
    if (!verdict) return fail(verdict.error());
    if (*verdict) candidates.push_back(std::move(**verdict));
  }

  if (candidates.empty()) return std::optional<cf::DistributionSummary>();
  if (candidates.size() > 1) {
    std::vector<std::string> ids;
    for (const cf::DistributionSummary& c : candidates)
      ids.push_back(c.Id);
    // Sorted so that the message does not depend on the order of the listing.
    std::sort(ids.begin(), ids.end());
    return fail("multiple exact managed CloudFront distributions match {}: {}; refusing ambiguous ownership",
                cfg_.Domain, fmt::join(ids, ", "));
  }
  return std::optional<cf::DistributionSummary>(std::move(candidates.front()));
}

// An absent key gives an empty string, just like a tag with an empty value, so the caller cannot
// tell the two apart.
Result<std::string> Distribution::tag(const Context& ctx, std::string_view arn, std::string_view key) {
  VORLIS_ASSIGN(cf::ListTagsForResourceOutput tags,
                site_.cloudfront().ListTagsForResource(ctx, {.Resource = std::string(arn)}));
  std::string value;
  for (const cf::Tag& tag : tags.Tags.Items) {
    if (tag.Key == key) value = tag.Value;  // of duplicate keys the later counts
  }
  return value;
}

// Brings the logging tag in line with the configuration, writing only on a difference. `current`
// is the value the caller read earlier, empty for no tag. With logging configured, a differing
// value is overwritten with the fingerprint; without it, an existing tag is removed.
Status Distribution::reconcileLoggingTag(Mutation& mutation, std::string_view arn, std::string_view current) {
  const Context& ctx = mutation.context();
  if (auto logging = configuredLogging(cfg_)) {
    const std::string fingerprint = legacyLoggingFingerprint(logging);
    if (current == fingerprint) return {};
    auto tagged = site_.cloudfront().TagResource(
        ctx, {.Resource = std::string(arn), .Tags = {{{std::string(kLegacyLoggingTagKey), fingerprint}}}});
    if (!tagged) return fail(wrap("tag tool-managed CloudFront logging configuration", tagged.error()));
    return {};
  }
  // No logging is configured and no tag was seen, so there is nothing to remove and the request is
  // spared.
  if (current.empty()) return {};
  auto untagged = site_.cloudfront().UntagResource(
      ctx, {.Resource = std::string(arn), .TagKeys = {{std::string(kLegacyLoggingTagKey)}}});
  if (!untagged) return fail(wrap("remove tool-managed CloudFront logging tag", untagged.error()));
  return {};
}

// Finds the distribution and reads its state without changing it. When there is none, the empty
// observation is what makes `diff` answer with a creation.
Result<DistributionObservation> Distribution::observe(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, find(ctx, site));
  if (!summary) return DistributionObservation{};
  return observeFound(ctx, site, std::move(*summary),
                      {.config = "inspect managed CloudFront distribution", .tags = ""});
}

Result<DistributionObservation> Distribution::observeFound(const Context& ctx, const SiteTarget& site,
                                                           cf::DistributionSummary summary,
                                                           const ReadWords& words) {
  // One tag read serves the ownership proof and the logging fingerprint: both look at the same
  // answer, as two reads made back to back would.
  DistributionProofReads reads = readForProof(ctx, summary);
  if (!reads.config) return fail(wrap(words.config, reads.config.error()));
  if (!reads.config->DistributionConfig) return fail("CloudFront returned no distribution configuration");
  // This also refuses a failed tag read or an empty ARN, and that is what makes it valid to
  // dereference `reads.tags` in the loop below.
  VORLIS_TRY(assertOwned(site, &summary, &*reads.config->DistributionConfig, reads.tags));
  std::string loggingTag;
  for (const cf::Tag& tag : reads.tags->Tags.Items) {
    if (tag.Key == kLegacyLoggingTagKey) loggingTag = tag.Value;  // of duplicate keys the later counts
  }
  // Configuration and ETag come from the same answer and must stay together: `apply` sends this
  // ETag as the condition for replacing exactly this configuration.
  return DistributionObservation{.summary = std::move(summary),
                                 .config = std::move(reads.config->DistributionConfig),
                                 .etag = std::move(reads.config->ETag),
                                 .loggingTag = std::move(loggingTag)};
}

// An observation lacking its summary or configuration means a creation, with no reconciled
// configuration to look at. Otherwise the observed configuration is reconciled with the targets,
// and the routing function decides about its own associations through the callback.
Result<DistributionChange> Distribution::diff(const DistributionObservation& observation,
                                              const SiteTarget& site, const config::Config& cfg,
                                              const DistributionTargets& targets) const {
  if (!observation.summary || !observation.config)
    return DistributionChange{.create = true, .reconciled = {}};
  VORLIS_ASSIGN(
      ReconciledDistributionConfig reconciled,
      reconcileDistributionConfig(*observation.config, cfg, targets, observation.loggingTag,
                                  [this, &site](cf::DefaultCacheBehaviorRef behavior, std::string_view arn) {
                                    return infra_.routingFunction.reconcileAssociations(site, behavior, arn);
                                  }));
  return DistributionChange{.create = false, .reconciled = std::move(reconciled)};
}

// The deploy step: find, observe, diff, then create or apply, and last record the id in the
// lifecycle generation. `found` hands in a lookup already made; an error inside it is returned as
// if the lookup had failed here.
Result<cf::Distribution> Distribution::ensure(Mutation& mutation, const DistributionTargets& targets,
                                              lifecycleGenerationState* lifecycle,
                                              const Result<std::optional<cf::DistributionSummary>>* found) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> summary, found != nullptr ? *found : find(ctx, site));
  DistributionObservation observed;
  // The distribution as it stands is read beside the observation: it is the answer when nothing
  // changes, and goes unused when the configuration is updated.
  Result<cf::GetDistributionOutput> current = fail("CloudFront distribution was not read");
  if (summary) {
    Result<DistributionObservation> observation = fail("CloudFront distribution was not observed");
    const std::function<void()> reads[] = {
        [&] {
          observation = observeFound(ctx, site, *summary,
                                     {.config = "get CloudFront distribution configuration",
                                      .tags = "read CloudFront distribution tags"});
        },
        [&] { current = site_.cloudfront().GetDistribution(ctx, {.Id = summary->Id}); }};
    // `current` is deliberately not judged here. A failed read of it counts only in `apply`, and
    // there only when the configuration needs no update.
    runSideBySide(reads);
    if (!observation) return fail(observation.error());
    observed = std::move(*observation);
  }
  VORLIS_ASSIGN(const DistributionChange change, diff(observed, site, cfg_, targets));
  // Without a summary `observed` stays empty and `diff` asks for a creation, so `apply` can rely
  // on `observed.summary` being set.
  VORLIS_ASSIGN(cf::Distribution distribution, change.create ? create(mutation, targets, lifecycle)
                                                             : apply(mutation, observed, change, current));
  VORLIS_TRY(confirmInLifecycle(mutation, distribution.Id, lifecycle));
  return distribution;
}

// Updates the configuration when the diff found a change, otherwise takes the distribution already
// read. Either way the logging tag follows, and the distribution as CloudFront last reported it is
// returned.
Result<cf::Distribution> Distribution::apply(Mutation& mutation, const DistributionObservation& observed,
                                             const DistributionChange& change,
                                             Result<cf::GetDistributionOutput>& current) {
  const Context& ctx = mutation.context();
  const cf::DistributionSummary& summary = *observed.summary;
  cf::Distribution distribution;
  if (change.reconciled.changed) {
    // The observation is older than this moment, so the mutation's own check and a fresh tag read
    // stand directly before the update. The ownership seen during `observeFound` is not relied on
    // for the write.
    VORLIS_TRY(mutation.assertOwned());
    VORLIS_TRY(ownership_.assertTagged(ctx, summary.ARN, "CloudFront distribution " + summary.Id));
    // UpdateDistribution replaces the whole configuration, so the full reconciled one is sent.
    // With `IfMatch`, CloudFront rejects the update if the configuration has changed since it was
    // observed, and a concurrent edit is not overwritten.
    auto updated = site_.cloudfront().UpdateDistribution(
        ctx, {.Id = summary.Id, .IfMatch = observed.etag, .DistributionConfig = change.reconciled.config});
    if (!updated) {
      // An error does not prove that the update was refused: the connection may have broken after
      // CloudFront accepted it. The live configuration decides.
      VORLIS_ASSIGN(distribution,
                    confirmUncertainUpdate(ctx, summary.Id, change.reconciled.config,
                                           wrap("update CloudFront distribution", updated.error())));
    } else {
      if (!updated->Distribution) return fail("CloudFront returned no updated distribution");
      distribution = std::move(*updated->Distribution);
    }
  } else {
    if (!current) return fail(wrap("get CloudFront distribution", current.error()));
    if (!current->Distribution) return fail("CloudFront returned no distribution");
    distribution = std::move(*current->Distribution);
  }
  // Comes after the configuration is settled. If the update fails, the function has already
  // returned and the tag still describes the earlier logging configuration.
  VORLIS_TRY(reconcileLoggingTag(mutation, summary.ARN, observed.loggingTag));
  return distribution;
}

// Turns a failed update into a success if the live configuration is equivalent to the one sent. A
// timeout after acceptance thus returns the distribution, while a rejected ETag with someone
// else's configuration in place returns the original error.
Result<cf::Distribution> Distribution::confirmUncertainUpdate(const Context& ctx,
                                                              std::string_view distributionID,
                                                              const cf::DistributionConfig& sent,
                                                              const Error& updateError) {
  // A cancelled run learns nothing from another request: the update's own error is the answer.
  if (ctx.done()) return fail(updateError);
  // One read settles it: CloudFront hands out the new configuration (and its new ETag) as soon as
  // it has accepted an update, long before the change is deployed.
  auto got = site_.cloudfront().GetDistribution(ctx, {.Id = std::string(distributionID)});
  // Both errors are reported, since the outcome of the update remains unknown.
  if (!got) {
    return fail(join(updateError, wrap("read CloudFront distribution after uncertain update", got.error())));
  }
  if (got->Distribution && got->Distribution->DistributionConfig &&
      cf::equivalent(*got->Distribution->DistributionConfig, sent)) {
    return std::move(*got->Distribution);
  }
  return fail(updateError);
}

// Looks for a distribution whose creation gave no clear answer. It goes through `find`, so
// whatever it returns has passed the tag and identity checks; nullopt means none was found. `step`
// words the error of the lookup.
Result<std::optional<cf::Distribution>> Distribution::rediscover(const Context& ctx, const SiteTarget& site,
                                                                 std::string_view step) {
  auto found = find(ctx, site);
  if (!found) return fail(wrap(step, found.error()));
  if (!*found) return std::optional<cf::Distribution>();
  auto got = site_.cloudfront().GetDistribution(ctx, {.Id = (*found)->Id});
  if (!got) return fail(wrap("get rediscovered CloudFront distribution", got.error()));
  if (!got->Distribution) return fail("CloudFront returned no rediscovered distribution");
  return std::move(got->Distribution);
}

// Creates the distribution and copes with unclear answers: after a failed create it first looks
// for the result, and only a reported conflict leads to a new generation and a second attempt. An
// answer without a distribution is also resolved by looking for it.
Result<cf::Distribution> Distribution::create(Mutation& mutation, const DistributionTargets& targets,
                                              lifecycleGenerationState* lifecycle) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  // The caller reference is derived from the generation, so without one no repeatable request can
  // be made.
  if (lifecycle == nullptr) {
    return fail("CloudFront distribution is absent and no administrator lifecycle generation is available");
  }
  constexpr std::string_view kUncertain = "rediscover CloudFront distribution after uncertain creation";
  // One create with the generation's caller reference: a repeat within the generation names the
  // distribution of the first attempt.
  auto create = [&]() -> Result<cf::CreateDistributionWithTagsOutput> {
    // Computed inside the lambda, from `*lifecycle` as it is at each call, so that the second
    // attempt uses the rotated generation and not the reference that conflicted.
    const std::string callerReference = lifecycleDistributionCallerReference(cfg_.Domain, *lifecycle);
    return site_.cloudfront().CreateDistributionWithTags(
        ctx, {.DistributionConfig = distributionConfig(cfg_, targets, callerReference),
              .Tags = {distributionCreationTags(cfg_, targets.bucket)}});
  };

  VORLIS_TRY(mutation.assertOwned());
  auto created = create();
  if (!created) {
    const Error createError = wrap("create CloudFront distribution", created.error());
    // Done for every kind of error, because a create that timed out may still have made the
    // distribution.
    auto found = rediscover(ctx, site, kUncertain);
    if (!found) return fail(join(createError, found.error()));
    if (*found) return std::move(**found);
    // Other errors end here with the generation unchanged. Rotating after a timeout, for example,
    // would give the next attempt a new caller reference, and if the first request did take effect
    // after all, a second distribution could result.
    if (!isAPIErrorCode(created.error(), "DistributionAlreadyExists")) return fail(createError);

    // The caller reference of this generation was used before, by a distribution that is not the
    // site's any more: a new generation gives a new one.
    if (auto rotated = infra_.lifecycle.rotateAfterDistributionConflict(mutation, targets.oacID,
                                                                        targets.certificateARN, lifecycle);
        !rotated) {
      return fail(join(createError, rotated.error()));
    }
    // Checked again because the rotation lies between the first check and this create.
    VORLIS_TRY(mutation.assertOwned());
    created = create();
    // There is no third attempt: a second conflict is returned as an error, after one more look
    // for a distribution. From here the retry's error is reported in place of the first one.
    if (!created) {
      const Error retryError =
          wrap("retry CloudFront distribution creation with a fresh lifecycle generation", created.error());
      auto again = rediscover(ctx, site, kUncertain);
      if (!again) return fail(join(retryError, again.error()));
      if (*again) return std::move(**again);
      return fail(retryError);
    }
  }
  // A successful answer may still lack the distribution; the lookup below then supplies it.
  if (created->Distribution) return std::move(*created->Distribution);

  VORLIS_ASSIGN(
      std::optional<cf::Distribution> found,
      rediscover(ctx, site, "rediscover CloudFront distribution after incomplete creation response"));
  if (!found)
    return fail("CloudFront returned no distribution and exact tagged rediscovery found no distribution");
  return std::move(*found);
}

// Records the id in the generation's stored state. Nothing is written without a generation or when
// it already names this distribution. The change is made on a copy that replaces `*lifecycle`
// after the write succeeds, so a failed write leaves the caller's state as it was.
Status Distribution::confirmInLifecycle(Mutation& mutation, std::string_view distributionID,
                                        lifecycleGenerationState* lifecycle) {
  if (lifecycle == nullptr || lifecycle->DistributionID == distributionID) return {};
  if (distributionID.empty()) return fail("cannot confirm an empty CloudFront distribution ID");
  lifecycleGenerationState next = *lifecycle;
  next.DistributionID = std::string(distributionID);
  if (auto written = infra_.lifecycle.write(mutation, &next); !written) {
    return fail(wrap("confirm distribution in lifecycle state", written.error()));
  }
  *lifecycle = std::move(next);
  return {};
}

// The structural check comes first: it needs no request, and it refuses null pointers, which is
// what makes `summary->ARN` valid on the next line. Then the tags are read afresh.
Status Distribution::assertOwned(const Context& ctx, const SiteTarget& site,
                                 const cf::DistributionSummary* summary,
                                 const cf::DistributionConfig* config) {
  VORLIS_TRY(validateDistributionIdentityStructure(summary, config, site.bucket(), cfg_.Domain, cfg_.Region));
  return ownership_.assertTagged(ctx, summary->ARN, "CloudFront distribution " + summary->Id);
}

// The same proof in the same order on a tag answer read beforehand, so it makes no request of its
// own. The null check inside the structural proof again protects the use of `summary`.
Status Distribution::assertOwned(const SiteTarget& site, const cf::DistributionSummary* summary,
                                 const cf::DistributionConfig* config,
                                 const Result<cf::ListTagsForResourceOutput>& tags) const {
  VORLIS_TRY(validateDistributionIdentityStructure(summary, config, site.bucket(), cfg_.Domain, cfg_.Region));
  return ownership_.judgeTagged(summary->ARN, "CloudFront distribution " + summary->Id, tags);
}

// Fetches the configuration and the tags side by side and judges neither; errors stay in the
// results for the caller. With an empty ARN `tags` keeps its initial value, which does no harm
// because `judgeTagged` refuses the missing ARN first.
DistributionProofReads Distribution::readForProof(const Context& ctx,
                                                  const cf::DistributionSummary& summary) {
  DistributionProofReads reads;
  const std::function<void()> tasks[] = {
      [&] { reads.config = site_.cloudfront().GetDistributionConfig(ctx, {.Id = summary.Id}); },
      [&] {
        if (!summary.ARN.empty())
          reads.tags = site_.cloudfront().ListTagsForResource(ctx, {.Resource = summary.ARN});
      }};
  runSideBySide(tasks);
  return reads;
}

// Adapts a full distribution to the summary form of the check. Id and ARN are the only summary
// fields the proof uses, so the others stay unset. A missing distribution or configuration becomes
// a null pointer and is refused as incomplete metadata.
Status Distribution::assertOwned(const Context& ctx, const SiteTarget& site,
                                 const std::optional<cf::Distribution>& distribution) {
  if (!distribution) return assertOwned(ctx, site, nullptr, nullptr);
  aws::cloudfront::DistributionSummary summary;
  summary.Id = distribution->Id;
  summary.ARN = distribution->ARN;
  const auto& config = distribution->DistributionConfig;
  return assertOwned(ctx, site, &summary, config ? &*config : nullptr);
}

// Proves a distribution that `find` returned, on fresh reads, and returns the configuration that
// was proved. `step` words a failed configuration read.
Result<cf::DistributionConfig> Distribution::proveFound(const Context& ctx, const SiteTarget& site,
                                                        const cf::DistributionSummary& summary,
                                                        std::string_view step,
                                                        Result<cf::ListTagsForResourceOutput>* tags) {
  DistributionProofReads got = readForProof(ctx, summary);
  // Handed out before anything is judged, so the caller has the tag answer even when the proof
  // fails.
  if (tags != nullptr) *tags = got.tags;
  if (!got.config) return fail(wrap(step, got.config.error()));
  if (!got.config->DistributionConfig) return fail("CloudFront returned no distribution configuration");
  // A failed tag read surfaces here, after the configuration errors above, so with both reads
  // failing the configuration's error is the one reported.
  VORLIS_TRY(assertOwned(site, &summary, &*got.config->DistributionConfig, got.tags));
  return std::move(*got.config->DistributionConfig);
}

}  // namespace vorlis::site
