#pragma once
// The site manager: the object through which the commands do everything that touches the site's AWS
// resources. It is a facade: each operation below is carried out by the feature objects of
// site/features.hpp over one shared context (configuration, AWS clients, clock, identity, progress).
// What it works with comes in through its constructors (the configuration, a progress writer, the
// credentials and the ManagerOptions of site/api.hpp); nothing here hands out the AWS clients or the
// steps below the operations, so a command cannot go around the ownership proofs, the lease or the
// provisioning gate. The types the operations take and return are in site/api.hpp; the whole
// contract of each operation is at the feature object that carries it out.
//
// One manager serves one command of one process. Every operation begins with the account identity.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials/credentials.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "site/api.hpp"

namespace vorlis::site {

class SiteContext;
class SiteFeatures;

class Manager {
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  /// A manager that refuses to create or repair infrastructure; fails when no AWS setup or credentials load.
  static Result<std::unique_ptr<Manager>> New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ManagerOptions options = {});
  /// Like `New`, and allowed to create and repair the site's infrastructure (the administrator flows).
  static Result<std::unique_ptr<Manager>> NewProvisioning(const Context& ctx,
                                                          std::shared_ptr<Progress> progress,
                                                          const config::Config& cfg,
                                                          ManagerOptions options = {});
  /// Like `New`, signing with `credentials` in place of the configured credential source.
  static Result<std::unique_ptr<Manager>> NewWithCredentials(const Context& ctx, const config::Config& cfg,
                                                             std::shared_ptr<Progress> progress,
                                                             aws::Credentials credentials,
                                                             ManagerOptions options = {});

  /// Made only by the constructors above.
  Manager(ConstructionKey, std::unique_ptr<SiteContext> context);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  /// Reconciles and publishes, filling `result` as far as it got; ErrCertificatePending while ACM validates.
  Status Deploy(const Context& ctx, DeployResult& result);
  /// Deploys the release a retained-bucket destroy kept; ErrNoRetainedReleaseRecovery when there is none.
  Status RecoverRetained(const Context& ctx, DeployResult& result);
  /// Publishes the local file `path` (empty: all) and invalidates, deleting nothing; returns what it wrote.
  Result<UploadResult> Upload(const Context& ctx, std::string_view path);
  /// Makes the site equal the local files, deleting only with `deleteRemote`; a dry run writes nothing.
  Result<UploadResult> Sync(const Context& ctx, bool deleteRemote, bool dryRun);
  /// The stored releases, newest first, damaged ones marked incomplete with the reason; reads only.
  Result<std::vector<Release>> Releases(const Context& ctx);
  /// Activates the complete, intact release `id`; returns it with the invalidation started.
  Result<RollbackResult> Rollback(const Context& ctx, std::string_view id);
  /// Deletes releases beyond retention, never the active one; `pruned` lists them also when it fails.
  Status PruneReleases(const Context& ctx, std::vector<std::string>& pruned);
  /// Removes the lock that the gone run `owner` left, only while it is the version read; returns it.
  Result<releaseMutationLeaseRecord> Unlock(const Context& ctx, std::string_view owner);
  /// Checks the local files over HTTPS on every host name into `result`; fails if a check cannot be made.
  Status Verify(const Context& ctx, bool all, bool wait, VerifyResult& result);
  /// Like `Verify`, for the release the lifecycle record names active, reading no local files.
  Status VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result);
  /// Surveys resources, traffic and each host name into `inspection`; fails on anything foreign or drifted.
  Status Inspect(const Context& ctx, bool probeHTTPS, Inspection& inspection);
  /// Whether the bucket and distribution exist and, with no distribution, the certificate's status.
  Result<ProvisioningStage> InspectProvisioning(const Context& ctx);
  /// What a deploy would change now, one row per action; reads only, and no rows on any error.
  Result<std::vector<PlanAction>> Plan(const Context& ctx);
  /// One text per validation CNAME or CAA set that keeps the certificate from validating.
  Result<std::vector<std::string>> CertificateDNSProblems(const Context& ctx,
                                                          std::string_view certificateARN);
  /// The validation records, then one record per host name once the distribution exists; reads only.
  Result<std::vector<DNSRecord>> DNSRequirements(const Context& ctx);
  /// Deletes the routing functions no distribution uses, under a lease of its own; returns both lists.
  Result<RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx);
  /// One row per resource a destroy would handle; fails, with no row, on one not proved the site's.
  Result<std::vector<PlanAction>> DestroyPlan(const Context& ctx, bool retainBucket);
  /// Removes the site's resources (the bucket kept with `retainBucket`); `result` lists them also on failure.
  Status Destroy(const Context& ctx, bool retainBucket, DestroyResult& result);

 private:
  static Result<std::unique_ptr<Manager>> over(Result<std::unique_ptr<SiteContext>> context);

  std::unique_ptr<SiteFeatures> features_;
};

}  // namespace vorlis::site
