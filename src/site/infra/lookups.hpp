#pragma once
// Read-only lookups of the site's ACM certificate, routing function and origin access control, for
// deploy, inspection, plan, DNS automation and destroy. They combine the managed names with the
// ownership proofs: an absent resource is answered as absent; one that exists but cannot be shown
// to be the site's is skipped or refused, as each lookup says. Nothing here changes anything.
//
// The lookups that call AWS are steps of the resources: `Certificate::find`,
// `Certificate::ownedBySite`, `RoutingFunction::inspect`, `OriginAccess::find`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "site/api/certificate_status.hpp"

namespace vorlis::site {

// Tags ManagedBy (either namespace) and Domain (exactly `domain`); of duplicate keys the later wins.
bool certificateTagsOwnedBySite(const std::vector<aws::acm::Tag>& tags, std::string_view domain);

// Every domain equals, ignoring letter case, one of the subject alternative names. Extra names are
// allowed; wildcards are not expanded.
bool certificateCovers(std::span<const std::string> subjectAlternativeNames,
                       std::span<const std::string> domains);

// The candidates in the order they are tried: those for `domain` (letter case ignored), issued ones
// first, then by ARN.
std::vector<aws::acm::CertificateSummary> certificateCandidates(std::vector<aws::acm::CertificateSummary> all,
                                                                std::string_view domain);

// Where the site's origin access control may be in a listing: the first control named exactly as
// expected, and the controls named with the legacy 64-byte cut of a longer name, in listing order.
struct OriginAccessControlCandidates {
  std::optional<std::string> expectedID;
  std::vector<std::string> legacyIDs;
};
OriginAccessControlCandidates originAccessControlCandidates(
    std::span<const aws::cloudfront::OriginAccessControlSummary> listing, const BucketName& bucket);

// The wording of the steps of an origin access control search: the context phrase each failure is
// wrapped with, or empty to return the failure as it is.
struct OriginAccessControlSearchWords {
  std::string_view list;
  std::string_view readExpected;
  std::string_view readLegacy;
};

// Lists every origin access control of the account and returns the site's: the first one named as
// expected, read and validated (a foreign description or signing configuration is refused, not
// skipped); otherwise the first legacy-named one that reads and validates (one that is denied or
// does not validate is skipped). Nothing found: nullopt.
Result<std::optional<aws::cloudfront::OriginAccessControl>> searchSiteOriginAccessControl(
    const Context& ctx, aws::cloudfront::Client& cf, const BucketName& bucket, std::string_view domain,
    const OriginAccessControlSearchWords& words);

}  // namespace vorlis::site
