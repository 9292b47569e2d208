/*
 * Finds the CloudFront origin access control a site uses, decides whether it can be reused, and
 * creates it when there is none. observe and searchForEnsure produce an observation, diff turns it
 * into a change, and ensureFrom acts on that change. An empty id stands for "no control"
 * throughout this path and is what leads to a create. Provisioning rights and the mutation's
 * ownership are asserted just before the create, so reuse needs neither. After a create without a
 * usable answer, findCurrent looks for the control by its exact name before a failure is reported.
 */
#include "site/infra/origin_access.hpp"

#include <optional>
#include <string>

#include "aws/errors.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/common/context.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

aws::cloudfront::OriginAccessControlConfig siteOriginAccessControlConfig(const BucketName& bucket,
                                                                         std::string_view domain) {
  // The name comes from the same function that the searches compare against, so a control created
  // with this configuration can be found again on the next run.
  return {.Name = naming::ExpectedOACName(bucket.view()),
          .Description = naming::ExpectedManagementComment(domain),
          .SigningProtocol = "sigv4",
          .SigningBehavior = "always",
          .OriginAccessControlOriginType = "s3"};
}

// --- OriginAccess --------------------------------------------------------------------------------

namespace {

constexpr std::string_view kAdministratorOnly = "; administrator credentials required";

bool isMissingOriginAccessControl(const Error& err) {
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchOriginAccessControl");
}

}  // namespace

// The line depends on create alone; repairsDistribution does not show in it.
PlanAction OriginAccessChange::planLine(std::string_view bucket) const {
  if (!create) return {"reuse", "CloudFront OAC " + ID, std::string(bucket)};
  return {"create", "CloudFront OAC", std::string(bucket) + std::string(kAdministratorOnly)};
}

OriginAccess::OriginAccess(SiteContext& site) : site_(site), cfg_(site.config()) {}

Result<std::optional<aws::cloudfront::OriginAccessControl>> OriginAccess::find(const Context& ctx,
                                                                               const SiteTarget& site) {
  // The empty words make the search return list and read failures without an added context phrase.
  return searchSiteOriginAccessControl(ctx, site_.cloudfront(), site.bucket(), cfg_.Domain, {});
}

Result<OriginAccessObservation> OriginAccess::search(const Context& ctx, const SiteTarget& site,
                                                     const OriginAccessControlSearchWords& words) {
  VORLIS_ASSIGN(const std::optional<aws::cloudfront::OriginAccessControl> found,
                searchSiteOriginAccessControl(ctx, site_.cloudfront(), site.bucket(), cfg_.Domain, words));
  // Nothing found becomes an empty id, which diff reads as a create.
  return OriginAccessObservation{.ID = found ? found->Id : std::string()};
}

Result<OriginAccessObservation> OriginAccess::observe(const Context& ctx, const SiteTarget& site,
                                                      const aws::cloudfront::DistributionConfig* served) {
  // Without a distribution there is nothing to point at the control, so unserved stays false.
  if (served == nullptr) return search(ctx, site, {});
  const std::string configured = managedDistributionOACID(*served, site.bucket());
  if (!configured.empty()) {
    auto oac = site_.cloudfront().GetOriginAccessControl(ctx, {.Id = configured});
    // Only a missing control falls through to the search. Another failure, such as a denied read,
    // does not show that the control is gone, so it is returned.
    if (!oac && !isMissingOriginAccessControl(oac.error())) {
      return fail(wrap("inspect managed CloudFront origin access control", oac.error()));
    }
    if (oac) {
      if (!oac->OriginAccessControl) return fail("CloudFront returned no managed origin access control");
      // A control that the distribution names but that does not validate is an error; the search
      // by name is not used to replace it.
      VORLIS_TRY(validateOriginAccessControl(oac->OriginAccessControl->OriginAccessControlConfig,
                                             site.bucket(), cfg_.Domain));
      return OriginAccessObservation{.ID = configured};
    }
  }
  VORLIS_ASSIGN(OriginAccessObservation observed, search(ctx, site, {}));
  // Set even when the search found nothing. The change then both creates a control and has the
  // distribution pointed at it.
  observed.unserved = true;
  return observed;
}

// An observation with id "E1" and unserved true gives a reuse of E1 with a distribution repair; an
// empty id with unserved false gives a plain create.
OriginAccessChange OriginAccess::diff(const OriginAccessObservation& observation) {
  return {
      .ID = observation.ID, .create = observation.ID.empty(), .repairsDistribution = observation.unserved};
}

