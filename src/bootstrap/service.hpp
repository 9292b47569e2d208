#pragma once
// The IAM bootstrap service: gives a site its own AWS identity, one dedicated IAM user (the runtime
// user) whose only permission is the runtime site policy, and one new access key for it. It runs
// with administrator credentials, refuses root credentials and any partition but "aws", never adopts
// a user that is not tagged for this site or that holds any other permission, and never tags a
// CloudFront resource that is not provably the site's. Before every mutation it re-reads exactly what
// it is about to touch (the user's immutable id and ARN, the bucket's ownership id, the distribution,
// its origin access control and routing function) and stops if anything changed.
//
// The steps are separate so that the bootstrap-user command only orchestrates them and decides, from
// the progress flags of the `BootstrapResult`, what may be undone after a failure:
//
//   Bootstrap -> WaitForCredentials -> ConfirmInstalledPolicy -> (save the file) -> DeleteOldAccessKeys
//   on failure: DeleteBootstrapAccessKey, then RestorePriorPolicy when CanRestorePriorPolicy()

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/iam.hpp"
#include "aws/setup.hpp"
#include "bootstrap/runtime_policy.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"
#include "naming/naming.hpp"

namespace vorlis::aws {
namespace sts {
class Client;
}
namespace cloudfront {
class Client;
}
namespace s3 {
class Client;
}
}  // namespace vorlis::aws

namespace vorlis::bootstrap {

// The user already has an access key and rotation was not asked for; the saved credentials are the
// ones to use.
extern const Error ErrAccessKeyExists;

// The user's site policy as IAM holds it; an absent policy has Exists false and no document.
struct InlinePolicySnapshot {
  bool Exists = false;
  std::string Document{};  // the JSON text, decoded from IAM's URL encoding

  friend bool operator==(const InlinePolicySnapshot&, const InlinePolicySnapshot&) = default;
};

// What a bootstrap run did, filled by `Bootstrap` as far as it got and handed to every later step.
// The flags are set in this order and never cleared, except PolicyConfirmed, which each confirmation
// clears first.
struct BootstrapResult {
  std::string AccountID{};
  std::string Bucket{};
  std::string UserName{};
  std::string UserARN{};  // as IAM returned it
  std::string UserID{};   // the immutable IAM user id
  std::string AccessKeyID{};
  std::string SecretAccessKey{};  // secret: never print it
  // The user's key ids before the new key was created, in listing order.
  std::vector<std::string> PriorAccessKeyIDs{};
  RuntimeResources Resources{};
  std::string OwnershipID{};  // of the bucket's ownership marker
  std::optional<InlinePolicySnapshot> PriorPolicy{};
  // The user's inline policy under the other namespace's name before installation. The run removes
  // it once the site policy is in place, so that the site policy is the user's only permission, and
  // a restore puts it back.
  std::optional<InlinePolicySnapshot> PriorOtherPolicy{};
  std::string PolicyDocument{};  // the runtime policy installed
  // The installed policy was last read back and found equal to PolicyDocument.
  bool PolicyConfirmed = false;
  bool PolicyAttempted = false;     // PutUserPolicy was attempted
  bool AccessKeyAttempted = false;  // CreateAccessKey was attempted
  // After an uncertain or abandoned key creation, the key set was proven back to PriorAccessKeyIDs.
  bool AccessKeyCleanupConfirmed = false;

  /// True when no key creation was attempted or its clean-up is confirmed: only then may the prior,
  /// possibly broader, policy come back without a leaked key gaining it.
  bool CanRestorePriorPolicy() const { return !AccessKeyAttempted || AccessKeyCleanupConfirmed; }
};

struct AdministratorIdentity {
  std::string AccountID{};
  std::string ARN{};
  std::string Partition{};
};

struct ServiceOptions {
  // Loads the AWS configuration; null: the process environment (site::loadEnvironmentAwsSetup).
  site::AwsSetupLoader loadAws{};
  // What the wait for new credentials measures and sleeps on; null: the system clock.
  std::shared_ptr<const Clock> clock{};
};

// A check run right before a mutation; `moment` names it in the failure.
using MutationGuard = std::function<Status(const Context& ctx, std::string_view moment)>;

class Service {
 public:
  /// Loads the administrator's AWS configuration for the configured region and resolves its
  /// credentials once. Without a progress writer, progress is discarded.
  static Result<std::unique_ptr<Service>> New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// The caller's account, ARN and partition; fails for root, another partition or an incomplete
  /// identity.
  Result<AdministratorIdentity> PreflightAdministrator(const Context& ctx);

  /// Inspects and tags the site's CloudFront resources, creates or adopts the user, installs the
  /// runtime policy and creates the new key. `result` is filled as far as the run got, also on error.
  /// An existing key without `rotate` fails with ErrAccessKeyExists before any change.
  Status Bootstrap(const Context& ctx, std::string_view requestedUserName, bool rotate,
                   BootstrapResult& result);

  /// Re-installs the runtime policy on an existing runtime user after the site's CloudFront resources
  /// changed; returns the distribution id. Access keys are not touched.
  Result<std::string> FinalizePolicy(const Context& ctx, std::string_view requestedUserName,
                                     std::string_view expectedDistributionID);

  /// Puts the policy from before `Bootstrap` back, only when the run attempted the policy change, any
  /// new key is proven gone, and nobody else changed the policy since.
  Status RestorePriorPolicy(const Context& ctx, const BootstrapResult& result);

  /// Reads the installed policy back and sets PolicyConfirmed when it is the one installed and the
  /// user's only permission (no other inline policy beside it); `moment` names the step in a failure.
  Status ConfirmInstalledPolicy(const Context& ctx, BootstrapResult& result, std::string_view moment);

