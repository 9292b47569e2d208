#include "site/infra/lookups.hpp"

#include <algorithm>
#include <map>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/infrastructure.hpp"

namespace vorlis::site {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// The failure wrapped with `context`, or as it is when there is no context.
Error wordedError(std::string_view context, const Error& err) {
  return context.empty() ? err : wrap(context, err);
}

}  // namespace

bool certificateTagsOwnedBySite(const std::vector<aws::acm::Tag>& tags, std::string_view domain) {
  std::map<std::string, std::string, std::less<>> byKey;
  for (const aws::acm::Tag& t : tags)
    byKey.insert_or_assign(t.Key, t.Value);
  auto managedBy = byKey.find(kTagManagedBy);
  auto tagged = byKey.find(kTagDomain);
  return managedBy != byKey.end() && naming::IsManagedByValue(managedBy->second) && tagged != byKey.end() &&
         tagged->second == domain;
}

bool certificateCovers(std::span<const std::string> subjectAlternativeNames,
                       std::span<const std::string> domains) {
  return std::all_of(domains.begin(), domains.end(), [&](const std::string& domain) {
    return std::any_of(subjectAlternativeNames.begin(), subjectAlternativeNames.end(),
                       [&](const std::string& name) { return equalFold(name, domain); });
  });
}

std::vector<aws::acm::CertificateSummary> certificateCandidates(std::vector<aws::acm::CertificateSummary> all,
                                                                std::string_view domain) {
  std::erase_if(all, [&](const aws::acm::CertificateSummary& c) { return !equalFold(c.DomainName, domain); });
  std::sort(all.begin(), all.end(),
            [](const aws::acm::CertificateSummary& a, const aws::acm::CertificateSummary& b) {
              const bool aIssued = a.Status == kCertificateIssued;
              const bool bIssued = b.Status == kCertificateIssued;
              if (aIssued != bIssued) return aIssued;
              return a.CertificateArn < b.CertificateArn;
            });
  return all;
}

OriginAccessControlCandidates originAccessControlCandidates(
    std::span<const aws::cloudfront::OriginAccessControlSummary> listing, const BucketName& bucket) {
  const std::string expected = naming::ExpectedOACName(bucket.view());
  const std::string truncated =
      naming::truncatedOACName(naming::ForBucket(bucket.view()).Slug(), bucket.view());
  OriginAccessControlCandidates found;
  for (const aws::cloudfront::OriginAccessControlSummary& summary : listing) {
    if (summary.Name == expected) {
      if (!found.expectedID) found.expectedID = summary.Id;
    } else if (truncated != expected && summary.Name == truncated) {
      found.legacyIDs.push_back(summary.Id);
    }
  }
  return found;
}

Result<std::optional<aws::cloudfront::OriginAccessControl>> searchSiteOriginAccessControl(
    const Context& ctx, aws::cloudfront::Client& cf, const BucketName& bucket, std::string_view domain,
    const OriginAccessControlSearchWords& words) {
  auto listing = cf.ListAllOriginAccessControls(ctx);
  if (!listing) return fail(wordedError(words.list, listing.error()));
  const OriginAccessControlCandidates candidates = originAccessControlCandidates(*listing, bucket);

  // The id a read answers, or the listed one when the answer leaves it out.
  auto withID = [](aws::cloudfront::OriginAccessControl control, const std::string& listedID) {
    if (control.Id.empty()) control.Id = listedID;
    return control;
  };

  if (candidates.expectedID) {
    auto read = cf.GetOriginAccessControl(ctx, {.Id = *candidates.expectedID});
    if (!read) return fail(wordedError(words.readExpected, read.error()));
    if (!read->OriginAccessControl || !read->OriginAccessControl->OriginAccessControlConfig) {
      return fail("CloudFront returned no origin access control configuration");
    }
    VORLIS_TRY(
        validateOriginAccessControl(read->OriginAccessControl->OriginAccessControlConfig, bucket, domain));
    return withID(*read->OriginAccessControl, *candidates.expectedID);
  }

  for (const std::string& id : candidates.legacyIDs) {
    auto read = cf.GetOriginAccessControl(ctx, {.Id = id});
    if (!read) {
      if (isAccessDeniedError(read.error())) continue;
      return fail(wordedError(words.readLegacy, read.error()));
    }
    if (!read->OriginAccessControl) continue;
    if (!validateOriginAccessControl(read->OriginAccessControl->OriginAccessControlConfig, bucket, domain))
      continue;
    return withID(*read->OriginAccessControl, id);
  }
  return std::nullopt;
}

