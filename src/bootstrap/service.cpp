// The service's construction, the administrator preflight, and the two runs that install the
// runtime policy: `Bootstrap` (with a new key) and `FinalizePolicy` (policy only).

#include "bootstrap/service.hpp"

#include <fmt/format.h>

#include <utility>

#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "aws/sts.hpp"
#include "bootstrap/access_key_set.hpp"
#include "bootstrap/administrator.hpp"
#include "naming/site_names.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::bootstrap {

const Error ErrAccessKeyExists("the dedicated IAM user already has an access key");

namespace {

// Works on its own copy, so the caller's setup keeps its retry settings. One attempt means the
// first call is also the last.
site::AwsSetup withoutRetries(site::AwsSetup setup) {
  setup.retry.maxAttempts = 1;
  return setup;
}

// The ids A and B give "A, B"; an empty list gives an empty string.
std::string joinIDs(const std::vector<std::string>& ids) {
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += ids[i];
  }
  return joined;
}

}  // namespace

// The parameters are moved from, so the clients are built from the members cfg_ and setup_. That
// relies on both being declared before the clients in the class, because members are initialized
// in declaration order.
Service::Service(ConstructionKey, config::Config cfg, std::shared_ptr<Progress> progress,
                 site::AwsSetup setup, std::shared_ptr<const Clock> clock)
    : cfg_(std::move(cfg)),
      progress_(progressOrDiscard(std::move(progress))),
      setup_(std::move(setup)),
      clock_(std::move(clock)),
      iam_(std::make_unique<aws::iam::Client>(setup_.clientDependencies())),
      iamOnce_(std::make_unique<aws::iam::Client>(withoutRetries(setup_).clientDependencies())),
      sts_(std::make_unique<aws::sts::Client>(cfg_.Region, setup_.clientDependencies())),
      cf_(std::make_unique<aws::cloudfront::Client>(setup_.clientDependencies())),
      s3_(std::make_unique<aws::s3::Client>(cfg_.Region, setup_.clientDependencies())) {}

// Defined here, where the client headers are included: the service header only forward-declares
// some of the client types, and unique_ptr needs the complete type to destroy them.
Service::~Service() = default;

Result<std::unique_ptr<Service>> Service::New(const Context& ctx, std::shared_ptr<Progress> progress,
                                              const config::Config& cfg, ServiceOptions options) {
  site::AwsSetupLoader load = options.loadAws
                                  ? std::move(options.loadAws)
                                  : site::AwsSetupLoader([](const Context& c, std::string_view region) {
                                      return site::loadEnvironmentAwsSetup(c, region);
                                    });
  auto setup = load(ctx, cfg.Region);
  if (!setup) return fail("load administrator AWS configuration: {}", setup.error());
  if (!setup->credentials) return fail("load administrator AWS credentials: no credential source");
  // The resolved value is dropped; resolving now makes unusable credentials fail at construction
  // instead of in the middle of a run.
  if (auto resolved = setup->credentials->resolve(ctx); !resolved) {
    return fail("load administrator AWS credentials: {}", resolved.error());
  }
  std::shared_ptr<const Clock> clock =
      options.clock ? std::move(options.clock) : std::make_shared<SystemClock>();
  return std::make_unique<Service>(ConstructionKey{}, cfg, std::move(progress), std::move(*setup),
                                   std::move(clock));
}

void Service::log(std::string_view line) const {
  progress_->line(line);
}

Result<AdministratorIdentity> Service::PreflightAdministrator(const Context& ctx) {
  auto identity = sts_->GetCallerIdentity(ctx);
  if (!identity) return fail("read administrator AWS identity: {}", identity.error());
  VORLIS_TRY(validateAdministratorIdentity(identity->Account, identity->Arn));
  return AdministratorIdentity{identity->Account, identity->Arn, arnPartition(identity->Arn)};
}

// The order is forced by the data: the account id goes into the bucket name, the bucket decides
// the namespace, and the namespace's slug goes into the user name. As a side effect ns_ is set for
// the rest of the run.
Result<Service::Target> Service::resolveTarget(const Context& ctx, std::string_view requestedUserName) {
  VORLIS_ASSIGN(AdministratorIdentity admin, PreflightAdministrator(ctx));
  Target target{.admin = std::move(admin)};
  target.bucket = naming::bucketName(cfg_.Bucket, target.admin.AccountID, cfg_.Domain);
  useNamespaceOf(target.bucket);
  VORLIS_ASSIGN(target.userName, resolveUserName(requestedUserName, ns_->Slug(), cfg_.Domain));
  return target;
}

void Service::useNamespaceOf(std::string_view bucket) {
  // An empty name leaves ns_ as it was, which is the current namespace in a new service.
  if (!bucket.empty()) ns_ = &naming::ForBucket(bucket);
}

Result<std::string> Service::renderPolicy(std::string_view partition, std::string_view account,
                                          std::string_view bucket, const RuntimeResources& resources) const {
  return RuntimeSitePolicy(partition, account, bucket, cfg_.LogBucket, config::allDomains(cfg_), resources);
}

