// The site's CloudFront resources as the runtime policy names them: found through the distribution
// that serves the domain, each proved the site's, refreshed right before it is tagged, and tagged
// with the site's ownership tags so that the proof of new credentials can check them.

#include <fmt/format.h>

#include "aws/cloudfront/client.hpp"
#include "aws/errors.hpp"
#include "bootstrap/runtime_checks.hpp"
#include "bootstrap/service.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "model/routing_function_code.hpp"
#include "naming/site_names.hpp"

namespace vorlis::bootstrap {

namespace cf = aws::cloudfront;

namespace {

constexpr std::string_view kViewerRequest = "viewer-request";

bool distributionMatchesDiscovery(const cf::DistributionSummary& summary, std::string_view domain) {
  for (const std::string& alias : summary.Aliases) {
    if (text::equalsIgnoreCaseAscii(alias, domain)) return true;
  }
  return false;
}

// The distribution and its routing function get the same three tags. SiteId comes from the same
// sitePolicyID that ends the managed function prefix below, so the two must stay derived from one
// function.
cf::Tags siteTags(const naming::Namespace& ns, std::string_view domain) {
  return {{{"ManagedBy", ns.ManagedByValue()},
           {"Domain", std::string(domain)},
           {"SiteId", sitePolicyID(domain)}}};
}

}  // namespace

// Picks one distribution, proves from its comment, origin and origin access control that it
// belongs to the site, collects the identifiers the runtime policy needs, reads everything again
// and only then tags. Each refusal returns before the single write, so a failed check leaves the
// distribution's tags as they were.
Result<RuntimeResources> Service::tagExistingDistribution(const Context& ctx, std::string_view partition,
                                                          std::string_view account, std::string_view bucket,
                                                          std::string_view expectedID,
                                                          const MutationGuard& guard) {
  auto listed = cf_->ListAllDistributions(ctx);
  if (!listed) return fail("list CloudFront distributions during IAM bootstrap: {}", listed.error());
  // Points into the list held by `listed`, which must therefore stay alive and unmodified until
  // the ARN comparison near the end.
  const cf::DistributionSummary* found = nullptr;
  for (const cf::DistributionSummary& summary : *listed) {
    // An expected ID replaces the alias search altogether: a distribution with that ID is chosen
    // even if it does not carry the domain. Either way the first match ends the search.
    if (expectedID.empty() ? distributionMatchesDiscovery(summary, cfg_.Domain) : summary.Id == expectedID) {
      found = &summary;
      break;
    }
  }
  // Finding nothing is a success with empty resources, also when an ID was expected. Nothing is
  // tagged and the guard is not called, so a caller can tell this case only by the empty
  // DistributionID.
  if (found == nullptr) return RuntimeResources{};
  const std::string id = found->Id;

  auto current = cf_->GetDistributionConfig(ctx, {.Id = id});
  if (!current)
    return fail("inspect existing CloudFront distribution {} before tagging: {}", id, current.error());
  // Serving the domain is not proof of ownership; the management comment is the first proof. A
  // missing comment is read as an empty one and goes through the same test.
  if (!current->DistributionConfig || !naming::IsExpectedManagementComment(
                                          current->DistributionConfig->comment().value_or(""), cfg_.Domain)) {
    return fail(
        "domain {} is attached to CloudFront distribution {}, which this tool does not manage; refusing to "
        "tag it",
        cfg_.Domain, id);
  }
  const cf::DistributionConfig& config = *current->DistributionConfig;
  const auto origins = config.origins();
  if (origins.empty())
    return fail("refusing to tag CloudFront distribution {} with incomplete origin configuration", id);
  const std::string originDomain = naming::s3OriginDomain(bucket, cfg_.Region);
  std::optional<cf::OriginRef> siteOrigin;
  for (const cf::OriginRef& origin : origins) {
    // All three conditions must hold for one and the same origin. An origin with the expected ID
    // that points at another bucket's domain is passed over, and if no other origin fits, the
    // refusal below follows.
    if (naming::IsExpectedOriginID(origin.id(), bucket) && origin.domainName() == originDomain &&
        origin.hasS3OriginConfig()) {
      siteOrigin = origin;
      break;
    }
  }
  if (!siteOrigin) {
    return fail("refusing to tag CloudFront distribution {}: expected site origin {} was not found", id,
                ns_->OriginID(bucket));
  }
  // An absent ID and an empty one are treated alike. The ID is needed for the lookup that follows,
  // for the collected resources and for the second lookup during the refresh.
  const std::string oacID = siteOrigin->originAccessControlId().value_or("");
  if (oacID.empty())
    return fail("refusing to tag CloudFront distribution {}: managed S3 origin has no origin access control",
                id);

  auto oac = cf_->GetOriginAccessControl(ctx, {.Id = oacID});
  if (!oac) return fail("inspect managed CloudFront origin access control {}: {}", oacID, oac.error());
  // A successful call can still carry no object or no configuration, and both are dereferenced in
  // the next step.
  if (!oac->OriginAccessControl || !oac->OriginAccessControl->OriginAccessControlConfig) {
    return fail("CloudFront returned no managed origin access control during IAM bootstrap");
  }
  VORLIS_TRY(validateRuntimeOriginAccessControl(*oac->OriginAccessControl->OriginAccessControlConfig, bucket,
                                                cfg_.Domain));

  RuntimeResources resources{.AccountID = std::string(account), .DistributionID = id, .OACID = oacID};
  // Without a viewer certificate or an ACM ARN the field stays empty; whether a policy can be made
  // without it is left to renderPolicy below.
  if (auto viewer = config.viewerCertificate())
    resources.CertificateARN = viewer->ACMCertificateArn.value_or("");
  if (auto behavior = config.defaultCacheBehavior()) {
    // The start of the ARN that a function of this site would have in this namespace, for example
    // "arn:aws:cloudfront::123456789012:function/" followed by the prefix and the site ID. The
    // region part is empty because CloudFront is global. It serves to tell a damaged managed
    // association from a foreign one.
    const std::string managedPrefix = fmt::format("arn:{}:cloudfront::{}:function/{}{}", partition, account,
                                                  ns_->RoutingFunctionPrefix(), sitePolicyID(cfg_.Domain));
    for (const cf::FunctionAssociation& association : behavior->functionAssociations()) {
      if (association.EventType != kViewerRequest) continue;
      auto valid =
          naming::ValidateManagedRoutingFunctionARN(partition, account, cfg_.Domain, association.FunctionARN);
      if (valid) {
        resources.FunctionARN = association.FunctionARN;
        break;
      }
      // An invalid ARN is fatal only if it begins like one of the site's own. A foreign
      // viewer-request function is skipped, which leaves FunctionARN empty.
      if (association.FunctionARN.starts_with(managedPrefix)) {
        return fail("refusing malformed managed CloudFront routing function association {}: {}",
                    quote(association.FunctionARN), valid.error());
      }
    }
  }
  // The policy is rendered only as a test and the text is dropped: resources that cannot yield a
  // policy stop the run before the tag is written.
  if (auto valid = renderPolicy(partition, account, bucket, resources); !valid) {
    return fail("validate managed CloudFront runtime resources: {}", valid.error());
  }
  if (!expectedID.empty() && expectedID != id) {
    return fail("deployed CloudFront distribution {} does not match managed distribution {}", expectedID, id);
  }
  VORLIS_TRY(refreshDistributionBeforeTag(ctx, id, bucket, resources));

  const std::string arn = fmt::format("arn:{}:cloudfront::{}:distribution/{}", partition, account, id);
  // The ARN to be tagged is built from partition, account and ID, so a listed ARN that differs,
  // say in its account, shows that the wrong resource would be addressed. An empty listed ARN is
  // accepted.
  if (!found->ARN.empty() && found->ARN != arn) {
    return fail("refusing to tag CloudFront distribution {} because AWS returned unexpected ARN {}", id,
                found->ARN);
  }
  // The guard comes after the last read and directly before the write; moving a slow call between
  // them would widen the time in which its answer can go stale.
  VORLIS_TRY(guard(ctx, "immediately before tagging the managed CloudFront distribution"));
  if (auto tagged = cf_->TagResource(ctx, {.Resource = arn, .Tags = siteTags(*ns_, cfg_.Domain)}); !tagged) {
    return fail("tag existing CloudFront distribution {}: {}", id, tagged.error());
  }
  return resources;
}

// Repeats the ownership reads against the identifiers already collected, to catch a change made
// since the first pass. It writes nothing; the caller tags only when it succeeds.
Status Service::refreshDistributionBeforeTag(const Context& ctx, std::string_view id, std::string_view bucket,
                                             const RuntimeResources& resources) {
  // The empty test is needed beside the comparison, since an empty ID would equal the
  // DistributionID of empty resources.
  if (id.empty() || id != resources.DistributionID) {
    return fail("refusing to tag a CloudFront distribution whose exact ID changed");
  }
  auto current = cf_->GetDistributionConfig(ctx, {.Id = std::string(id)});
  if (!current) {
    return fail("refresh exact CloudFront distribution {} immediately before tagging: {}", id,
                current.error());
  }
  if (!current->DistributionConfig || !naming::IsExpectedManagementComment(
                                          current->DistributionConfig->comment().value_or(""), cfg_.Domain)) {
    return fail("refusing to tag CloudFront distribution {} because its management configuration changed",
                id);
  }
  if (auto valid =
          validateRuntimeDistributionConfig(*current->DistributionConfig, bucket, cfg_.Region, resources);
      !valid) {
    return fail("refresh exact CloudFront distribution before tagging: {}", valid.error());
  }
  auto oac = cf_->GetOriginAccessControl(ctx, {.Id = resources.OACID});
  if (!oac) {
    return fail("refresh managed CloudFront origin access control {} immediately before tagging: {}",
                resources.OACID, oac.error());
  }
  // The returned ID must be the one asked for, so that the configuration checked next belongs to
  // the control the distribution was found to use.
  if (!oac->OriginAccessControl || oac->OriginAccessControl->Id != resources.OACID ||
      !oac->OriginAccessControl->OriginAccessControlConfig) {
    return fail("CloudFront returned mismatched origin access control metadata before tagging");
  }
  return validateRuntimeOriginAccessControl(*oac->OriginAccessControl->OriginAccessControlConfig, bucket,
                                            cfg_.Domain);
}

// Goes from ARN to name, checks the function's metadata twice, then its LIVE code, and tags last.
// An empty ARN means the distribution has no managed function, and succeeds without any call.
Status Service::tagExistingRoutingFunction(const Context& ctx, std::string_view partition,
                                           std::string_view account, std::string_view functionARN,
                                           const MutationGuard& guard) {
  if (functionARN.empty()) return {};
  auto name = naming::ValidateManagedRoutingFunctionARN(partition, account, cfg_.Domain, functionARN);
  if (!name) return fail("validate managed CloudFront routing function ARN: {}", name.error());

  auto described = cf_->DescribeFunction(ctx, {.Name = *name});
  if (!described) {
    // A missing function is an error here and not "nothing to tag", because the ARN was taken from
    // an association.
    if (aws::hasApiErrorCode(described.error(), "NoSuchFunctionExists")) {
      return fail("managed CloudFront distribution references routing function {}, but it does not exist",
                  *name);
    }
    return fail("inspect existing CloudFront routing function: {}", described.error());
  }
  if (auto valid =
          validateRuntimeRoutingFunction(described->FunctionSummary, *name, functionARN, cfg_.Domain);
      !valid) {
    return fail("refusing to tag CloudFront routing function {}: {}", *name, valid.error());
  }
  auto refreshed = cf_->DescribeFunction(ctx, {.Name = *name, .Stage = "DEVELOPMENT"});
  if (!refreshed) {
    return fail("refresh exact CloudFront routing function immediately before tagging: {}",
                refreshed.error());
  }
  if (auto valid =
          validateRuntimeRoutingFunction(refreshed->FunctionSummary, *name, functionARN, cfg_.Domain);
      !valid) {
    return fail("refusing to tag refreshed CloudFront routing function {}: {}", *name, valid.error());
  }
  // A managed function that the configuration no longer calls for is refused rather than skipped,
  // so the whole step fails.
  if (!site::ExpectedRoutingFunction(cfg_)) {
    return fail(
        "refusing to tag CloudFront routing function {} because the current configuration requires no "
        "managed function",
        *name);
  }
  // The descriptions above carry only metadata, so the code needs its own read. LIVE is the stage
  // that serves viewers, and its code must match what the configuration produces.
  auto live = cf_->GetFunction(ctx, {.Name = *name, .Stage = "LIVE"});
  if (!live) return fail("read exact LIVE CloudFront routing function before tagging: {}", live.error());
  if (auto exact = requireExactRoutingFunctionCode(cfg_, live->FunctionCode); !exact) {
    return fail("refusing to tag CloudFront routing function {}: {}", *name, exact.error());
  }
  VORLIS_TRY(guard(ctx, "immediately before tagging the managed CloudFront routing function"));
  if (auto tagged =
          cf_->TagResource(ctx, {.Resource = std::string(functionARN), .Tags = siteTags(*ns_, cfg_.Domain)});
      !tagged) {
    return fail("tag existing CloudFront routing function {}: {}", *name, tagged.error());
  }
  return {};
}

}  // namespace vorlis::bootstrap