  /// Proves the new key works with its own credentials, trying until `limit` has passed on the
  /// service's clock (IAM propagation takes a while).
  Status WaitForCredentials(const Context& ctx, Time::Duration limit, const BootstrapResult& result);

  /// Removes the key this run created and proves the key set is back to the prior keys; sets
  /// AccessKeyCleanupConfirmed on success.
  Status DeleteBootstrapAccessKey(const Context& ctx, BootstrapResult& result);

  /// Deletes every prior key, each after the restrictive policy is confirmed once more. Only after
  /// the new key was verified and its file saved.
  Status DeleteOldAccessKeys(const Context& ctx, BootstrapResult& result);

 private:
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  Service(ConstructionKey, config::Config cfg, std::shared_ptr<Progress> progress, site::AwsSetup setup,
          std::shared_ptr<const Clock> clock);

 private:
  // The names a run works with: the bucket, its namespace and the user.
  struct Target {
    AdministratorIdentity admin{};
    std::string bucket{};
    std::string userName{};
  };
  Result<Target> resolveTarget(const Context& ctx, std::string_view requestedUserName);
  // The naming namespace of a bucket a run recorded (its inline policy name and IAM path).
  void useNamespaceOf(std::string_view bucket);

  // --- The IAM user (iam_user.cpp) ---
  Result<aws::iam::User> ensureUser(const Context& ctx, const std::string& name);
  // An existing user that holds nothing but a managed inline policy; `inlinePolicyNames`, when given,
  // receives the inline policies it listed.
  Result<aws::iam::User> requireUser(const Context& ctx, const std::string& name,
                                     std::vector<std::string>* inlinePolicyNames = nullptr);
  Status validateUserTags(const Context& ctx, const std::string& name);
  Status requireExactUserIdentity(const Context& ctx, const std::string& name, std::string_view id,
                                  std::string_view arn, std::string_view moment,
                                  std::vector<std::string>* inlinePolicyNames = nullptr);
  Status requireExactBucketOwnership(const Context& ctx, std::string_view bucket, std::string_view account,
                                     std::string_view ownershipID, std::string_view moment);
  Status requireExactIAMAndBucketTargets(const Context& ctx, const BootstrapResult& result,
                                         std::string_view moment);
  Result<InlinePolicySnapshot> snapshotInlinePolicy(const Context& ctx, const std::string& name);
  Status confirmInstalledPolicy(const Context& ctx, BootstrapResult& result, std::string_view moment);
  // The installed site policy is the attempted document; the user's inline policy names go to
  // `inlinePolicyNames` when given.
  Status requireInstalledPolicyDocument(const Context& ctx, const BootstrapResult& result,
                                        std::string_view moment,
                                        std::vector<std::string>* inlinePolicyNames = nullptr);

  // --- The site policy as the user's only permission (site_policy_install.cpp) ---
  // The inline policy name of the namespace that is not the site's.
  std::string otherInlinePolicyName() const;
  Result<InlinePolicySnapshot> snapshotOtherInlinePolicy(const Context& ctx, const std::string& name);
  // PutUserPolicy of `result.PolicyDocument` under the site's name, then removal of the other
  // namespace's policy recorded in `result.PriorOtherPolicy`. When both together exceed IAM's quota
  // for a user's inline policies, the other one goes first. `failure` begins the put's error.
  Status installSitePolicy(const Context& ctx, BootstrapResult& result, std::string_view failure);
  Status removeOtherInlinePolicy(const Context& ctx, const BootstrapResult& result, std::string_view moment);
  // Puts the other namespace's policy back when this run removed it (policy_restore.cpp).
  Status restoreOtherInlinePolicy(const Context& ctx, const BootstrapResult& result);
  Status restoreSitePolicy(const Context& ctx, const BootstrapResult& result);

  // --- The site's CloudFront resources (site_resources.cpp) ---
  Result<RuntimeResources> tagExistingDistribution(const Context& ctx, std::string_view partition,
                                                   std::string_view account, std::string_view bucket,
                                                   std::string_view expectedID, const MutationGuard& guard);
  Status refreshDistributionBeforeTag(const Context& ctx, std::string_view id, std::string_view bucket,
                                      const RuntimeResources& resources);
  Status tagExistingRoutingFunction(const Context& ctx, std::string_view partition, std::string_view account,
                                    std::string_view functionARN, const MutationGuard& guard);

  // --- Access keys (access_keys.cpp) ---
  Result<std::vector<aws::iam::AccessKeyMetadata>> listAccessKeys(const Context& ctx,
                                                                  const std::string& user);
  Status reconcileAccessKeySet(const Context& ctx, std::string_view returnedID,
                               const BootstrapResult& result);
  Status reconcileUncommittedAccessKey(BootstrapResult& result, std::string_view returnedID);
  Status deleteAccessKey(const Context& ctx, const std::string& user, const std::string& id);

  // The runtime policy of this site for `resources`.
  Result<std::string> renderPolicy(std::string_view partition, std::string_view account,
                                   std::string_view bucket, const RuntimeResources& resources) const;
  void log(std::string_view line) const;

  config::Config cfg_;
  const naming::Namespace* ns_ = &naming::Namespace::current();
  std::shared_ptr<Progress> progress_{};
  site::AwsSetup setup_;
  std::shared_ptr<const Clock> clock_{};
  std::unique_ptr<aws::iam::Client> iam_{};
  // CreateAccessKey goes through a client that never retries on its own: a retry after a lost answer
  // would leave a second key that no one could tell from a concurrent actor's.
  std::unique_ptr<aws::iam::Client> iamOnce_{};
  std::unique_ptr<aws::sts::Client> sts_{};
  std::unique_ptr<aws::cloudfront::Client> cf_{};
  std::unique_ptr<aws::s3::Client> s3_{};
};

}  // namespace vorlis::bootstrap
