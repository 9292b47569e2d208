#pragma once
// What a destroy found before it changes anything, and the pure rules around it: the preflight
// record (every target, proved to be the site's), the plan rows shown to the operator, and the
// checks the execution repeats right before each change. The steps that read AWS are members of
// `Destroyer` (site/destroy/destroyer.hpp).

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "core/error.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

// The exact targets of one destroy, read-only, in the order the preflight finds them.
struct destroyPreflight {
  SiteTarget site;
  // The bucket proved the site's by its marker; nullopt when it does not exist or lost its marker.
  std::optional<ProvenSite> proven{};
  bool bucketExists = false;
  // The bucket exists without its ownership marker because an earlier destroy stopped inside its final
  // deletion: its tags are the site's and nothing but marker and lock versions is left in it.
  bool bucketAwaitsFinalDeletion = false;
  std::optional<aws::cloudfront::DistributionSummary> distribution{};
  aws::cloudfront::GetDistributionConfigOutput distributionConfig{};  // read and proved during preflight
  std::optional<aws::cloudfront::DescribeFunctionOutput> routingFunction{};
  std::string routingFunctionName{};
  std::vector<ownedRoutingFunction> ownedRoutingFunctions{};
  std::set<std::string> externallyAssociatedFunctions{};  // ARNs used by any other distribution
  std::string oacID{};                                    // empty when none was found
  std::string attachedCertificate{};                      // the distribution's certificate ARN
  std::vector<std::string> ownedCertificates{};           // sorted by ARN
  std::map<std::string, std::vector<std::string>> certificateExternalUses{};
  std::string policyDistributionID{};  // bucket retained only
};

// The rows of the destroy plan, in the order an operator reads them.
std::vector<PlanAction> destroyPlanActions(bool retainBucket, const destroyPreflight& preflight);

// The name of the site's routing function that the default cache behaviour runs on viewer requests;
// empty when there is none. An association that looks like the site's but is not a valid managed
// ARN is refused.
Result<std::string> managedRoutingFunctionNameFromDistribution(
    const aws::cloudfront::DistributionConfig& config, const SiteTarget& site, std::string_view domain);

// Adds the function ARNs of every cache behaviour of the summary to `arns`.
void addFunctionAssociationARNs(const aws::cloudfront::DistributionSummary& summary,
                                std::set<std::string>& arns);

// The ACM certificate ARN of the configuration's viewer certificate; empty when it names none.
std::string destroyCertificateFromDistribution(const aws::cloudfront::DistributionConfig& config);

// The distribution's ARN as the listing gave it, or formed from the site's partition and account and the id.
std::string destroyDistributionARN(const aws::cloudfront::DistributionSummary& summary,
                                   const SiteTarget& site);

// The resources other than `distributionARN` that ACM says use a certificate, trimmed, without
// duplicates, sorted. An empty entry is refused.
Result<std::vector<std::string>> externalCertificateUses(std::span<const std::string> inUseBy,
                                                         std::string_view distributionARN);

// The retained-certificate text for uses elsewhere.
std::string certificateUseRetention(std::string_view arn, std::span<const std::string> uses);

// The distribution still serves with exactly the certificate and origin access control the preflight
// confirmed.
Status assertExactDestroyDistributionTargets(const aws::cloudfront::DistributionConfig& config,
                                             const SiteTarget& site, std::string_view certificateARN,
                                             std::string_view oacID);

// One object version or delete marker to delete.
struct bucketVersionRef {
  std::string key;
  std::string versionID;
  friend bool operator==(const bucketVersionRef&, const bucketVersionRef&) = default;
};

// The page's object versions, then its delete markers.
std::vector<bucketVersionRef> versionRefs(const aws::s3::ListObjectVersionsOutput& page);

// The ownership marker and the lock object go last when a bucket is deleted.
bool isDestroyControlKey(std::string_view key, const SiteTarget& site);

}  // namespace vorlis::site
