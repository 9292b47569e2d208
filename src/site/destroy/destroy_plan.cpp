// The pure rules of the destroy plan (see destroy_plan.hpp).

#include "site/destroy/destroy_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/distribution_reconcile.hpp"

namespace vorlis::site {

namespace {

// Turns preflight data and CloudFront, ACM and S3 records into plan rows, names, ARNs and
// verdicts, without sending a request or keeping state. Functions that can refuse their input
// return a Result or Status, and the others return plain values. The ARN helpers build on each
// other: destroyDistributionARN gives the value that externalCertificateUses leaves out, and
// destroyCertificateFromDistribution feeds the exact-target check. Some tests mirror those in
// destroy.cpp, so a change to a retention rule has to be made in both places.
constexpr std::string_view kViewerRequestEvent = "viewer-request";

bool contains(std::span<const std::string> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Rows follow reading order, not strictly execution order: the bucket policy row comes near the
// end, while destroyLocked edits the policy before it touches functions, access control and
// certificates.
std::vector<PlanAction> destroyPlanActions(bool retainBucket, const destroyPreflight& preflight) {
  std::vector<PlanAction> rows;
  if (preflight.distribution) {
    rows.push_back({"delete", "CloudFront " + preflight.distribution->Id, "disable, wait, then delete"});
  }
  for (const ownedRoutingFunction& function : preflight.ownedRoutingFunctions) {
    // A forecast from preflight data; the cleanup decides again at execution, hence the
    // conditional action name in the other branch.
    if (preflight.externallyAssociatedFunctions.contains(function.ARN)) {
      rows.push_back({"retain", "CloudFront Function " + function.Name,
                      "associated with another CloudFront distribution"});
    } else {
      rows.push_back({"delete-if-unassociated", "CloudFront Function " + function.Name,
                      "association safety is rechecked at execution"});
    }
  }
  if (!preflight.oacID.empty()) {
    rows.push_back({"delete", "CloudFront OAC " + preflight.oacID, "ownership preflight passed"});
  }
  for (const std::string& arn : preflight.ownedCertificates) {
    auto uses = preflight.certificateExternalUses.find(arn);
    // The same test as in disposeCertificates: a missing entry and an empty list both count as
    // unused elsewhere.
    if (uses != preflight.certificateExternalUses.end() && !uses->second.empty()) {
      rows.push_back({"retain", arn,
                      "still in use outside the exact target distribution: " +
                          fmt::format("{}", fmt::join(uses->second, ", "))});
    } else {
      rows.push_back({"delete", arn, "exact site ownership tags passed preflight"});
    }
  }
  if (!preflight.attachedCertificate.empty() &&
      !contains(preflight.ownedCertificates, preflight.attachedCertificate)) {
    rows.push_back({"retain", preflight.attachedCertificate,
                    "distribution-attached certificate ownership tags do not match this site"});
  }
  const std::string bucketURL = "s3://" + preflight.site.bucket().str();
  // An absent bucket matches neither branch and gets no row.
  if (preflight.bucketExists && retainBucket) {
    if (!preflight.policyDistributionID.empty()) {
      rows.push_back(
          {"update", bucketURL + " bucket policy",
           "remove exact CloudFront read grant for deleted distribution " + preflight.policyDistributionID});
    }
    rows.push_back({"retain", bucketURL, "bucket and all content"});
  } else if (preflight.bucketExists) {
    rows.push_back({"delete", bucketURL, "all versions and bucket"});
  }
  rows.push_back({"retain", "Namecheap DNS and IAM user",
                  "remove separately after confirming the site is no longer needed"});
  return rows;
}

// Has three outcomes: a valid managed name, an empty string when no association concerns this
// site, or an error for one that resembles the site's but fails validation. The first association
// that gives a name or an error ends the search.
Result<std::string> managedRoutingFunctionNameFromDistribution(
    const aws::cloudfront::DistributionConfig& config, const SiteTarget& site, std::string_view domain) {
  std::optional<aws::cloudfront::DefaultCacheBehaviorRef> behavior = config.defaultCacheBehavior();
  if (!behavior) return std::string();
  // CloudFront ARNs carry no region, hence the double colon: partition aws and account
  // 111122223333 give arn:aws:cloudfront::111122223333:function/.
  const std::string functionPrefix =
      fmt::format("arn:{}:cloudfront::{}:function/", site.partition(), site.account());
  for (const aws::cloudfront::FunctionAssociation& association : behavior->functionAssociations()) {
    if (association.EventType != kViewerRequestEvent) continue;
    // A failed validation is not yet an error, since the operator may have attached an unrelated
    // function; the loop below tells the two apart.
    auto name = naming::ValidateManagedRoutingFunctionARN(site.partition().view(), site.account().view(),
                                                          domain, association.FunctionARN);
    if (name) return std::move(*name);
    for (const std::string& base : naming::routingFunctionBaseNames(domain)) {
      // A prefix match, so it is deliberately broad: with a base name of abc, a function abc-old
      // that failed validation is refused rather than ignored.
      if (association.FunctionARN.starts_with(functionPrefix + base)) {
        return fail("refusing malformed managed CloudFront routing function association {}: {}",
                    quote(association.FunctionARN), name.error());
      }
    }
  }
  return std::string();
}

// Adds to what the set already holds, so one set can gather several distributions; a function used
// by two behaviours is stored once.
void addFunctionAssociationARNs(const aws::cloudfront::DistributionSummary& summary,
                                std::set<std::string>& arns) {
  auto collect = [&arns](const aws::cloudfront::CacheBehaviorSummary& behavior) {
    for (const aws::cloudfront::FunctionAssociation& association : behavior.FunctionAssociations) {
      if (!association.FunctionARN.empty()) arns.insert(association.FunctionARN);
    }
  };
  collect(summary.DefaultCacheBehavior);
  for (const aws::cloudfront::CacheBehaviorSummary& behavior : summary.CacheBehaviors)
    collect(behavior);
}

std::string destroyCertificateFromDistribution(const aws::cloudfront::DistributionConfig& config) {
  std::optional<aws::cloudfront::ViewerCertificate> certificate = config.viewerCertificate();
  if (!certificate || !certificate->ACMCertificateArn) return {};
  // An ARN of nothing but whitespace trims to empty and so reads the same as no certificate.
  return text::trimmed(*certificate->ACMCertificateArn);
}

std::string destroyDistributionARN(const aws::cloudfront::DistributionSummary& summary,
                                   const SiteTarget& site) {
  // The result is compared with ACM's InUseBy entries as plain text. If the formed ARN differed
  // from ACM's, the site's own distribution would count as an outside use and its certificate
  // would be kept.
  if (!summary.ARN.empty()) return summary.ARN;
  return fmt::format("arn:{}:cloudfront::{}:distribution/{}", site.partition(), site.account(), summary.Id);
}

// With distribution D, the entries " B ", "A", "D" and "B" give A, B: trimming comes first, D is
// skipped and the second B is dropped. An empty distributionARN excludes nothing, because empty
// entries have already been refused.
Result<std::vector<std::string>> externalCertificateUses(std::span<const std::string> inUseBy,
                                                         std::string_view distributionARN) {
  std::vector<std::string> uses;
  for (const std::string& entry : inUseBy) {
    std::string arn = text::trimmed(entry);
    // One blank entry fails the whole call, since it means a use that cannot be identified.
    if (arn.empty()) return fail("ACM returned an empty InUseBy resource ARN");
    if (arn == distributionARN || contains(uses, arn)) continue;
    uses.push_back(std::move(arn));
  }
  std::sort(uses.begin(), uses.end());
  return uses;
}

// For uses A and B the text ends in "(still in use outside the exact target distribution: A, B)".
std::string certificateUseRetention(std::string_view arn, std::span<const std::string> uses) {
  return fmt::format("{} (still in use outside the exact target distribution: {})", arn,
                     fmt::join(uses, ", "));
}

Status assertExactDestroyDistributionTargets(const aws::cloudfront::DistributionConfig& config,
                                             const SiteTarget& site, std::string_view certificateARN,
                                             std::string_view oacID) {
  const std::string configured = destroyCertificateFromDistribution(config);
  // Tested first so that a missing certificate gets its own message instead of a mismatch against
  // an empty value.
  if (configured.empty()) {
    return fail(
        "owned CloudFront distribution has no ACM certificate ARN; refusing certificate discovery by domain");
  }
  if (certificateARN.empty() || configured != certificateARN) {
    return fail("ACM certificate ARN is {}, want confirmed target {}", quote(configured),
                quote(certificateARN));
  }
  const std::string origin = managedDistributionOACID(config, site.bucket());
  // Without the empty test, a distribution with no access control and an empty confirmed ID would
  // compare equal and pass.
  if (oacID.empty() || origin != oacID) {
    return fail("origin access control ID is {}, want confirmed target {}", quote(origin), quote(oacID));
  }
  return {};
}

// Delete markers have version IDs of their own and must be listed too: S3 refuses to delete a
// bucket that still holds any. Covers one page, so the caller has to go through the rest.
std::vector<bucketVersionRef> versionRefs(const aws::s3::ListObjectVersionsOutput& page) {
  std::vector<bucketVersionRef> refs;
  refs.reserve(page.Versions.size() + page.DeleteMarkers.size());
  for (const aws::s3::ObjectVersion& version : page.Versions)
    refs.push_back({version.Key, version.VersionId});
  for (const aws::s3::DeleteMarkerEntry& marker : page.DeleteMarkers)
    refs.push_back({marker.Key, marker.VersionId});
  return refs;
}

// Compares whole keys, so an object whose key merely starts with a control key counts as ordinary
// content.
bool isDestroyControlKey(std::string_view key, const SiteTarget& site) {
  return key == site.ns().OwnershipKey() || key == site.ns().MutationLockKey();
}

}  // namespace vorlis::site
