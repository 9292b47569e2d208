#pragma once
// The site manager: the object through which the commands do everything that touches the site's AWS
// resources. It is a facade: each operation below is carried out by the feature objects of
// site/features.hpp over one shared context (configuration, AWS clients, clock, identity, progress).
// Nothing here hands out the AWS clients or the steps below the operations, so a command cannot go
// around the ownership proofs, the lease or the provisioning gate.
//
// One manager serves one command of one process. Every operation begins with the account identity.

#include <fmt/core.h>

#include <memory>
#include <string>
#include <utility>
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
 public:
  /// A manager for content work: infrastructure that is absent or has drifted is refused, not
  /// repaired. Fails when the AWS configuration cannot be loaded or no credentials resolve.
  static Result<std::unique_ptr<Manager>> New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ManagerOptions options = {});
  /// Like `New`, and allowed to create and repair the site's infrastructure (administrator flows).
  static Result<std::unique_ptr<Manager>> NewProvisioning(const Context& ctx,
                                                          std::shared_ptr<Progress> progress,
                                                          const config::Config& cfg,
                                                          ManagerOptions options = {});
  /// Like `New`, with the given static credentials in place of the configured credential source.
  static Result<std::unique_ptr<Manager>> NewWithCredentials(const Context& ctx, const config::Config& cfg,
                                                             std::shared_ptr<Progress> progress,
                                                             aws::Credentials credentials,
                                                             ManagerOptions options = {});

  explicit Manager(std::unique_ptr<SiteContext> context);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  /// The resolved configuration the manager was made with.
  const config::Config& config() const;
  /// Writes one progress line (the line feed is added) to the manager's progress writer.
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    writeProgressLine(fmt::format(format, std::forward<Args>(args)...));
  }

  /// Brings the infrastructure to the configured state, publishes the local files and switches the
  /// site to them. `result` is filled as far as the run got, also when it fails; a certificate that
  /// is not issued yet ends the run with ErrCertificatePending and its validation records.
  Status Deploy(const Context& ctx, DeployResult& result);
  /// The same run for a site whose bucket a destroy kept, serving the release that was active then;
  /// fails with ErrNoRetainedReleaseRecovery when there is nothing to recover.
  Status RecoverRetained(const Context& ctx, DeployResult& result);
  /// Publishes the local file `path` (relative to the source directory; empty: every file) in the
  /// layout the distribution serves, deleting nothing; the cache is invalidated even when nothing
  /// changed.
  Result<UploadResult> Upload(const Context& ctx, std::string_view path);
  /// Makes the published site equal to the local files, removing remote files gone locally when
  /// `deleteRemote`; a dry run only lists the changes, without the lease and without any write.
  Result<UploadResult> Sync(const Context& ctx, bool deleteRemote, bool dryRun);
  /// The releases stored in the bucket, newest first, damaged ones as incomplete with the reason.
  /// Reads only.
  Result<std::vector<Release>> Releases(const Context& ctx);
  /// Activates the complete, intact release `id`; returns the invalidation started and the release.
  Result<RollbackResult> Rollback(const Context& ctx, std::string_view id);
  /// Deletes releases beyond the retention count and incomplete ones, none younger than one hour
  /// and never the active one; `pruned` holds the ids deleted, also when the run fails later.
  Status PruneReleases(const Context& ctx, std::vector<std::string>& pruned);
  /// Removes the release mutation lease that `owner` holds, for a run that is gone and can no longer
  /// release it: only that owner's lock, and only while it is the version read. Takes no lease
  /// itself; returns the lock removed.
  Result<releaseMutationLeaseRecord> Unlock(const Context& ctx, std::string_view owner);
  /// Compares the local files (a sample unless `all`) with the bytes served over HTTPS by every host
  /// name; `wait` first waits for the distribution. Fails when a check could not be made or the target
  /// changed during the checks; `result` holds the checks made.
  Status Verify(const Context& ctx, bool all, bool wait, VerifyResult& result);
  /// The same for the release the lifecycle record names as active, without reading local files.
  Status VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result);
  /// Surveys the site read-only: its resources proved the site's, 24-hour traffic figures and, per
  /// host name, DNS and (with `probeHTTPS`) an HTTPS probe. Fails on anything foreign or drifted;
  /// `inspection` then holds what was gathered before.
  Status Inspect(const Context& ctx, bool probeHTTPS, Inspection& inspection);
  /// How far provisioning got: whether the bucket and the distribution exist and, without a
  /// distribution, the certificate's status, for the advice after a failed command. Reads only.
  Result<ProvisioningStage> InspectProvisioning(const Context& ctx);
  /// What a deploy would do now, line by line, without changing anything; no lines on any error.
  Result<std::vector<PlanAction>> Plan(const Context& ctx);
  /// Why DNS keeps the certificate from validating: one text per validation CNAME or CAA set to fix.
  Result<std::vector<std::string>> CertificateDNSProblems(const Context& ctx,
                                                          std::string_view certificateARN);
  /// The DNS records the site needs at its DNS host: the certificate's validation records, then one
  /// record per host name once the distribution exists. Reads only.
  Result<std::vector<DNSRecord>> DNSRequirements(const Context& ctx);
  /// Deletes the site's routing functions that no distribution uses any more, under a lease of its
  /// own; the deleted and retained ones are returned.
  Result<RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx);
  /// What a destroy would do, keeping the bucket when `retainBucket`: one row per target. Reads only;
  /// fails, with no row, when a target cannot be proved to be the site's.
  Result<std::vector<PlanAction>> DestroyPlan(const Context& ctx, bool retainBucket);
  /// Removes every resource of the site that the plan finds, or, with `retainBucket`, all but the bucket,
  /// whose serving release is kept and recorded for a later recovery. `result` lists what was deleted
  /// and retained, also when the run fails.
  Status Destroy(const Context& ctx, bool retainBucket, DestroyResult& result);

 private:
  void writeProgressLine(std::string line);

  std::unique_ptr<SiteFeatures> features_;
};

}  // namespace vorlis::site