// Works from reading to writing: ownership of the bucket, CloudFront tags, the user, its existing
// keys, snapshots of its policies, the new policy and last the key. `result` is filled before each
// risky step, so that a caller who gets an error can still tell what was attempted and what may be
// undone.
Status Service::Bootstrap(const Context& ctx, std::string_view requestedUserName, bool rotate,
                          BootstrapResult& result) {
  VORLIS_ASSIGN(const Target target, resolveTarget(ctx, requestedUserName));
  const std::string& account = target.admin.AccountID;
  const std::string& partition = target.admin.Partition;
  result.AccountID = account;
  result.Bucket = target.bucket;
  result.UserName = target.userName;

  auto marker = site::ReadBucketOwnership(ctx, *s3_, site::BucketName(result.Bucket),
                                          site::AccountID(account), cfg_.Domain);
  if (!marker) return fail("validate site bucket before IAM bootstrap: {}", marker.error());
  // Must be stored before the guard below runs, since the guard reads the bucket, account and
  // ownership id through its reference to `result`.
  result.OwnershipID = marker->OwnershipID;

  // Until the user exists, the guard of the tagging steps is the bucket's ownership alone.
  const MutationGuard bucketGuard = [this, &result](const Context& c, std::string_view moment) {
    return requireExactBucketOwnership(c, result.Bucket, result.AccountID, result.OwnershipID, moment);
  };
  VORLIS_ASSIGN(RuntimeResources resources,
                tagExistingDistribution(ctx, partition, account, result.Bucket, "", bucketGuard));
  if (resources.DistributionID.empty()) {
    return fail(
        "managed CloudFront distribution does not exist; run `vorlis bootstrap-user --deploy` with "
        "administrator credentials before creating the dedicated user");
  }
  VORLIS_TRY(tagExistingRoutingFunction(ctx, partition, account, resources.FunctionARN, bucketGuard));
  result.Resources = resources;

  // Rendered before the user is touched, so resources that cannot form a valid policy stop the run
  // without leaving a new user behind.
  VORLIS_ASSIGN(std::string document, renderPolicy(partition, account, result.Bucket, resources));

  VORLIS_ASSIGN(aws::iam::User user, ensureUser(ctx, result.UserName));
  if (user.Arn.empty() || user.UserId.empty())
    return fail("IAM returned an incomplete dedicated-user identity");
  result.UserARN = user.Arn;
  result.UserID = user.UserId;

  VORLIS_ASSIGN(auto keys, listAccessKeys(ctx, result.UserName));
  // Cleared first so that a reused `result` does not carry keys of an earlier run; this list is
  // the baseline to which the key set must return after a failed creation.
  result.PriorAccessKeyIDs.clear();
  for (const auto& key : keys)
    result.PriorAccessKeyIDs.push_back(key.AccessKeyId);
  if (!result.PriorAccessKeyIDs.empty() && !rotate) {
    return fail(errorf("{} for {}: {}; use the saved credentials or rerun with --rotate", ErrAccessKeyExists,
                       result.UserName, joinIDs(result.PriorAccessKeyIDs)));
  }
  // With one prior key a rotation has room for the new key beside it; with two there is none, and
  // making room would mean deleting a key that may be in use.
  if (rotate && result.PriorAccessKeyIDs.size() >= 2) {
    return fail(
        "cannot safely rotate IAM user {} because it already has AWS's maximum of two access keys; refusing "
        "to "
        "delete a potentially usable saved key before its replacement is durable and verified; remove one "
        "confirmed-unused key explicitly, then rerun --rotate",
        result.UserName);
  }

  // Both snapshots must precede the installation, which replaces the site policy and removes the
  // other namespace's; afterwards the earlier documents could no longer be read for a restore.
  VORLIS_ASSIGN(InlinePolicySnapshot prior, snapshotInlinePolicy(ctx, result.UserName));
  result.PriorPolicy = std::move(prior);
  VORLIS_ASSIGN(InlinePolicySnapshot priorOther, snapshotOtherInlinePolicy(ctx, result.UserName));
  result.PriorOtherPolicy = std::move(priorOther);

  VORLIS_TRY(requireExactIAMAndBucketTargets(ctx, result, "immediately before installing the IAM policy"));
  // The document and the flag are recorded before the call, so an installation that fails or loses
  // its answer still counts as attempted.
  result.PolicyDocument = document;
  result.PolicyAttempted = true;
  VORLIS_TRY(installSitePolicy(ctx, result, "attach inline site policy to IAM user"));

  // The targets and the policy are checked again after the installation, so that no key is created
  // for a replaced user or for one whose permissions are not the restrictive policy.
  constexpr std::string_view kBeforeKey = "immediately before creating the IAM access key";
  VORLIS_TRY(requireExactIAMAndBucketTargets(ctx, result, kBeforeKey));
  VORLIS_TRY(confirmInstalledPolicy(ctx, result, kBeforeKey));

  // Set before the call: from here CanRestorePriorPolicy() is false until the clean-up is
  // confirmed, whatever the call returns.
  result.AccessKeyAttempted = true;
  auto created = iamOnce_->CreateAccessKey(ctx, {.UserName = result.UserName});
  // Both halves are needed. IAM hands out the secret only in this answer, so a key without it can
  // never be used and is treated as a failed creation.
  if (created && !created->AccessKey.AccessKeyId.empty() && !created->AccessKey.SecretAccessKey.empty()) {
    result.AccessKeyID = created->AccessKey.AccessKeyId;
    result.SecretAccessKey = created->AccessKey.SecretAccessKey;
    return {};
  }

  // The key's creation is uncertain: whatever IAM made must go before anything else happens.
  const std::string returnedID = created ? created->AccessKey.AccessKeyId : std::string();
  // The id is empty when the call itself failed; the reconciliation then has no returned id to go
  // by, although IAM may have created a key before the answer was lost.
  const Error cause = created ? Error("IAM returned an incomplete access key") : created.error();
  // If the clean-up cannot be proven, AccessKeyCleanupConfirmed stays false, which keeps the prior
  // policy from being restored while an unknown key may exist. The message adds whether the
  // restrictive policy was confirmed.
  if (auto reconciled = reconcileUncommittedAccessKey(result, returnedID); !reconciled) {
    const std::string_view policyState =
        result.PolicyConfirmed
            ? "the restrictive vorlis runtime policy was confirmed and retained"
            : "the current IAM policy could not be confirmed as the restrictive vorlis runtime policy";
    return fail(
        "create access key for IAM user {}: {}; RECOVERY REQUIRED: could not prove that the unpersisted key "
        "is "
        "absent: {}; {}",
        result.UserName, cause, reconciled.error(), policyState);
  }
  // This makes CanRestorePriorPolicy() true again. The run still fails, because it has no key to
  // hand over.
  result.AccessKeyCleanupConfirmed = true;
  return fail(
      "create access key for IAM user {}: {}; any newly created key was removed and its absence confirmed",
      result.UserName, cause);
}

