#pragma once
// The proofs that a CloudFront resource belongs to the site. Distributions, CloudFront Functions
// and origin access controls live in the account's global namespace, next to those of other tools
// and people, so nothing is reused, changed or deleted before the resource is shown to be the
// site's: what it says about itself (comment or description, origin, name) and, for distributions
// and functions, its ownership tags, which are read fresh from CloudFront on every check. Callers
// check once when they find a resource and again right before each mutation.
//
// The pure parts are here, with `CloudFrontOwnership`, the fresh tag check; the distribution and the
// routing function add their own claims to it (`Distribution::assertOwned`,
// `RoutingFunction::assertOwned`).

#include <optional>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"

namespace vorlis::site {

class SiteContext;

// The tag keys of a distribution and of a routing function.
inline constexpr std::string_view kTagManagedBy = "ManagedBy";
inline constexpr std::string_view kTagDomain = "Domain";
inline constexpr std::string_view kTagSiteID = "SiteId";

// True when the tags (of duplicate keys the later wins) carry ManagedBy of either namespace, Domain
// equal to `domain` and SiteId equal to the domain's site id; all comparisons exact.
bool cloudFrontTagsMatchSite(const std::vector<aws::cloudfront::Tag>& tags, std::string_view domain);

// Whether CloudFront answered a function's metadata (its ARN, stage and times) at all.
bool hasFunctionMetadata(const aws::cloudfront::FunctionSummary& function);

// The ownership tags a new distribution or routing function of the site is created with.
aws::cloudfront::Tags cloudFrontOwnershipTags(std::string_view managedBy, std::string_view domain);

// The distribution's own claims: the management comment of `domain`, and a private S3 origin of the
// bucket (an accepted origin id, the bucket's regional S3 domain in `region`, an S3 origin
// configuration). A missing summary or configuration is refused as incomplete metadata.
Status validateDistributionIdentityStructure(const aws::cloudfront::DistributionSummary* summary,
                                             const aws::cloudfront::DistributionConfig* config,
                                             const BucketName& bucket, std::string_view domain,
                                             std::string_view region);

// The site's origin access control: a name of the bucket's, the management comment of `domain` as
// description, and exactly origin type "s3", signing "always" with "sigv4". Such a control carries no
// tags; this is its whole proof.
Status validateOriginAccessControl(const std::optional<aws::cloudfront::OriginAccessControlConfig>& config,
                                   const BucketName& bucket, std::string_view domain);

// The check of a CloudFront resource's ownership tags, read fresh on every call.
class CloudFrontOwnership {
 public:
  explicit CloudFrontOwnership(SiteContext& site) : site_(site) {}

  // Reads the tags of `arn` afresh and refuses the resource unless they are the site's;
  // `resourceText` names it in messages ("CloudFront distribution E2ABC").
  Status assertTagged(const Context& ctx, std::string_view arn, std::string_view resourceText);
  // The same judgement on an answer of ListTagsForResource for `arn` read beforehand (beside other
  // reads): a missing ARN is refused first, then a failed read, then tags that are not the site's.
  Status judgeTagged(std::string_view arn, std::string_view resourceText,
                     const Result<aws::cloudfront::ListTagsForResourceOutput>& tags) const;

 private:
  SiteContext& site_;
};

}  // namespace vorlis::site
