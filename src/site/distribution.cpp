// The site's CloudFront distribution: finding it among all distributions of the account.

#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include "naming/naming.hpp"
#include "site/classify.hpp"
#include "site/cloudfront_ownership.hpp"
#include "site/distribution_reconcile.hpp"
#include "site/manager.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

// Walks all distributions and keeps those whose tags and structure match the site. One that cannot
// be proved the site's is skipped if it does not serve the domain, but is an error if it does. No
// match gives an empty optional, and more than one is an error.
Result<std::optional<cf::DistributionSummary>> Manager::findDistribution(const Context& ctx) {
  std::string accountID = expectedBucketOwner();
  // The account ID feeds the bucket name, so the identity is looked up only when no bucket is
  // configured and no account is known yet.
  if (cfg_.Bucket.empty() && accountID.empty()) {
    VORLIS_ASSIGN(AccountIdentity identity, accountIdentity(ctx));
    accountID = identity.accountID;
  }
  const std::string bucket = bucketName(accountID);

  auto summaries = cf_->ListAllDistributions(ctx);
  if (!summaries) return fail(wrap("list CloudFront distributions", summaries.error()));
  std::vector<cf::DistributionSummary> candidates;
  for (cf::DistributionSummary& summary : *summaries) {
    const std::string resource = "CloudFront distribution " + summary.Id;
    // A distribution that serves the site's domain must prove it is the site's or stop everything.
    const bool aliasMatch = distributionHasAlias(summary, cfg_.Domain);
    // Tags are read by ARN, so without one ownership cannot be checked.
    if (summary.ARN.empty()) {
      if (aliasMatch)
        return fail("refusing alias-matching {} because AWS returned no resource ARN", resource);
      continue;
    }
    auto tags = cf_->ListTagsForResource(ctx, {.Resource = summary.ARN});
    if (!tags) {
      if (aliasMatch) {
        return fail(
            wrap(fmt::format("refusing alias-matching {} because its exact ownership tags could not be read",
                             resource),
                 tags.error()));
      }
      // Unreadable tags on an unrelated distribution are tolerated only for denied access. After
      // any other error, skipping could hide the site's own distribution and make it look absent.
      if (isAccessDeniedError(tags.error())) continue;
      return fail(wrap(fmt::format("read ownership tags for {}", resource), tags.error()));
    }
    // Matching tags are enough to continue without an alias match, so a distribution that has lost
    // its alias is still found.
    if (!cloudFrontTagsMatchSite(tags->Tags.Items, cfg_.Domain)) {
      if (aliasMatch) {
        return fail(
            "refusing alias-matching {}: required ManagedBy={}, Domain={}, and SiteId tags do not match",
            resource, naming::AcceptedManagedByValues(), cfg_.Domain);
      }
      continue;
    }
    // From here on the tags claim the distribution for this site, so each failure is an error even
    // without an alias match.
    auto config = cf_->GetDistributionConfig(ctx, {.Id = summary.Id});
    if (!config) {
      return fail(wrap(fmt::format("inspect exact tagged {} during discovery", resource), config.error()));
    }
    if (!config->DistributionConfig) {
      return fail("exact tagged {} returned no distribution configuration", resource);
    }
    VORLIS_TRY(validateDistributionIdentityStructure(&summary, &*config->DistributionConfig, bucket,
                                                     cfg_.Domain, cfg_.Region));
    candidates.push_back(std::move(summary));
  }

  if (candidates.empty()) return std::optional<cf::DistributionSummary>();
  if (candidates.size() > 1) {
    std::vector<std::string> ids;
    for (const cf::DistributionSummary& c : candidates)
      ids.push_back(c.Id);
    // Sorting keeps the message the same whatever order the listing had.
    std::sort(ids.begin(), ids.end());
    return fail("multiple exact managed CloudFront distributions match {}: {}; refusing ambiguous ownership",
                cfg_.Domain, fmt::join(ids, ", "));
  }
  return std::optional<cf::DistributionSummary>(std::move(candidates.front()));
}

// Returns an empty string both for a missing tag and for one with an empty value.
Result<std::string> Manager::distributionTag(const Context& ctx, std::string_view arn, std::string_view key) {
  VORLIS_ASSIGN(cf::ListTagsForResourceOutput tags,
                cf_->ListTagsForResource(ctx, {.Resource = std::string(arn)}));
  std::string value;
  for (const cf::Tag& tag : tags.Tags.Items) {
    if (tag.Key == key) value = tag.Value;  // of duplicate keys the later counts
  }
  return value;
}

// Here `current` is the tag value already on the distribution, empty for none. With logging
// configured, the tag is written unless it equals the fingerprint; without logging, it is removed
// if present. A tag that is already right costs no call.
Status Manager::reconcileLegacyLoggingTag(const Context& ctx, std::string_view arn,
                                          std::string_view current) {
  if (auto logging = configuredLogging(cfg_)) {
    const std::string fingerprint = legacyLoggingFingerprint(logging);
    if (current == fingerprint) return {};
    // Tagging an existing key replaces its value, so an outdated fingerprint need not be removed
    // first.
    auto tagged = cf_->TagResource(
        ctx, {.Resource = std::string(arn), .Tags = {{{std::string(kLegacyLoggingTagKey), fingerprint}}}});
    if (!tagged) return fail(wrap("tag tool-managed CloudFront logging configuration", tagged.error()));
    return {};
  }
  if (current.empty()) return {};
  auto untagged = cf_->UntagResource(
      ctx, {.Resource = std::string(arn), .TagKeys = {{std::string(kLegacyLoggingTagKey)}}});
  if (!untagged) return fail(wrap("remove tool-managed CloudFront logging tag", untagged.error()));
  return {};
}

}  // namespace vorlis::site