// Follows the same path as Bootstrap without the key steps. The user must exist already, so the
// guard can cover the user's identity as well as the bucket from the first tagging step on.
Result<std::string> Service::FinalizePolicy(const Context& ctx, std::string_view requestedUserName,
                                            std::string_view expectedDistributionID) {
  VORLIS_ASSIGN(const Target target, resolveTarget(ctx, requestedUserName));
  const std::string& account = target.admin.AccountID;
  const std::string& partition = target.admin.Partition;

  VORLIS_ASSIGN(aws::iam::User user, requireUser(ctx, target.userName));
  if (user.Arn.empty() || user.UserId.empty())
    return fail("IAM returned an incomplete dedicated-user identity");
  auto marker = site::ReadBucketOwnership(ctx, *s3_, site::BucketName(target.bucket),
                                          site::AccountID(account), cfg_.Domain);
  if (!marker) return fail("validate site bucket before IAM policy finalization: {}", marker.error());

  // A local record that carries the expected identities to the shared helpers. The guard holds a
  // reference to it, so these fields must be filled before the tagging starts.
  BootstrapResult recorded{.AccountID = account,
                           .Bucket = target.bucket,
                           .UserName = target.userName,
                           .UserARN = user.Arn,
                           .UserID = user.UserId,
                           .OwnershipID = marker->OwnershipID};
  const MutationGuard guard = [this, &recorded](const Context& c, std::string_view moment) {
    return requireExactIAMAndBucketTargets(c, recorded, moment);
  };
  // The caller's expected distribution id is passed along here, where Bootstrap passes an empty
  // one.
  VORLIS_ASSIGN(RuntimeResources resources, tagExistingDistribution(ctx, partition, account, target.bucket,
                                                                    expectedDistributionID, guard));
  if (resources.DistributionID.empty()) {
    return fail(
        "managed CloudFront distribution does not exist; finish deploy before finalizing the IAM policy");
  }
  VORLIS_TRY(tagExistingRoutingFunction(ctx, partition, account, resources.FunctionARN, guard));

  VORLIS_ASSIGN(recorded.PolicyDocument, renderPolicy(partition, account, target.bucket, resources));
  // Taken before the installation because installSitePolicy uses this record to remove the other
  // namespace's policy.
  VORLIS_ASSIGN(InlinePolicySnapshot priorOther, snapshotOtherInlinePolicy(ctx, target.userName));
  recorded.PriorOtherPolicy = std::move(priorOther);
  // Checked once more because tagging and rendering lie between the first reads and this write.
  VORLIS_TRY(requireExactIAMAndBucketTargets(ctx, recorded, "immediately before finalizing the IAM policy"));
  VORLIS_TRY(installSitePolicy(ctx, recorded, "install finalized runtime policy on IAM user"));
  return resources.DistributionID;
}

}  // namespace vorlis::bootstrap
