#include "site/infra/origin_access.hpp"

#include <optional>
#include <string>

#include "naming/site_names.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

aws::cloudfront::OriginAccessControlConfig siteOriginAccessControlConfig(const BucketName& bucket,
                                                                         std::string_view domain) {
  return {.Name = naming::ExpectedOACName(bucket.view()),
          .Description = naming::ExpectedManagementComment(domain),
          .SigningProtocol = "sigv4",
          .SigningBehavior = "always",
          .OriginAccessControlOriginType = "s3"};
}

// --- Infrastructure ------------------------------------------------------------------------------

Result<std::string> Infrastructure::ensureOriginAccessControl(Mutation& mutation) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  auto existing =
      searchSiteOriginAccessControl(ctx, site_.cloudfront(), site.bucket(), cfg_.Domain,
                                    {.list = "list CloudFront origin access controls",
                                     .readExpected = "inspect existing CloudFront origin access control",
                                     .readLegacy = "inspect legacy CloudFront origin access control"});
  if (!existing) return fail(existing.error());
  if (*existing) return (*existing)->Id;

  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_TRY(mutation.assertOwned());

  auto created = site_.cloudfront().CreateOriginAccessControl(
      ctx, {.OriginAccessControlConfig = siteOriginAccessControlConfig(site.bucket(), cfg_.Domain)});
  if (created && created->OriginAccessControl && !created->OriginAccessControl->Id.empty()) {
    return created->OriginAccessControl->Id;
  }

  // The create failed or answered without an id: the control may exist all the same.
  std::optional<Error> createError;
  if (!created) createError = created.error();
  auto found = site_.reconcileUncertainCreate<std::string>(
      mutation, [this, &site](const Context& c) { return inspectCurrentOriginAccessControl(c, site); });
  if (!found) {
    if (createError) {
      return fail(
          join(wrap("create CloudFront origin access control", *createError),
               wrap("rediscover CloudFront origin access control after uncertain creation", found.error())));
    }
    return fail(wrap("rediscover CloudFront origin access control after incomplete creation response",
                     found.error()));
  }
  if (*found) return **found;
  if (createError) return fail(wrap("create CloudFront origin access control", *createError));
  return fail("CloudFront returned no origin access control and exact rediscovery found none");
}

Result<std::optional<std::string>> Infrastructure::inspectCurrentOriginAccessControl(const Context& ctx,
                                                                                     const SiteTarget& site) {
  VORLIS_ASSIGN(auto listing, site_.cloudfront().ListAllOriginAccessControls(ctx));
  const std::string expected = naming::ExpectedOACName(site.bucket().view());
  for (const aws::cloudfront::OriginAccessControlSummary& summary : listing) {
    if (summary.Name != expected) continue;
    VORLIS_ASSIGN(auto read, site_.cloudfront().GetOriginAccessControl(ctx, {.Id = summary.Id}));
    if (!read.OriginAccessControl || !read.OriginAccessControl->OriginAccessControlConfig) {
      return fail("CloudFront returned no origin access control configuration");
    }
    if (read.OriginAccessControl->OriginAccessControlConfig->Name != expected) {
      return fail("CloudFront returned an origin access control with a mismatched current name");
    }
    VORLIS_TRY(validateOriginAccessControl(read.OriginAccessControl->OriginAccessControlConfig, site.bucket(),
                                           cfg_.Domain));
    return read.OriginAccessControl->Id.empty() ? summary.Id : read.OriginAccessControl->Id;
  }
  return std::nullopt;
}

}  // namespace vorlis::site