// --- Infrastructure ------------------------------------------------------------------------------

Result<bool> Infrastructure::certificateOwnedBySite(const Context& ctx, std::string_view certificateArn) {
  auto tags = site_.acm().ListTagsForCertificate(ctx, {.CertificateArn = std::string(certificateArn)});
  if (!tags) return fail(wrap("inspect certificate ownership tags", tags.error()));
  return certificateTagsOwnedBySite(tags->Tags, cfg_.Domain);
}

Result<std::optional<aws::acm::CertificateSummary>> Infrastructure::findCertificateReadOnly(
    const Context& ctx) {
  aws::acm::ListCertificatesInput input;
  input.CertificateStatuses = {std::string(kCertificateIssued), std::string(kCertificatePendingValidation)};
  auto listing = site_.acm().ListAllCertificates(ctx, std::move(input));
  if (!listing) return fail(wrap("list ACM certificates", listing.error()));

  const std::vector<std::string> domains = site_.allDomains();
  for (const aws::acm::CertificateSummary& candidate :
       certificateCandidates(std::move(*listing), cfg_.Domain)) {
    const std::string& arn = candidate.CertificateArn;
    auto owned = certificateOwnedBySite(ctx, arn);
    if (!owned) {
      if (isAccessDeniedError(owned.error())) continue;
      return fail("inspect ACM certificate {} ownership tags: {}", arn, owned.error());
    }
    if (!*owned) continue;
    auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = arn});
    if (!described) return fail("describe owned ACM certificate {}: {}", arn, described.error());
    if (described->Certificate &&
        certificateCovers(described->Certificate->SubjectAlternativeNames, domains)) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<std::optional<aws::cloudfront::DescribeFunctionOutput>> Infrastructure::inspectRoutingFunction(
    const Context& ctx, const SiteTarget& site, std::string_view name) {
  auto described =
      site_.cloudfront().DescribeFunction(ctx, {.Name = std::string(name), .Stage = "DEVELOPMENT"});
  if (!described) {
    if (aws::httpStatus(described.error()) == 404 ||
        isAPIErrorCode(described.error(), "NoSuchFunctionExists")) {
      return std::nullopt;
    }
    return fail("describe managed CloudFront routing function {}: {}", name, described.error());
  }
  const std::optional<aws::cloudfront::FunctionSummary>& summary = described->FunctionSummary;
  if (!summary || summary->Name != name || !hasFunctionMetadata(*summary)) {
    return fail("refusing CloudFront Function {} because DescribeFunction returned mismatched metadata",
                name);
  }
  auto validated = naming::ValidateManagedRoutingFunctionARN(
      site.partition().view(), site.account().view(), cfg_.Domain, summary->FunctionMetadata.FunctionARN);
  if (!validated || *validated != name) {
    return fail("refusing CloudFront Function {} because its ARN is not the exact managed site identity",
                name);
  }
  VORLIS_TRY(assertRoutingFunctionOwnership(ctx, summary, name));
  return std::move(*described);
}

Result<std::optional<aws::cloudfront::OriginAccessControl>> Infrastructure::inspectOriginAccessControl(
    const Context& ctx, const SiteTarget& site) {
  return searchSiteOriginAccessControl(ctx, site_.cloudfront(), site.bucket(), cfg_.Domain, {});
}

}  // namespace vorlis::site
