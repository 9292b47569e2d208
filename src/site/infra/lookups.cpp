/*
 * Decides which ACM certificates and CloudFront origin access controls can belong to a site. The
 * certificate helpers and originAccessControlCandidates work on data already fetched and call no
 * AWS service. searchSiteOriginAccessControl does the calling: it lists the controls, has
 * originAccessControlCandidates sort them by name, then reads and validates the candidates. A name
 * match alone is not enough there, since a control is returned only after its configuration
 * validates.
 */
#include "site/infra/lookups.hpp"

#include <algorithm>
#include <map>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/cloudfront_ownership.hpp"

namespace vorlis::site {

namespace {

// Folds ASCII letters only, so 'E' (69) becomes 101 and equals 'e', while other bytes must match
// exactly. Passing both end iterators makes strings of different length unequal without reading
// past the shorter one.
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
  // Both tags must be present before their values are read. The domain comparison is
  // case-sensitive here, unlike in certificateCovers: a tag of "Example.com" does not match
  // "example.com".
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
              // Status decides only when exactly one of the two is issued; otherwise the ARN gives
              // a stable order. Issued "b", pending "a" and issued "c" come out as b, c, a.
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
      // A later control with the expected name is dropped here and does not become a legacy
      // candidate.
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

  // Once a control has the expected name, the answer depends on it alone: a failed read or
  // validation is returned, and the legacy candidates are not tried.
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
      // A denied legacy control is passed over, but another failure ends the search, because going
      // on could report nothing found while the site's control exists.
      if (isAccessDeniedError(read.error())) continue;
      return fail(wordedError(words.readLegacy, read.error()));
    }
    if (!read->OriginAccessControl) continue;
    if (!validateOriginAccessControl(read->OriginAccessControl->OriginAccessControlConfig, bucket, domain))
      continue;
    return withID(*read->OriginAccessControl, id);
  }
  // Reached when no control has the expected name and the legacy candidates, if there were some,
  // were all skipped.
  return std::nullopt;
}

}  // namespace vorlis::site
