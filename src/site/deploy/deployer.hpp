#pragma once
// Deploy orchestration: the whole run that brings the infrastructure to the configured state,
// publishes the local files as a release and switches the site to it; the recovery of a retained
// release; the checks that runtime deploys and content commands make before they touch the bucket;
// and the clean-up of superseded routing functions after an administrator deploy.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/background_collection.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/routing_function.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

struct DeployPlan;
class Infrastructure;
class Leases;
class ReleaseStore;

class Deployer {
 public:
  Deployer(SiteContext& site, Infrastructure& infra, Leases& leases, ReleaseStore& releases)
      : site_(site), cfg_(site.config()), infra_(infra), leases_(leases), releases_(releases) {}
  Deployer(const Deployer&) = delete;
  Deployer& operator=(const Deployer&) = delete;

  // Brings the infrastructure to the configured state, publishes the local files and switches the
  // site to them. `result` is filled as far as the run got, also when it fails; a certificate that
  // is not issued yet ends the run with ErrCertificatePending and its validation records.
  Status Deploy(const Context& ctx, DeployResult& result);
  // The same run for a site whose bucket a destroy kept, serving the release that was active then;
  // ErrNoRetainedReleaseRecovery when there is nothing to recover.
  Status RecoverRetained(const Context& ctx, DeployResult& result);

  // The cleanup after an administrator deploy: identity, bucket ownership, then the cleanup under a
  // lease of its own, released on every exit (cleanup.cpp).
  Result<RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx);

  // Under the lease: the bucket still the site's, private and with a safe policy that grants the
  // distribution's read. The distribution's active release prefix, as its configuration read here shows
  // it, goes to `activePrefix` when given (left alone without a distribution or with an unusable origin
  // path).
  Status prepareDeployContentInfrastructure(Mutation& mutation, std::string* activePrefix = nullptr);

 private:
  // The deploy steps for the resolved site: with a retained prefix no local file is read and that
  // release is activated; otherwise `collection` brings the local files.
  Status deploy(const Context& ctx, const SiteTarget& site, std::string_view retainedPrefix,
                std::optional<BackgroundCollection>& collection, DeployResult& result);
  // What the infrastructure check below is given and hands back.
  struct ExistingInfrastructure {
    // In: where the release prefix the distribution serves goes (left alone without one).
    std::string* activePrefix = nullptr;
    // In: read the bucket policy and the lifecycle record beside the CloudFront lookups instead of
    // after them (only where S3 has been asked already: a runtime deploy with nothing provisioned
    // refuses before its first S3 request).
    bool earlyBucketReads = false;
    // In: a step of the caller's own that runs beside the reads that only a complete infrastructure
    // gets; not run when the check stops before them. Out: its result, when it ran.
    std::function<Status()> beside{};
    std::optional<Status> besideResult{};
    // Out: the distribution found (nullopt when there is none), and the bucket policy as the check
    // read it (unread until the check gets that far).
    std::optional<aws::cloudfront::DistributionSummary> distribution{};
    Result<std::optional<json::Value>> policy = fail("S3 bucket policy was not read");
  };
  // Runtime credentials: the distribution, certificate, origin access control and (when one is
  // needed) routing function must exist as the site's; otherwise the provisioning gate refuses. Then
  // nothing may need what only provisioning repairs. The lookups run side by side; the first failure
  // in the order of the steps is the one reported.
  Status assertExistingDistributionForDeploy(const Context& ctx, const SiteTarget& site,
                                             ExistingInfrastructure& check);
  // Under the lease: the distribution and the lifecycle record still name the retained release at
  // `prefix`, which passes the verified read in exact mode.
  Status assertRetainedRecoveryTarget(Mutation& mutation, std::string_view prefix);
  // Everything once the lease is held, from its first assertion on, each request under its token.
  Status deployLocked(const DeployPlan& plan, Mutation& mutation, DeployResult& result);

  // --- Publication of the local files (publish.cpp) -------------------------------------------

  // Writes the files under the prefix ("" for the bucket root) and, for a release, its manifest,
  // then verifies the release in exact mode. `activePrefix` is what the distribution serves.
  Status publishFiles(Mutation& mutation, std::string_view releaseID, std::string_view prefix,
                      std::span<const sitefiles::File> files, std::string_view activePrefix);
  // Whether the release at `prefix`, whose manifest read gave `existing`, already holds exactly these
  // files and passes the verified read in exact mode (then nothing needs writing).
  bool releaseAlreadyHolds(Mutation& mutation, std::string_view releaseID, std::string_view prefix,
                           std::span<const sitefiles::File> files, const Result<releaseManifest>& existing);
  // The object writes of `publishFiles`; the files copied from the active release go to `copied`.
  Status writeSiteFiles(Mutation& mutation, std::string_view prefix, std::span<const sitefiles::File> files,
                        std::string_view activePrefix, std::vector<sitefiles::File>& copied);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  Leases& leases_;
  ReleaseStore& releases_;
};

}  // namespace vorlis::site
