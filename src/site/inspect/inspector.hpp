#pragma once
// Inspection and the deployment plan: the read-only surveys behind `status`, `doctor` and `plan`.
// Both read the site's bucket, certificate, origin access control, routing function and
// distribution and prove each one the site's before looking further. Inspection fails on anything
// foreign, unsafe or drifted, naming it; the plan turns every difference a deploy would repair into
// a "reconcile" line and adds one line per content file a deploy would upload, update or delete.
// Neither creates or changes anything, and neither takes the lease.
//
// The steps are grouped below by the file of this folder that holds them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/content_results.hpp"
#include "site/api/inspection.hpp"
#include "site/common/context.hpp"
#include "site/infra/certificate.hpp"
#include "site/infra/distribution.hpp"
#include "site/infra/routing_function.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

struct BucketObservation;
class ContentUpdates;
class Infrastructure;
class ReleaseStore;

// How long one HTTPS probe of a host name may take, redirects included.
inline constexpr std::chrono::seconds kHTTPSProbeTimeout{15};

// The changes ordered by key, then by action for equal keys (stable).
void sortContentChanges(std::vector<SyncChange>& changes);

// What the plan's survey found: the "reconcile" lines and the deploy's decision about the certificate.
struct PlanSurvey {
  std::vector<PlanAction> reconcile;
  CertificateChange certificate;
};

class Inspector {
 public:
  Inspector(SiteContext& site, Infrastructure& infra, ReleaseStore& releases, ContentUpdates& content);
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // Surveys the site into `inspection`: resources, 24-hour traffic figures and, per host name, DNS
  // and (with `probeHTTPS`) an HTTPS probe. A missing resource is a finding; a foreign, unsafe or
  // drifted one fails with the fields gathered so far (none when the identity cannot be read).
  Status Inspect(const Context& ctx, bool probeHTTPS, Inspection& inspection);
  // The bucket, then the distribution, then (without one) the certificate, looked up read-only;
  // it stops at the first that is missing.
  Result<ProvisioningStage> InspectProvisioning(const Context& ctx);
  // Why DNS keeps the certificate from validating, one text per record to fix: a validation CNAME
  // that does not lead to its target, or a CAA set that does not let Amazon issue for a configured
  // name. Lookups that cannot decide are left out (certificate_dns.cpp).
  Result<std::vector<std::string>> CertificateDNSProblems(const Context& ctx,
                                                          std::string_view certificateARN);
  // What a deploy would do now, in order: the infrastructure lines, the "reconcile" lines, then one
  // line per content change. Any error aborts the plan with no lines (plan.cpp).
  Result<std::vector<PlanAction>> Plan(const Context& ctx);

 private:
  // --- Inspection (inspect.cpp) ------------------------------------------------------------------

  // The distribution's origin access control and certificate proved the site's; fills the
  // certificate fields.
  Status inspectDistributionDependencies(const Context& ctx, const SiteTarget& site,
                                         const aws::cloudfront::DistributionConfig& config,
                                         Inspection& inspection);
  // The live configuration and routing function are exactly what a deploy would leave: the
  // distribution's diff for the served release changes nothing.
  Status assertManagedDistributionConfig(const Context& ctx, const SiteTarget& site,
                                         const DistributionObservation& observed,
                                         std::string_view activePrefix);
  // The configuration a deploy of the served release would have used: an unset error document
  // becomes "404.html" when that release holds one (one HeadObject).
  Result<config::Config> expectedDeployConfig(const Context& ctx, const SiteTarget& site,
                                              std::string_view activePrefix);
  Status assertExactRoutingFunctionAssociation(const Context& ctx, const SiteTarget& site,
                                               const aws::cloudfront::DistributionConfig& config,
                                               std::string_view name, std::string_view arn,
                                               std::string_view code);

  // --- Traffic figures and host-name probes (probes.cpp) -----------------------------------------

  // One CloudWatch statistic of the distribution over the last 24 hours of the site's clock: the sum
  // of the data points for "Sum", else the average of the last one; 0 without data.
  Result<double> cloudFrontMetric(const Context& ctx, std::string_view distributionID,
                                  std::string_view metric, std::string_view statistic);
  // The three figures in order; the first failure goes into `MetricsError` and stops the rest.
  void readMetrics(const Context& ctx, Inspection& inspection);
  // The host name's CNAME and addresses, whether DNS reaches `distributionDomain` (unknown when it
  // is empty) and, with `probeHTTPS`, the status of GET https://<host>/ after redirects.
  DomainInspection inspectDomain(const Context& ctx, std::string_view hostname,
                                 std::string_view distributionDomain, bool probeHTTPS);

  // --- The plan (plan.cpp) -----------------------------------------------------------------------

  // The plan's survey: fills the resource fields of `inspection` and returns the "reconcile" lines,
  // each the diff of one resource's observation; what is live of the bucket goes to `bucketLive`.
  Result<PlanSurvey> inspectForPlan(const Context& ctx, const SiteTarget& site, Inspection& inspection,
                                    BucketObservation& bucketLive);

  // --- Content changes (plan_content.cpp) --------------------------------------------------------

  // The content files a deploy would upload, update or delete, ordered by key. The files are
  // compared as sync compares them (site/content/sync_plan.hpp and the root-layout plan of
  // ContentUpdates), so that `plan`, `sync --dry-run` and a deploy never disagree about what differs.
  Result<std::vector<SyncChange>> planDeploymentChanges(const Context& ctx, const SiteTarget& site,
                                                        bool bucketExists);
  // The files served below `prefix`: a release's manifest entries, or the objects listed there (at
  // the bucket root without the internal records), described from their stored metadata; by key.
  Result<std::vector<sitefiles::File>> readVisibleSiteFiles(const Context& ctx, const SiteTarget& site,
                                                            std::string_view prefix);

 private:
  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  ReleaseStore& releases_;
  ContentUpdates& content_;
};

}  // namespace vorlis::site
