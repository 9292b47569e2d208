// Whether the site is ready for a content command (see content_target.hpp).

#include "site/infra/content_target.hpp"

#include <functional>
#include <optional>
#include <string>

#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/cloudfront_ownership.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// One message for several findings: no bucket policy, a policy that names no managed distribution,
// or CloudFront answering that the distribution or its tags do not exist.
constexpr std::string_view kTargetAbsent =
    "managed CloudFront distribution or its exact S3 bucket policy is absent; run `vorlis bootstrap-user "
    "--provision` with administrator credentials";

// A CloudFront answer that the resource does not exist: status 404 or the service's code for it.
bool isCloudFrontAbsent(const Error& err, std::string_view code) {
  // Either sign is enough. The caller passes the code because it differs by operation:
  // "NoSuchResource" for the tag read, "NoSuchDistribution" for the distribution itself.
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, code);
}

}  // namespace

// Starts from the bucket policy instead of listing the account's distributions: the id found in
// the policy gives the ARN, so two direct CloudFront reads are enough. The distribution's comment
// and origins are left to the proof in `assertReady`.
Status ContentTarget::assertExists(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(std::optional<json::Value> policy, policy_.read(ctx, site));
  if (!policy) return fail(Error(std::string(kTargetAbsent)));
  VORLIS_ASSIGN(const std::string id, managedBucketPolicyDistributionID(*policy, site));
  if (id.empty()) return fail(Error(std::string(kTargetAbsent)));
  // The id was taken from this same policy, so this judges the rest of the policy; whether that
  // distribution exists and is the site's is settled by the reads below.
  if (auto valid = validateManagedBucketPolicy(policy, site, id); !valid) {
    return fail(
        "managed S3 bucket policy is not ready for content mutation: {}; run `vorlis bootstrap-user "
        "--provision` with administrator credentials",
        valid.error());
  }

  // The region field stays empty, as CloudFront is a global service: partition "aws", account
  // 123456789012 and id E2ABC give arn:aws:cloudfront::123456789012:distribution/E2ABC.
  const std::string arn =
      fmt::format("arn:{}:cloudfront::{}:distribution/{}", site.partition(), site.account(), id);
  // The tags and the distribution go out side by side and are judged in that order.
  Result<cf::ListTagsForResourceOutput> tags = fail("CloudFront distribution tags were not read");
  // Both results start as failures, so a read that did not run cannot pass for a good answer. Each
  // task writes its own variable, which is why no lock is needed.
  Result<cf::GetDistributionOutput> got = fail("CloudFront distribution was not read");
  const std::function<void()> reads[] = {
      [&] { tags = site_.cloudfront().ListTagsForResource(ctx, {.Resource = arn}); },
      [&] { got = site_.cloudfront().GetDistribution(ctx, {.Id = id}); }};
  runSideBySide(reads);
  if (!tags) {
    if (isCloudFrontAbsent(tags.error(), "NoSuchResource")) return fail(Error(std::string(kTargetAbsent)));
    return fail(
        wrap("confirm managed CloudFront distribution ownership before content mutation", tags.error()));
  }
  if (!cloudFrontTagsMatchSite(tags->Tags.Items, site_.config().Domain)) {
    return fail(
        "managed CloudFront distribution ownership tags do not match this site; run `vorlis bootstrap-user "
        "--provision` with administrator credentials");
  }

  if (!got) {
    if (isCloudFrontAbsent(got.error(), "NoSuchDistribution")) return fail(Error(std::string(kTargetAbsent)));
    return fail(wrap("confirm managed CloudFront distribution before content mutation", got.error()));
  }
  // The answer must be about the very distribution the policy names, so id and ARN are both
  // compared exactly.
  if (!got->Distribution || got->Distribution->Id != id || got->Distribution->ARN != arn) {
    return fail("CloudFront returned mismatched managed distribution metadata");
  }
  return {};
}

// Unlike `assertExists`, this finds the distribution by its own tags and then measures the policy
// against that id, so a well-formed policy that grants another distribution is refused.
Status ContentTarget::assertReady(const Context& ctx, const SiteTarget& site) {
  // The private controls, the distribution (found, then proved) and the bucket policy are read side
  // by side and judged in the order in which they were once read one after the other.
  Status controls;
  Result<std::optional<cf::DistributionSummary>> distribution =
      fail("CloudFront distributions were not read");
  // Stays a success when the lookup fails or finds nothing; both cases return below before
  // `proved` is consulted.
  Status proved;
  Result<std::optional<json::Value>> policy = fail("S3 bucket policy was not read");
  const std::function<void()> reads[] = {
      [&] { controls = bucket_.assertPrivateControls(ctx, site); },
      [&] {
        // Lookup and proof share one task because the proof needs the summary that the lookup
        // returns.
        distribution = distribution_.find(ctx, site);
        if (distribution && *distribution) {
          auto config = distribution_.proveFound(
              ctx, site, **distribution, "inspect managed CloudFront distribution before content mutation");
          if (!config) proved = fail(config.error());
        }
      },
      [&] { policy = policy_.read(ctx, site); }};
  runSideBySide(reads);
  VORLIS_TRY(controls);
  if (!distribution) return fail(distribution.error());
  if (!*distribution) {
    return fail(
        "managed CloudFront distribution does not exist; run `vorlis bootstrap-user --provision` with "
        "administrator credentials");
  }
  VORLIS_TRY(proved);
  // A policy that could not be read is reported under the same message as one that does not fit,
  // with the read error as its reason.
  Status managed =
      policy ? validateManagedBucketPolicy(*policy, site, (*distribution)->Id) : fail(policy.error());
  if (!managed) {
    return fail(
        "managed S3 bucket policy is not ready for content mutation: {}; run `vorlis bootstrap-user "
        "--provision` with administrator credentials",
        managed.error());
  }
  return {};
}

}  // namespace vorlis::site