// Passes context phrases, unlike find and observe, so a deploy failure names the step that failed.
Result<OriginAccessObservation> OriginAccess::searchForEnsure(const Context& ctx, const SiteTarget& site) {
  return search(ctx, site,
                {.list = "list CloudFront origin access controls",
                 .readExpected = "inspect existing CloudFront origin access control",
                 .readLegacy = "inspect legacy CloudFront origin access control"});
}

Result<std::string> OriginAccess::ensure(Mutation& mutation) {
  return ensureFrom(mutation, searchForEnsure(mutation.context(), mutation.site()));
}

// Takes the search as a Result so that a caller can run it beforehand and hand over its failure
// too.
Result<std::string> OriginAccess::ensureFrom(Mutation& mutation,
                                             const Result<OriginAccessObservation>& searched) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  // A failed search returns here, before anything is created; treating it as "none found" could
  // lead to a second control.
  VORLIS_ASSIGN(const OriginAccessObservation observed, searched);
  const OriginAccessChange change = diff(observed);
  if (!change.create) return change.ID;

  VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
  VORLIS_TRY(mutation.assertOwned());

  auto created = site_.cloudfront().CreateOriginAccessControl(
      ctx, {.OriginAccessControlConfig = siteOriginAccessControlConfig(site.bucket(), cfg_.Domain)});
  // An id is required as well as success, because the id is what the caller gets back.
  if (created && created->OriginAccessControl && !created->OriginAccessControl->Id.empty()) {
    return created->OriginAccessControl->Id;
  }

  // The create failed or answered without an id: the control may exist all the same.
  std::optional<Error> createError;
  // Kept so that the code below can tell a failed create from an incomplete answer and report the
  // original cause.
  if (!created) createError = created.error();
  // The search is findCurrent, not the wider one: the create used the current name, so a
  // legacy-named control would say nothing about whether it took effect. The lambda uses the
  // context it is handed, not the one of the outer call.
  auto found = site_.reconcileUncertainCreate<std::string>(
      mutation, [this, &site](const Context& c) { return findCurrent(c, site); });
  if (!found) {
    // Both errors are joined, since the failed search leaves open whether the control was created.
    if (createError) {
      return fail(
          join(wrap("create CloudFront origin access control", *createError),
               wrap("rediscover CloudFront origin access control after uncertain creation", found.error())));
    }
    return fail(wrap("rediscover CloudFront origin access control after incomplete creation response",
                     found.error()));
  }
  // The outer Result has already been checked, so the first dereference reaches the optional and
  // the second the id.
  if (*found) return **found;
  // The search worked and found nothing, so the create error is the one worth reporting.
  if (createError) return fail(wrap("create CloudFront origin access control", *createError));
  return fail("CloudFront returned no origin access control and exact rediscovery found none");
}

// Settles on the first listed control with the expected name: it is either returned or refused
// with an error, and later duplicates are not read.
Result<std::optional<std::string>> OriginAccess::findCurrent(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(auto listing, site_.cloudfront().ListAllOriginAccessControls(ctx));
  const std::string expected = naming::ExpectedOACName(site.bucket().view());
  for (const aws::cloudfront::OriginAccessControlSummary& summary : listing) {
    if (summary.Name != expected) continue;
    VORLIS_ASSIGN(auto read, site_.cloudfront().GetOriginAccessControl(ctx, {.Id = summary.Id}));
    if (!read.OriginAccessControl || !read.OriginAccessControl->OriginAccessControlConfig) {
      return fail("CloudFront returned no origin access control configuration");
    }
    // The listing and the read are separate answers, so the name is compared again on the
    // configuration that is about to be validated.
    if (read.OriginAccessControl->OriginAccessControlConfig->Name != expected) {
      return fail("CloudFront returned an origin access control with a mismatched current name");
    }
    VORLIS_TRY(validateOriginAccessControl(read.OriginAccessControl->OriginAccessControlConfig, site.bucket(),
                                           cfg_.Domain));
    // Falls back to the listed id, so an answer that leaves the id out does not produce an empty
    // one.
    return read.OriginAccessControl->Id.empty() ? summary.Id : read.OriginAccessControl->Id;
  }
  return std::nullopt;
}

}  // namespace vorlis::site
