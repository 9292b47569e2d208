/*
 * Decides whether a CloudFront resource may be adopted, changed or deleted as the site's, by
 * comparing what CloudFront reports with values derived from the bucket, domain and region. The
 * free functions work on data the caller has already read: tags, a distribution's comment and
 * origins, an origin access control's name, description and signing settings.
 * `CloudFrontOwnership` adds the request: `assertTagged` fetches the tags and hands the answer to
 * `judgeTagged`, which callers can also give an answer they fetched themselves. A refusal comes
 * back as a failed status, not as a boolean.
 */
#include "site/infra/cloudfront_ownership.hpp"

#include <map>
#include <string>

#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/context.hpp"

namespace vorlis::site {

namespace {

constexpr std::string_view kOACOriginType = "s3";
constexpr std::string_view kOACSigningBehavior = "always";
constexpr std::string_view kOACSigningProtocol = "sigv4";

// The three conditions must hold on one and the same origin: the right id with another bucket's
// domain, or the right domain without an S3 origin configuration, does not count.
bool isSiteS3Origin(const aws::cloudfront::OriginRef& origin, std::string_view bucket,
                    std::string_view expectedDomain) {
  return naming::IsExpectedOriginID(origin.id(), bucket) && origin.domainName() == expectedDomain &&
         origin.hasS3OriginConfig();
}

}  // namespace

bool cloudFrontTagsMatchSite(const std::vector<aws::cloudfront::Tag>& tags, std::string_view domain) {
  // The transparent comparator `std::less<>` lets `find` take a string_view key without building a
  // string.
  std::map<std::string, std::string, std::less<>> byKey;
  for (const aws::cloudfront::Tag& t : tags)
    byKey.insert_or_assign(t.Key, t.Value);
  auto has = [&byKey](std::string_view key, std::string_view expected) {
    auto it = byKey.find(key);
    return it != byKey.end() && it->second == expected;
  };
  auto managedBy = byKey.find(kTagManagedBy);
  // A missing tag counts as a mismatch: with ManagedBy and Domain right but no SiteId, the answer
  // is false.
  return managedBy != byKey.end() && naming::IsManagedByValue(managedBy->second) && has(kTagDomain, domain) &&
         has(kTagSiteID, naming::siteID(domain));
}

bool hasFunctionMetadata(const aws::cloudfront::FunctionSummary& function) {
  const aws::cloudfront::FunctionMetadata& m = function.FunctionMetadata;
  // One field that is set is enough, so a partial answer still counts as metadata.
  return !m.FunctionARN.empty() || !m.Stage.empty() || m.CreatedTime || m.LastModifiedTime;
}

aws::cloudfront::Tags cloudFrontOwnershipTags(std::string_view managedBy, std::string_view domain) {
  // Writes the three keys that `cloudFrontTagsMatchSite` demands. `managedBy` has to be a value
  // `naming::IsManagedByValue` accepts, or later checks would refuse the new resource.
  return {{{std::string(kTagManagedBy), std::string(managedBy)},
           {std::string(kTagDomain), std::string(domain)},
           {std::string(kTagSiteID), naming::siteID(domain)}}};
}

Status validateDistributionIdentityStructure(const aws::cloudfront::DistributionSummary* summary,
                                             const aws::cloudfront::DistributionConfig* config,
                                             const BucketName& bucket, std::string_view domain,
                                             std::string_view region) {
  // Comes first because everything below dereferences both pointers, even the text of the error
  // messages.
  if (summary == nullptr || config == nullptr) {
    return fail("refusing to adopt CloudFront distribution with incomplete AWS metadata");
  }
  const std::string resource = "CloudFront distribution " + summary->Id;
  if (!naming::IsExpectedManagementComment(config->comment().value_or(""), domain)) {
    return fail("refusing to adopt or mutate {}: management comment does not match", resource);
  }
  const std::vector<aws::cloudfront::OriginRef> origins = config->origins();
  if (origins.empty()) return fail("refusing to adopt or mutate {}: it has no origins", resource);
  const std::string expectedDomain = naming::s3OriginDomain(bucket.view(), region);
  // One matching origin is enough; further origins on the distribution are tolerated and not
  // judged.
  for (const aws::cloudfront::OriginRef& origin : origins) {
    if (isSiteS3Origin(origin, bucket.view(), expectedDomain)) return {};
  }
  return fail("refusing to adopt or mutate {}: expected private S3 origin {} was not found", resource,
              expectedDomain);
}

Status validateOriginAccessControl(const std::optional<aws::cloudfront::OriginAccessControlConfig>& config,
                                   const BucketName& bucket, std::string_view domain) {
  // A missing configuration falls through to the refusal, which is why the message quotes the
  // expected name instead of the one read.
  if (config && naming::IsExpectedOACName(config->Name, bucket.view()) &&
      naming::IsExpectedManagementComment(config->Description, domain) &&
      config->OriginAccessControlOriginType == kOACOriginType &&
      config->SigningBehavior == kOACSigningBehavior && config->SigningProtocol == kOACSigningProtocol) {
    return {};
  }
  return fail(
      "refusing to reuse or delete CloudFront OAC {}: its description or signing configuration is not owned "
      "by this site",
      quote(naming::ExpectedOACName(bucket.view())));
}

// --- CloudFrontOwnership -------------------------------------------------------------------------

Status CloudFrontOwnership::assertTagged(const Context& ctx, std::string_view arn,
                                         std::string_view resourceText) {
  // Without an ARN no request is made. The placeholder error does not surface, since `judgeTagged`
  // refuses an empty ARN before it looks at `tags`.
  if (arn.empty()) return judgeTagged(arn, resourceText, fail("no resource ARN"));
  return judgeTagged(arn, resourceText,
                     site_.cloudfront().ListTagsForResource(ctx, {.Resource = std::string(arn)}));
}

Status CloudFrontOwnership::judgeTagged(
    std::string_view arn, std::string_view resourceText,
    const Result<aws::cloudfront::ListTagsForResourceOutput>& tags) const {
  const config::Config& cfg = site_.config();
  if (arn.empty()) return fail("refusing to adopt {} because AWS returned no resource ARN", resourceText);
  if (!tags) return fail("read ownership tags for {}: {}", resourceText, tags.error());
  if (!cloudFrontTagsMatchSite(tags->Tags.Items, cfg.Domain)) {
    return fail(
        "refusing to adopt or mutate {}: required ManagedBy={}, Domain={}, and SiteId tags do not match",
        resourceText, naming::AcceptedManagedByValues(), cfg.Domain);
  }
  return {};
}

}  // namespace vorlis::site
