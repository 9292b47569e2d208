#pragma once
// The site manager: the object through which the commands do everything that touches the site's
// AWS resources. It owns a copy of the configuration, one client per AWS service (S3, CloudFront and
// STS in the configured region; ACM and CloudWatch in us-east-1, where CloudFront's certificates
// and metrics live), the progress writer, the clock that bounded waits measure, and the identity
// state it learns during the command.
//
// One manager serves one command of one process and is driven by one thread at a time, except for
// the lease heartbeat, which issues S3 requests through it concurrently; the identity state is
// therefore guarded (see site/identity.hpp).
//
// The operations of the site (deploy, upload, releases, inspection, destroy, ...) are members; each
// begins with `accountIdentity`. The steps below them are members too, grouped by the file that
// holds them: identity.cpp, ownership.cpp, bucket.cpp.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront.hpp"
#include "aws/cloudwatch.hpp"
#include "aws/credentials.hpp"
#include "aws/s3.hpp"
#include "aws/sts.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"
#include "site/aws_setup.hpp"
#include "site/certificate.hpp"
#include "site/content_writer.hpp"
#include "site/deploy.hpp"
#include "site/distribution_reconcile.hpp"
#include "site/dns_records.hpp"
#include "site/identity.hpp"
#include "site/lease.hpp"
#include "site/lease_fence.hpp"
#include "site/lifecycle.hpp"
#include "site/release_activate.hpp"
#include "site/release_create.hpp"
#include "site/release_store.hpp"
#include "site/routing_function.hpp"
#include "site/uncertain_create.hpp"
#include "site/verify.hpp"
#include "site/verify_snapshot.hpp"

namespace vorlis::site {

// The refusal of a manager without provisioning rights to create or repair infrastructure.
extern const Error ErrInfrastructureProvisioningRequired;

struct ManagerOptions {
  // Loads the AWS configuration; null: the process environment (loadEnvironmentAwsSetup).
  AwsSetupLoader loadAws;
  // What bounded waits measure and sleep on; null: the system clock.
  std::shared_ptr<const Clock> clock;
};

struct AccountIdentity {
  std::string accountID;
  std::string partition;
};

class Manager {
 public:
  // A manager for content work: infrastructure that is absent or has drifted is refused, not
  // repaired. The AWS configuration is loaded for `cfg.Region` and its credentials are resolved
  // once, at once, so that missing credentials fail here. Without a progress writer, progress is
  // discarded.
  static Result<std::unique_ptr<Manager>> New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ManagerOptions options = {});
  // Like `New`, and allowed to create and repair the site's infrastructure (administrator flows).
  static Result<std::unique_ptr<Manager>> NewProvisioning(const Context& ctx,
                                                          std::shared_ptr<Progress> progress,
                                                          const config::Config& cfg,
                                                          ManagerOptions options = {});
  // Like `New`, with the given static credentials in place of the configured credential source.
  static Result<std::unique_ptr<Manager>> NewWithCredentials(const Context& ctx, const config::Config& cfg,
                                                             std::shared_ptr<Progress> progress,
                                                             aws::Credentials credentials,
                                                             ManagerOptions options = {});

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const config::Config& config() const { return cfg_; }
  aws::s3::Client& s3() { return *s3_; }
  aws::cloudfront::Client& cloudfront() { return *cf_; }
  aws::acm::Client& acm() { return *acm_; }
  aws::cloudwatch::Client& cloudwatch() { return *cw_; }
  aws::sts::Client& sts() { return *sts_; }
  const Clock& clock() const { return *clock_; }
  bool infrastructureProvisioning() const { return infrastructureProvisioning_; }

  // --- Identity (identity.cpp) ---------------------------------------------------------------

  // Reads the caller identity from STS (every time; nothing is cached) and refuses an empty
  // account, an unparsable caller ARN, a partition other than "aws" and root credentials; on
  // success records account, partition and caller ARN for the rest of the command.
  Result<AccountIdentity> accountIdentity(const Context& ctx);
  // The recorded account id, sent as the expected bucket owner of every S3 request on the site
  // bucket; empty (and then not sent) before the first identity read.
  std::string expectedBucketOwner() const;
  // The recorded partition and account id, which CloudFront ARNs are formed with.
  std::pair<std::string, std::string> expectedCloudFrontIdentity() const;

