// The runtime user's key set, known at every moment of a run: the ids from before the new key, the
// removal of a new key whose creation was uncertain or whose credentials failed, and the deletion of
// the old keys only once the new one is verified and saved and the policy is confirmed restrictive.

#include <chrono>

#include "aws/iam.hpp"
#include "bootstrap/access_key_set.hpp"
#include "bootstrap/service.hpp"

namespace vorlis::bootstrap {

namespace {

// Clean-up after an uncertain creation gets its own time, whatever ended the caller's context.
constexpr auto kCleanupLimit = std::chrono::seconds(20);

}  // namespace

Result<std::vector<aws::iam::AccessKeyMetadata>> Service::listAccessKeys(const Context& ctx,
                                                                         const std::string& user) {
  auto keys = iam_->ListAllAccessKeys(ctx, user);
  if (!keys) return fail("list access keys for IAM user {}: {}", user, keys.error());
  return std::move(*keys);
}

Status Service::deleteAccessKey(const Context& ctx, const std::string& user, const std::string& id) {
  if (auto deleted = iam_->DeleteAccessKey(ctx, {.UserName = user, .AccessKeyId = id}); !deleted) {
    return fail("delete access key {} for IAM user {}: {}", id, user, deleted.error());
  }
  return {};
}

Status Service::reconcileAccessKeySet(const Context& ctx, std::string_view returnedID,
                                      const BootstrapResult& result) {
  const auto identityCheck = [&](std::string_view moment) {
    return requireExactUserIdentity(ctx, result.UserName, result.UserID, result.UserARN, moment);
  };
  VORLIS_TRY(identityCheck("before reconciling an unpersisted access key"));
  auto keys = listAccessKeys(ctx, result.UserName);
  if (!keys) return fail("inspect access keys during recovery: {}", keys.error());
  VORLIS_ASSIGN(AccessKeySetDifference difference, accessKeySetDifference(result.PriorAccessKeyIDs, *keys));
  if (difference.unchanged) return {};

  auto candidate = accessKeyCleanupCandidate(difference.newIDs, returnedID);
  if (!candidate) return fail("pre-call IDs {}: {}", idList(result.PriorAccessKeyIDs), candidate.error());
  VORLIS_TRY(identityCheck("immediately before deleting an unpersisted access key"));
  // The deletion's own answer does not decide: the listing after it does.
  const Status deleted = deleteAccessKey(ctx, result.UserName, *candidate);
  const auto withDeletion = [&](const Error& later) -> Error {
    return deleted ? later : join(deleted.error(), later);
  };

  if (auto checked = identityCheck("after deleting an unpersisted access key"); !checked) {
    return fail(withDeletion(checked.error()));
  }
  keys = listAccessKeys(ctx, result.UserName);
  if (!keys) return fail(withDeletion(errorf("confirm access-key cleanup: {}", keys.error())));
  auto after = accessKeySetDifference(result.PriorAccessKeyIDs, *keys);
  if (!after) return fail(withDeletion(after.error()));
  if (!after->unchanged) {
    return fail(withDeletion(
        errorf("access-key cleanup was not confirmed: unexpected IDs remain {}", idList(after->newIDs))));
  }
  return {};
}

Status Service::reconcileUncommittedAccessKey(BootstrapResult& result, std::string_view returnedID) {
  const Context cleanup = Context::background().withTimeout(kCleanupLimit);
  const Status reconciled = reconcileAccessKeySet(cleanup, returnedID, result);
  // Only PolicyConfirmed changes here; the reconciliation's outcome is what the caller reports.
  (void)confirmInstalledPolicy(cleanup, result,
                               "while confirming IAM policy state after uncertain access-key creation");
  return reconciled;
}

Status Service::DeleteBootstrapAccessKey(const Context& ctx, BootstrapResult& result) {
  if (!result.AccessKeyAttempted) return fail("the access-key mutation was not attempted");
  if (result.AccessKeyID.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("the bootstrap access key ID is absent");
  }
  useNamespaceOf(result.Bucket);
  const Status reconciled = reconcileAccessKeySet(ctx, result.AccessKeyID, result);
  if (reconciled) result.AccessKeyCleanupConfirmed = true;
  (void)confirmInstalledPolicy(ctx, result, "while confirming IAM policy state after access-key cleanup");
  return reconciled;
}

Status Service::DeleteOldAccessKeys(const Context& ctx, BootstrapResult& result) {
  useNamespaceOf(result.Bucket);
  for (const std::string& id : result.PriorAccessKeyIDs) {
    VORLIS_TRY(confirmInstalledPolicy(ctx, result, "immediately before deleting an old access key"));
    VORLIS_TRY(deleteAccessKey(ctx, result.UserName, id));
  }
  return {};
}

}  // namespace vorlis::bootstrap
