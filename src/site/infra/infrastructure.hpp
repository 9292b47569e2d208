#pragma once
// The site's infrastructure: the bucket and its ownership proof, the lifecycle generation record,
// the certificate, the origin access control, the routing function, the distribution, the bucket
// policy, the read-only lookups of all of these and the DNS records they need. Every resource is
// proved to be the site's before it is touched; anything created or repaired passes the
// provisioning gate first; every change runs under the release mutation lease the caller holds.
//
// The steps are grouped below by the file of this folder that holds them.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"
#include "dns/records.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/bucket.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/certificate.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

struct OwnershipReads;

class Infrastructure {
 public:
  explicit Infrastructure(SiteContext& site)
      : bucket(site), lifecycle(site, *this), policy(site, *this), site_(site), cfg_(site.config()) {}
  Infrastructure(const Infrastructure&) = delete;
  Infrastructure& operator=(const Infrastructure&) = delete;

  // The site bucket, its ownership proof and its private controls.
  SiteBucket bucket;
  // The lifecycle generation record.
  LifecycleRecord lifecycle;
  // The bucket policy: the distribution's read grant and its guards.
  BucketPolicy policy;

  // --- CloudFront ownership (cloudfront_ownership.cpp) -------------------------------------------

  // Reads the tags of `arn` afresh and refuses the resource unless they are the site's;
  // `resourceText` names it in messages ("CloudFront distribution E2ABC").
  Status assertCloudFrontResourceOwnership(const Context& ctx, std::string_view arn,
                                           std::string_view resourceText);
  // The distribution's comment and private S3 origin of the site's bucket, then its tags. A missing
  // summary or configuration is refused.
  Status assertDistributionOwnership(const Context& ctx, const SiteTarget& site,
                                     const aws::cloudfront::DistributionSummary* summary,
                                     const aws::cloudfront::DistributionConfig* config);
  // The same for a distribution as GetDistribution answers it (with its configuration).
  Status assertDistributionOwnership(const Context& ctx, const SiteTarget& site,
                                     const std::optional<aws::cloudfront::Distribution>& distribution);
  // A routing function's comment and metadata as DescribeFunction answered them, then its tags.
  Status assertRoutingFunctionOwnership(const Context& ctx,
                                        const std::optional<aws::cloudfront::FunctionSummary>& description,
                                        std::string_view name);

  // --- Read-only lookups (lookups.cpp) -----------------------------------------------------------

  // The site's certificate for the configured domain (issued or pending validation, owned, covering
  // every configured host name; issued ones preferred), or nullopt.
  Result<std::optional<aws::acm::CertificateSummary>> findCertificateReadOnly(const Context& ctx);
  // Whether the certificate's tags are the site's.
  Result<bool> certificateOwnedBySite(const Context& ctx, std::string_view certificateArn);
  // The DEVELOPMENT description (and its ETag) of the site's routing function of that exact name,
  // proved to be the site's; nullopt when it does not exist.
  Result<std::optional<aws::cloudfront::DescribeFunctionOutput>> inspectRoutingFunction(
      const Context& ctx, const SiteTarget& site, std::string_view name);
  // The site's origin access control under its managed or legacy name, or nullopt.
  Result<std::optional<aws::cloudfront::OriginAccessControl>> inspectOriginAccessControl(
      const Context& ctx, const SiteTarget& site);

  // --- Origin access control (origin_access.cpp) -------------------------------------------------

  // The id of the site's origin access control, created (with provisioning rights, under the lease)
  // when none exists.
  Result<std::string> ensureOriginAccessControl(Mutation& mutation);
  // The id of the control with the current managed name, validated; nullopt when there is none.
  Result<std::optional<std::string>> inspectCurrentOriginAccessControl(const Context& ctx,
                                                                       const SiteTarget& site);

  // --- TLS certificate (certificate.cpp) ---------------------------------------------------------

  // The site's certificate: the one found (owned, covering every configured host name), or one
  // requested with the lifecycle generation's token, which only a provisioning run has (under the
  // lease, found again when the answer is in doubt). The generation then records it. Returns its
  // ARN, status and the validation records ACM has published within a short wait; a pending
  // certificate is no error.
  Result<EnsuredCertificate> ensureCertificate(Mutation& mutation, lifecycleGenerationState* lifecycle);
  Result<std::string> requestCertificate(Mutation& mutation, const lifecycleGenerationState* lifecycle);
  // Describes the certificate every `interval` (of the site context's clock) until it is issued or a
  // validation record is published, for at most `limit` (zero: no bound); then the latest answer.
  Result<aws::acm::DescribeCertificateOutput> waitForCertificateDetails(const Context& ctx,
                                                                        std::string_view arn,
                                                                        Time::Duration interval,
                                                                        Time::Duration limit);

  // --- Routing function (routing_function.cpp) ---------------------------------------------------