  // --- Names and progress (manager.cpp) ------------------------------------------------------

  // The configured bucket, or the current namespace's name for the account and domain.
  std::string bucketName(std::string_view accountID) const;
  // The primary domain followed by the aliases in configured order.
  std::vector<std::string> allDomains() const;
  // Writes one progress line (the line feed is added).
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    progress_->write(fmt::format(format, std::forward<Args>(args)...) + "\n");
  }

  // Succeeds only for a manager made by `NewProvisioning`; otherwise fails with
  // ErrInfrastructureProvisioningRequired. Applied before anything is created or repaired.
  Status assertInfrastructureProvisioningAllowed() const;

  // After a create whose outcome is in doubt: looks for the resource again for up to 10 seconds of
  // this manager's clock, asserting the held lease before every lookup (site/uncertain_create.hpp).
  template <class T>
  Result<std::optional<T>> reconcileUncertainCreate(
      const Context& ctx, LeaseFence* lease,
      const std::function<Result<std::optional<T>>(const Context&)>& discover) const {
    return site::reconcileUncertainCreate<T>(ctx, *clock_, lease, discover);
  }

  // --- Bucket ownership (ownership.cpp) ------------------------------------------------------

  // Tags a bucket created a moment ago and writes its ownership marker, with a fresh ownership id.
  Status claimNewBucket(const Context& ctx, std::string_view bucket, std::string_view accountID);
  // Reads and validates the bucket's ownership proof for the configured domain, then remembers its
  // ownership id.
  Status assertBucketOwnership(const Context& ctx, std::string_view bucket, std::string_view accountID);
  // Remembers the validated ownership id of a bucket; a different id for a bucket already
  // remembered is refused.
  Status rememberBucketOwnership(std::string_view bucket, std::string_view ownershipID);
  // The ownership id remembered for the bucket, empty when none.
  std::string rememberedBucketOwnership(std::string_view bucket) const;
  // Revalidates that the bucket still carries the ownership id an earlier step saw; `purpose` names
  // the step that is about to run.
  Status assertBucketOwnershipID(const Context& ctx, std::string_view bucket, std::string_view accountID,
                                 std::string_view expectedID, std::string_view purpose);

  // --- Release mutation lease (lease.cpp, lease_held.cpp) ------------------------------------

  // Takes the site's exclusive mutation lease on the bucket: proves the bucket's ownership (when the
  // account is known), requires versioning, then creates the lock object only if absent, taking over
  // a lock whose expiry has passed. A lock that is still valid is refused at once, naming its holder.
  // The held lease runs its heartbeat; release it with `releaseMutationLease` on every exit.
  Result<std::unique_ptr<HeldReleaseMutationLease>> acquireReleaseMutationLease(const Context& ctx,
                                                                                std::string_view bucket);
  // The held lease for a lock this process has just written, with its heartbeat started.
  Result<std::unique_ptr<HeldReleaseMutationLease>> holdReleaseMutationLease(
      const Context& ctx, std::string_view bucket, std::string_view accountID, std::string_view ownershipID,
      std::string_view owner, Time expiresAt, std::string_view versionID, std::string_view etag);
  // The lock object as it stands, read within kMaxLeaseBytes and decoded strictly. A missing lock
  // fails with status 404 recognisable through the wrapping.
  Result<ObservedReleaseMutationLease> readReleaseMutationLease(const Context& ctx, std::string_view bucket);
  // Stops the heartbeat and deletes the lock if it is still this holder's, under fresh tokens (so it
  // also works after the caller's was cancelled). Never fails: problems become warning lines. A null
  // lease is nothing to release.
  void releaseMutationLease(HeldReleaseMutationLease* lease);
  // The lock write with its fixed properties (no condition set yet), and the delete of the lock
  // only while it is still the version with `etag`.
  aws::s3::PutObjectInput releaseMutationLeaseWrite(std::string_view bucket, std::string body) const;
  Status deleteReleaseMutationLock(const Context& ctx, std::string_view bucket, std::string_view etag);

  // --- Lifecycle generation record (lifecycle.cpp, lifecycle_generation.cpp) ------------------

  // The record as stored, validated against this site, the account and the bucket's remembered
  // ownership id, with its observation fence set; nullopt when there is none.
  Result<std::optional<lifecycleGenerationState>> readLifecycleGeneration(const Context& ctx,
                                                                          std::string_view bucket,
                                                                          std::string_view accountID);
  // A fresh, unobserved generation for the origin access control; nothing is written.
  Result<lifecycleGenerationState> newLifecycleGeneration(std::string_view bucket, std::string_view accountID,
                                                          std::string_view oacID);
  // Writes the record under the lease, conditional on its observation fence (create-only when it was
  // never read), and reads it back; on success `state` is what was read back. A conditional-write
  // conflict fails with ErrLifecycleGenerationConflict.
  Status writeLifecycleGeneration(const Context& ctx, std::string_view bucket, std::string_view accountID,
                                  lifecycleGenerationState* state, LeaseFence* lease);
  // The generation a provisioning run uses: the recorded one while it was made for `oacID` and its
  // certificate and distribution still exist as the site's; otherwise a new one, written over the
  // record (keeping its active-release pointer).
  Result<lifecycleGenerationState> prepareLifecycleGeneration(const Context& ctx, std::string_view bucket,
                                                              std::string_view accountID,
                                                              std::string_view oacID, LeaseFence* lease);
  // Replaces the generation after CloudFront refused a create because its caller reference exists,
  // so that the retried create presents a new one; `state` becomes the new generation.
  Status rotateLifecycleGenerationAfterDistributionConflict(
      const Context& ctx, std::string_view bucket, std::string_view accountID, std::string_view oacID,
      std::string_view certificateARN, lifecycleGenerationState* state, LeaseFence* lease);
  // Whether the record's certificate or distribution still exists (false when it is gone) and is still
  // the site's (an error when it is not).
  Result<bool> confirmLifecycleCertificate(const Context& ctx, std::string_view arn);
  Result<bool> confirmLifecycleDistribution(const Context& ctx, std::string_view id, std::string_view bucket);

  // --- Site bucket (bucket.cpp) --------------------------------------------------------------

  // Finds the bucket or (provisioning only) creates, tags and marks it, then proves its ownership.
  Status ensureBucket(const Context& ctx, std::string_view bucket, std::string_view accountID);
  // Refuses to create a new bucket while the site's bucket from before the rename exists.
  Status assertNoLegacyBucket(const Context& ctx, std::string_view bucket, std::string_view accountID);
  // Brings public-access block, object ownership and versioning to the required values, writing
  // only what differs, and only with provisioning rights.
  Status configureBucket(const Context& ctx, std::string_view bucket);
  // Read-only: fails when the public-access block or the object ownership has drifted.
  Status assertPrivateBucketControls(const Context& ctx, std::string_view bucket);

  // --- CloudFront ownership (cloudfront_ownership.cpp) ---------------------------------------

  // Reads the tags of `arn` afresh and refuses the resource unless they are the site's;
  // `resourceText` names it in messages ("CloudFront distribution E2ABC").
  Status assertCloudFrontResourceOwnership(const Context& ctx, std::string_view arn,
                                           std::string_view resourceText);
  // The distribution's comment and private S3 origin of `bucket`, then its tags. A missing summary
  // or configuration is refused.
  Status assertDistributionOwnership(const Context& ctx, const aws::cloudfront::DistributionSummary* summary,
                                     const aws::cloudfront::DistributionConfig* config,
                                     std::string_view bucket);
  // The same for a distribution as GetDistribution answers it (with its configuration).
  Status assertDistributionOwnership(const Context& ctx,
                                     const std::optional<aws::cloudfront::Distribution>& distribution,
                                     std::string_view bucket);
  // A routing function's comment and metadata as DescribeFunction answered them, then its tags.
  Status assertRoutingFunctionOwnership(const Context& ctx,
                                        const std::optional<aws::cloudfront::FunctionSummary>& description,
                                        std::string_view name);

  // --- Read-only lookups (lookups.cpp) -------------------------------------------------------

  // The site's certificate for the configured domain (issued or pending validation, owned, covering
  // every configured host name; issued ones preferred), or nullopt.
  Result<std::optional<aws::acm::CertificateSummary>> findCertificateReadOnly(const Context& ctx);
  // Whether the certificate's tags are the site's.
  Result<bool> certificateOwnedBySite(const Context& ctx, std::string_view certificateArn);
  // The DEVELOPMENT description (and its ETag) of the site's routing function of that exact name,
  // proved to be the site's; nullopt when it does not exist.
  Result<std::optional<aws::cloudfront::DescribeFunctionOutput>> inspectRoutingFunction(
      const Context& ctx, std::string_view name);
  // The site's origin access control under its managed or legacy name, or nullopt.
  Result<std::optional<aws::cloudfront::OriginAccessControl>> inspectOriginAccessControl(
      const Context& ctx, std::string_view bucket);

  // --- Origin access control (origin_access.cpp) ---------------------------------------------

  // The id of the site's origin access control, created (with provisioning rights, under the lease)
  // when none exists.
  Result<std::string> ensureOriginAccessControl(const Context& ctx, std::string_view bucket,
                                                LeaseFence* lease);
  // The id of the control with the current managed name, validated; nullopt when there is none.
  Result<std::optional<std::string>> inspectCurrentOriginAccessControl(const Context& ctx,
                                                                       std::string_view bucket);

  // --- Routing function (routing_function.cpp) -----------------------------------------------

  // The function the configuration needs, with its ARN in the recorded account; all empty when it
  // needs none. Fails before the account identity is known.
  Result<DesiredRoutingFunction> desiredRoutingFunction() const;
  // Creates (with provisioning rights) or updates the desired function, then publishes it; every
  // change under the lease and after a fresh ownership check. Returns the published ARN, empty when
  // no function is needed.
  Result<std::string> ensureRoutingFunction(const Context& ctx, LeaseFence* lease);
  // reconcileRoutingFunctionAssociations (site/routing_function.hpp) with the recorded identity.
  Status reconcileRoutingFunctionAssociations(aws::cloudfront::DefaultCacheBehaviorRef behavior,
                                              std::string_view desiredARN) const;
  // The site's current-namespace functions, each proved to be the site's, sorted by name. A function
  // that bears the site's name with an ARN of another identity stops the listing.
  Result<std::vector<ownedRoutingFunction>> listOwnedRoutingFunctions(const Context& ctx,
                                                                      std::string_view partition,
                                                                      std::string_view account);
  // Every function ARN any distribution of the account associates with any cache behaviour.
  Result<std::set<std::string>> listAssociatedFunctionARNs(const Context& ctx);
  // Deletes the owned functions that no distribution uses, each after a fresh description, the
  // caller's revalidation (or, without one, the lease) and a fresh ownership check; the others are
  // retained. `done` holds what was handled, also when a step fails.
  Status cleanupRoutingFunctions(const Context& ctx, std::span<const ownedRoutingFunction> owned,
                                 LeaseFence* lease, const RoutingFunctionRevalidation& revalidate,
                                 RoutingFunctionCleanup& done);
  Status cleanupOwnedRoutingFunctions(const Context& ctx, std::string_view partition,
                                      std::string_view account, LeaseFence* lease,
                                      RoutingFunctionCleanup& done);
  // The cleanup after an administrator deploy: identity, bucket ownership, then the cleanup under a
  // lease of its own, released on every exit.
  Result<RoutingFunctionCleanup> CleanupRoutingFunctions(const Context& ctx);

  // --- Release manifests and the verified read (release_store.cpp) ---------------------------

  // Stores the manifest at "<prefix>/.release.json" (compact JSON, no-store, the release id in the
  // namespace's release metadata entry) once the lease has been asserted.
  Status putReleaseManifest(const Context& ctx, std::string_view bucket, const releaseManifest& manifest,
                            LeaseFence* lease);
  // Stores the manifest of a release whose objects are all written. An existing manifest that
  // describes the same content is kept (a legacy one gets its missing HTTP metadata filled in); one
  // that describes other content is refused, never replaced.
  Status writeReleaseManifest(const Context& ctx, std::string_view bucket, std::string_view id,
                              std::string_view prefix, std::span<const sitefiles::File> files,
                              LeaseFence* lease);
  // The manifest object of a prefix, read within 16 MiB and decoded strictly. S3 failures are
  // returned unwrapped, so that status 404 stays recognisable.
  Result<releaseManifest> readReleaseManifestObject(const Context& ctx, std::string_view bucket,
                                                    std::string_view prefix);
  // The verified read in exact mode; a legacy manifest is rewritten with its objects' HTTP
  // metadata under `lease`.
  Result<releaseManifest> readVerifiedReleaseManifest(const Context& ctx, std::string_view bucket,
                                                      std::string_view id, LeaseFence* lease);
  // The verified read in checksum mode (read-only work: listing, plan, retained verification).
  Result<releaseManifest> readVerifiedReleaseManifestReadOnly(const Context& ctx, std::string_view bucket,
                                                              std::string_view id);
  Result<releaseManifest> readVerifiedReleaseManifestMode(const Context& ctx, std::string_view bucket,
                                                          std::string_view id, bool migrate, bool exact,
                                                          LeaseFence* lease);
  // One release object: its stored checksum through HeadObject in checksum mode (when it has a
  // full-object one), otherwise a download of at most size + 1 bytes hashed on the way.
  Result<ReleaseObjectInspection> inspectReleaseObject(const Context& ctx, std::string_view bucket,
                                                       std::string_view key, std::string_view sha256,
                                                       std::int64_t size, bool exact);

  // --- Release creation (release_create.cpp) ------------------------------------------------

  // Builds the release of `files` (the complete content, sorted by key; entries taken over from
  // `base` have no local path) under the lease: copies what equals `base`'s entry inside S3, uploads
  // the rest, writes the manifest and verifies the release in exact mode. Content equal to `base`
  // returns its id at once; an existing release of the same id is reused when it has the same content.
  Result<CreatedRelease> createReleaseFromFiles(const Context& ctx, std::string_view bucket,
                                                std::span<const sitefiles::File> files,
                                                const releaseManifest& base, LeaseFence* lease);
  Status reuseExistingRelease(const Context& ctx, std::string_view bucket, std::string_view id,
                              std::string_view prefix, std::span<const sitefiles::File> files,
                              const releaseManifest& existing, LeaseFence* lease);
  // Server-side copies inside the bucket that keep the source's HTTP and checksum metadata; the
  // second pins the source version (an empty version id is refused).
  Status copyReleaseObject(const Context& ctx, std::string_view bucket, std::string_view sourceKey,
                           std::string_view destinationKey);
  Status copyReleaseObjectVersion(const Context& ctx, std::string_view bucket, std::string_view sourceKey,
                                  std::string_view sourceVersionID, std::string_view destinationKey);
  Status copyReleaseObjectSource(const Context& ctx, std::string_view bucket, std::string copySource,
                                 std::string_view destinationKey);

  // --- Active release and activation (release_activate.cpp) ----------------------------------

  // The prefix the site's distribution serves ("" for the bucket root or when there is no
  // distribution): for the configured or derived bucket, a bucket, or a found distribution.
  Result<std::string> activeReleasePrefix(const Context& ctx);
  Result<std::string> activeReleasePrefixForBucket(const Context& ctx, std::string_view bucket);
  Result<std::string> activeReleasePrefixForDistribution(const Context& ctx, std::string_view bucket,
                                                         const aws::cloudfront::DistributionSummary* summary);
  // The target of a content mutation, captured after the lease is taken and before anything is created.
  Result<activeReleaseMutationTarget> activeReleaseTargetForMutation(const Context& ctx,
                                                                     std::string_view bucket);
  // Proves that the distribution, its configuration ETag and its active prefix are still the target's.
  Result<RevalidatedReleaseTarget> revalidateActiveReleaseMutationTarget(
      const Context& ctx, std::string_view bucket, const activeReleaseMutationTarget& target);
  // Under the lease: verifies the release, revalidates the target, switches the origin path with the
  // captured ETag as If-Match (only when it differs), waits until the distribution is deployed (at
  // most 20 minutes of this manager's clock) and invalidates "/*".
  Result<ReleaseActivation> activateReleaseLocked(const Context& ctx, std::string_view bucket,
                                                  std::string_view prefix, LeaseFence* lease,
                                                  const activeReleaseMutationTarget& target);
  // A cache invalidation of `paths`; nothing (and an empty id) without a distribution or paths.
  Result<std::string> createInvalidation(const Context& ctx, std::string_view distributionID,
                                         std::span<const std::string> paths);
  // The invalidation after content changed without an activation: revalidation and the lease first.
  Result<std::string> createManagedInvalidation(const Context& ctx, std::string_view bucket,
                                                const activeReleaseMutationTarget& target,
                                                std::span<const std::string> paths, LeaseFence* lease);

  // --- Content objects (content_writer.cpp) --------------------------------------------------

  // Writes the files under the prefix ("" for the bucket root), skipping objects that already hold
  // the same content and HTTP metadata. Stops at the first failing file; `counts` holds what was
  // done up to then.
  Status uploadFiles(const Context& ctx, std::string_view bucket, std::string_view prefix,
                     std::span<const sitefiles::File> files, LeaseFence* lease, UploadCounts& counts);
  // The recorded content of the object at `key` as a site file keyed `fileKey` (empty SHA256 when
  // it cannot be trusted). S3 failures are returned unwrapped.
  Result<sitefiles::File> readUploadObjectFile(const Context& ctx, std::string_view bucket,
                                               std::string_view prefix, std::string_view key,
                                               std::string_view fileKey);
  Result<sitefiles::File> readLegacyObjectFile(const Context& ctx, std::string_view bucket,
                                               std::string_view key, std::string_view fileKey);
  // The SHA-256 of a root object's whole body: its full-object checksum, else a fenced download.
  Result<std::string> legacyObjectSHA256(const Context& ctx, std::string_view bucket, std::string_view key,
                                         const aws::s3::HeadObjectOutput& head);

  // --- TLS certificate (certificate.cpp) -----------------------------------------------------

  // The site's certificate: the one found (owned, covering every configured host name), or one
  // requested with the lifecycle generation's token, which only a provisioning run has (under the
  // lease, found again when the answer is in doubt). The generation then records it. Returns its
  // ARN, status and the validation records ACM has published within a short wait; a pending
  // certificate is no error.
  Result<EnsuredCertificate> ensureCertificate(const Context& ctx, std::string_view bucket,
                                               std::string_view accountID,
                                               lifecycleGenerationState* lifecycle, LeaseFence* lease);
  Result<std::string> requestCertificate(const Context& ctx, std::string_view bucket,
                                         const lifecycleGenerationState* lifecycle, LeaseFence* lease);
  // Describes the certificate every `interval` (of this manager's clock) until it is issued or a
  // validation record is published, for at most `limit` (zero: no bound); then the latest answer.
  Result<aws::acm::DescribeCertificateOutput> waitForCertificateDetails(const Context& ctx,
                                                                        std::string_view arn,
                                                                        Time::Duration interval,
                                                                        Time::Duration limit);

  // --- Distribution (distribution.cpp) -------------------------------------------------------

  // The site's distribution among all distributions of the account: tagged as the site's and built
  // as the site's. A distribution that serves the primary domain but cannot be proven to be the
  // site's stops the search, and so do two candidates.
  Result<std::optional<aws::cloudfront::DistributionSummary>> findDistribution(const Context& ctx);
  // The value of the distribution's tag `key`, empty when absent; AWS failures are returned as they are.
  Result<std::string> distributionTag(const Context& ctx, std::string_view arn, std::string_view key);
  // Brings the site's distribution to the owned settings for `targets` and returns it. An existing one
  // is proved the site's and updated (under the lease, after a fresh tag check, with the ETag read)
  // only when its settings differ; a missing one is created with the lifecycle generation's caller
  // reference, which only a provisioning run has, and found again when the create's answer is in
  // doubt. The generation then records the distribution.
  Result<aws::cloudfront::Distribution> ensureDistribution(const Context& ctx, std::string_view accountID,
                                                           const DistributionTargets& targets,
                                                           lifecycleGenerationState* lifecycle,
                                                           LeaseFence* lease);
  // The parts of `ensureDistribution`: the update of an existing distribution, the create, and the
  // search after a create whose answer is in doubt (`step` names it in a failure of the search).
  Result<aws::cloudfront::Distribution> reconcileExistingDistribution(
      const Context& ctx, const aws::cloudfront::DistributionSummary& summary,
      const DistributionTargets& targets, LeaseFence* lease);
  Result<aws::cloudfront::Distribution> createDistribution(const Context& ctx, std::string_view accountID,
                                                           const DistributionTargets& targets,
                                                           lifecycleGenerationState* lifecycle,
                                                           LeaseFence* lease);
  Result<std::optional<aws::cloudfront::Distribution>> rediscoverDistribution(const Context& ctx,
                                                                              std::string_view step);
  // Records the distribution in the lifecycle generation (nothing without one, or when it is already
  // recorded).
  Status confirmDistributionInLifecycle(const Context& ctx, std::string_view bucket,
                                        std::string_view accountID, std::string_view distributionID,
                                        lifecycleGenerationState* lifecycle, LeaseFence* lease);
  // Keeps the logging fingerprint tag in step with the configured log bucket: set to the fingerprint
  // of the logging the site configures, removed (when present) once no log bucket is configured.
  Status reconcileLegacyLoggingTag(const Context& ctx, std::string_view arn, std::string_view current);

  // --- Bucket policy (bucket_policy.cpp) -----------------------------------------------------

  // The bucket's stored policy; nullopt when it has none.
  Result<std::optional<json::Value>> readBucketPolicy(const Context& ctx, std::string_view bucket);
  // Before any content is written: the policy holds no allow statement other than the exact read
  // grant of the site's distribution, which must exist and be proven the site's.
  Status assertSafeBucketPolicy(const Context& ctx, std::string_view bucket, std::string_view partition,
                                std::string_view account);
  // Merges the managed statements for the distribution into the policy and writes it when that
  // changes it. Requires the lease held for this bucket and account and the ownership id it saw.
  Status allowDistributionRead(const Context& ctx, std::string_view bucket, std::string_view partition,
                               std::string_view account, std::string_view distributionID,
                               HeldReleaseMutationLease* lease, std::string_view ownershipID);
  // The write of `allowDistributionRead` once the lease is known to be the right one: refused while a
  // foreign allow exists; fenced twice and preceded by a second read that must find the policy as it
  // was; read back afterwards.
  Status writeDistributionReadGrant(const Context& ctx, std::string_view bucket, std::string_view partition,
                                    std::string_view account, std::string_view distributionID,
                                    LeaseFence& lease);
  // The policy carries the four managed statements for the distribution exactly, and no other allow.
  Status assertManagedBucketPolicy(const Context& ctx, std::string_view bucket, std::string_view partition,
                                   std::string_view account, std::string_view distributionID);

  // --- DNS requirements (dns_requirements.cpp) -----------------------------------------------

  // The records the site needs at its DNS host, TTL "300": the certificate's validation records for
  // the configured names (those ACM has published), then, once the distribution exists, one record
  // per site host name pointing at it. Reads only.
  Result<std::vector<DNSRecord>> DNSRequirements(const Context& ctx);
  // The certificate ARN of the site's distribution, after proving bucket, distribution and origin
  // access control the site's.
  Result<std::string> dnsRequirementsCertificateFromDistribution(
      const Context& ctx, std::string_view accountID, const aws::cloudfront::DistributionSummary& summary);
  Result<std::vector<DNSRecord>> certificateValidationRequirements(const Context& ctx,
                                                                   std::string_view certificateARN);

  // --- Deploy (deploy.cpp, deploy_checks.cpp) ------------------------------------------------

  // Brings the infrastructure to the configured state, publishes the local files and switches the
  // site to them. `result` is filled as far as the run got, also when it fails; a certificate that
  // is not issued yet ends the run with ErrCertificatePending and its validation records.
  Status Deploy(const Context& ctx, DeployResult& result);
  // The same run for a site whose bucket a destroy kept, serving the release that was active then;
  // ErrNoRetainedReleaseRecovery when there is nothing to recover.
  Status RecoverRetained(const Context& ctx, DeployResult& result);
  // The deploy steps; with a retained prefix no local file is read and that release is activated.
  Status deploy(const Context& ctx, std::string_view retainedPrefix, DeployResult& result);
  Status prepareDeployContentInfrastructure(const Context& ctx, std::string_view bucket,
                                            std::string_view partition, std::string_view account,
                                            HeldReleaseMutationLease* lease);
  // Runtime credentials: the distribution, certificate, origin access control and (when one is
  // needed) routing function must exist as the site's; otherwise the provisioning gate refuses.
  Status assertExistingDistributionForDeploy(const Context& ctx, std::string_view bucket);
  // The same, handing back the distribution it found (nullopt when there is none).
  Status assertExistingDistributionForDeploy(const Context& ctx, std::string_view bucket,
                                             std::optional<aws::cloudfront::DistributionSummary>* found);
  Status assertRetainedRecoveryTarget(const Context& ctx, std::string_view bucket, std::string_view account,
                                      std::string_view prefix, LeaseFence* lease);
  // The cheap check before a content command takes the lease, and the full one under it.
  Status assertContentMutationTargetExists(const Context& ctx, std::string_view bucket,
                                           std::string_view partition, std::string_view account);
  Status assertContentMutationInfrastructure(const Context& ctx, std::string_view bucket,
                                             std::string_view partition, std::string_view account);

  // --- Waiting for CloudFront (distribution_wait.cpp) -----------------------------------------

  // Waits (on this manager's clock) until the distribution is deployed and every invalidation that
  // was in progress has completed, at most 20 minutes each.
  Status waitForDistributionAndInvalidations(const Context& ctx, std::string_view distributionID);

  // --- HTTPS verification (verify.cpp, verify_https.cpp) -------------------------------------

  // Fetches the local site files (a sample of at most two per host name unless `all`) over HTTPS
  // from every configured host name and compares their SHA-256; `wait` first waits for the
  // distribution. When the final revalidation fails, `result` holds the checks made beside the error.
  Status Verify(const Context& ctx, bool all, bool wait, VerifyResult& result);
  // The same for the release the lifecycle record names as active, without reading local files.
  Status VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result);
  void setVerificationOverrides(VerificationOverrides overrides) { verification_ = std::move(overrides); }
  const VerificationOverrides& verificationOverrides() const { return verification_; }
  // The distribution found, owned, carrying every host name and reached by each one's DNS, with its
  // configuration, ETag and active prefix; `wait` first waits for it and its invalidations.
  Result<httpsVerificationSnapshot> prepareHTTPSVerification(const Context& ctx, bool wait);
  Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                           std::string_view distributionDomain);
  // The checks of `files` (the sample unless `all`) on every host name; fails only without a file.
  Result<std::vector<VerifyCheck>> verifyFilesOverHTTPS(const Context& ctx,
                                                        std::span<const sitefiles::File> files, bool all);
  std::shared_ptr<aws::http::Client> verificationClient() const;
  // After the checks: the same distribution, configuration ETag, ownership and active prefix; and
  // (retained) the same lifecycle record.
  Status revalidateHTTPSVerificationTarget(const Context& ctx, const httpsVerificationSnapshot& snapshot);
  Status revalidateRetainedVerificationState(const Context& ctx, std::string_view accountID,
                                             const httpsVerificationSnapshot& snapshot);

 private:
  // Only the constructors above build a manager.
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  Manager(ConstructionKey, config::Config cfg, std::shared_ptr<Progress> progress, const AwsSetup& setup,
          std::shared_ptr<const Clock> clock, bool provisioning);

 private:
  static Result<std::unique_ptr<Manager>> build(const Context& ctx, std::shared_ptr<Progress> progress,
                                                const config::Config& cfg, ManagerOptions options,
                                                std::optional<aws::Credentials> credentials,
                                                bool provisioning);

  config::Config cfg_;
  std::unique_ptr<aws::s3::Client> s3_;
  std::unique_ptr<aws::acm::Client> acm_;
  std::unique_ptr<aws::cloudfront::Client> cf_;
  std::unique_ptr<aws::cloudwatch::Client> cw_;
  std::unique_ptr<aws::sts::Client> sts_;
  std::shared_ptr<Progress> progress_;
  std::shared_ptr<const Clock> clock_;
  IdentityState identity_;
  VerificationOverrides verification_;
  bool infrastructureProvisioning_ = false;
};

}  // namespace vorlis::site