  // The function the configuration needs, with its ARN in the site's account; all empty when it
  // needs none.
  Result<DesiredRoutingFunction> desiredRoutingFunction(const SiteTarget& site) const;
  // Creates (with provisioning rights) or updates the desired function, then publishes it; every
  // change under the lease and after a fresh ownership check. Returns the published ARN, empty when
  // no function is needed.
  Result<std::string> ensureRoutingFunction(Mutation& mutation);
  // After the create of the routing function: adds the ownership tags the function does not carry yet
  // (CloudFront may have dropped them from the create), under the lease.
  Status completeRoutingFunctionTags(Mutation& mutation, std::string_view arn,
                                     const aws::cloudfront::Tags& tags);
  // reconcileRoutingFunctionAssociations (site/routing_function.hpp) with the site's identity.
  Status reconcileRoutingFunctionAssociations(const SiteTarget& site,
                                              aws::cloudfront::DefaultCacheBehaviorRef behavior,
                                              std::string_view desiredARN) const;
  // The site's current-namespace functions, each proved to be the site's, sorted by name. A function
  // that bears the site's name with an ARN of another identity stops the listing.
  Result<std::vector<ownedRoutingFunction>> listOwnedRoutingFunctions(const Context& ctx,
                                                                      const SiteTarget& site);
  // Every function ARN any distribution of the account associates with any cache behaviour.
  Result<std::set<std::string>> listAssociatedFunctionARNs(const Context& ctx);
  // Deletes the owned functions that no distribution uses, each after a fresh description, the
  // guard's check before the deletion and a fresh ownership check; the others are retained. `done`
  // holds what was handled, also when a step fails.
  Status cleanupRoutingFunctions(const Context& ctx, const SiteTarget& site,
                                 std::span<const ownedRoutingFunction> owned, ChangeGuard& guard,
                                 RoutingFunctionCleanup& done);
  // The cleanup of every owned function under the mutation's lease.
  Status cleanupOwnedRoutingFunctions(Mutation& mutation, RoutingFunctionCleanup& done);

  // --- Distribution (distribution.cpp) -----------------------------------------------------------

  // The site's distribution among all distributions of the account: tagged as the site's and built
  // as the site's. A distribution that serves the primary domain but cannot be proven to be the
  // site's stops the search, and so do two candidates.
  Result<std::optional<aws::cloudfront::DistributionSummary>> findDistribution(const Context& ctx,
                                                                               const SiteTarget& site);
  // The value of the distribution's tag `key`, empty when absent; AWS failures are returned as they are.
  Result<std::string> distributionTag(const Context& ctx, std::string_view arn, std::string_view key);
  // Brings the site's distribution to the owned settings for `targets` and returns it. An existing one
  // is proved the site's and updated (under the lease, after a fresh tag check, with the ETag read)
  // only when its settings differ; a missing one is created with the lifecycle generation's caller
  // reference, which only a provisioning run has, and found again when the create's answer is in
  // doubt. The generation then records the distribution.
  Result<aws::cloudfront::Distribution> ensureDistribution(Mutation& mutation,
                                                           const DistributionTargets& targets,
                                                           lifecycleGenerationState* lifecycle);
  // The parts of `ensureDistribution`: the update of an existing distribution, the create, and the
  // search after a create whose answer is in doubt (`step` names it in a failure of the search).
  Result<aws::cloudfront::Distribution> reconcileExistingDistribution(
      Mutation& mutation, const aws::cloudfront::DistributionSummary& summary,
      const DistributionTargets& targets);
  Result<aws::cloudfront::Distribution> createDistribution(Mutation& mutation,
                                                           const DistributionTargets& targets,
                                                           lifecycleGenerationState* lifecycle);
  Result<std::optional<aws::cloudfront::Distribution>> rediscoverDistribution(const Context& ctx,
                                                                              const SiteTarget& site,
                                                                              std::string_view step);
  // After an UpdateDistribution whose answer was an error: CloudFront may have committed the update
  // all the same (an answer lost or replaced by a 5xx, a retry then refused with 412 for the ETag the
  // first attempt moved). A fresh read decides: when the distribution now holds a configuration
  // equivalent to `sent`, the update happened and the distribution as read is returned; otherwise
  // `updateError` stands (with the read's own error, when the read failed).
  Result<aws::cloudfront::Distribution> confirmUncertainDistributionUpdate(
      const Context& ctx, std::string_view distributionID, const aws::cloudfront::DistributionConfig& sent,
      const Error& updateError);
  // Records the distribution in the lifecycle generation (nothing without one, or when it is already
  // recorded).
  Status confirmDistributionInLifecycle(Mutation& mutation, std::string_view distributionID,
                                        lifecycleGenerationState* lifecycle);
  // Keeps the logging fingerprint tag in step with the configured log bucket: set to the fingerprint
  // of the logging the site configures, removed (when present) once no log bucket is configured.
  Status reconcileLegacyLoggingTag(Mutation& mutation, std::string_view arn, std::string_view current);

  // --- Waiting for CloudFront (distribution_wait.cpp) --------------------------------------------

  // Waits (on the site context's clock) until the distribution is deployed and every invalidation that
  // was in progress has completed, at most 20 minutes each.
  Status waitForDistributionAndInvalidations(const Context& ctx, std::string_view distributionID);

  // --- DNS requirements (dns_requirements.cpp) ---------------------------------------------------

  // The records the site needs at its DNS host, TTL "300": the certificate's validation records for
  // the configured names (those ACM has published), then, once the distribution exists, one record
  // per site host name pointing at it. Reads only.
  Result<std::vector<DNSRecord>> DNSRequirements(const Context& ctx);
  // The certificate ARN of the site's distribution, after proving bucket, distribution and origin
  // access control the site's.
  Result<std::string> dnsRequirementsCertificateFromDistribution(
      const Context& ctx, const SiteTarget& site, const aws::cloudfront::DistributionSummary& summary);
  Result<std::vector<DNSRecord>> certificateValidationRequirements(const Context& ctx,
                                                                   std::string_view certificateARN);

 private:
  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
