// Putting the user's policy from before a failed bootstrap back. The prior policy may be broader
// than the runtime policy, so it comes back only when no unpersisted new key can hold it, and only
// over the exact policy this run installed: a policy someone else changed in between stays. The
// other namespace's policy that the run removed comes back the same way, only into its absence.

#include "bootstrap/policy_restore.hpp"

#include "aws/errors.hpp"
#include "aws/iam.hpp"
#include "bootstrap/service.hpp"
#include "core/quote.hpp"

namespace vorlis::bootstrap {

// An unset optional means no snapshot was taken and is an error, while Exists false means the
// policy was known to be absent. Two absences are equal, and an absence never equals a document.
Result<bool> inlinePolicySnapshotsEqual(const std::optional<InlinePolicySnapshot>& a,
                                        const std::optional<InlinePolicySnapshot>& b) {
  if (!a || !b) return fail("inline policy snapshot is absent");
  // Returns before any document is parsed, since an absent policy has no text to canonicalize.
  if (!a->Exists || !b->Exists) return a->Exists == b->Exists;
  auto first = canonicalPolicyDocument(a->Document);
  if (!first) return fail("canonicalize first policy: {}", first.error());
  auto second = canonicalPolicyDocument(b->Document);
  if (!second) return fail("canonicalize second policy: {}", second.error());
  return *first == *second;
}

// Gives one of three answers. With prior policy P and installed policy A, a current P needs no
// write (false), a current A may be replaced (true), and anything else is an error. That includes
// a policy that has vanished, unless the prior snapshot was an absence too.
Result<bool> policyRestoreRequired(const InlinePolicySnapshot& current,
                                   const std::optional<InlinePolicySnapshot>& prior,
                                   std::string_view attemptedDocument) {
  // The prior policy is compared first, so when the prior and the attempted documents are equal
  // the answer is false and nothing is written.
  auto same = inlinePolicySnapshotsEqual(current, prior);
  if (!same) return fail("compare current and prior inline site policies: {}", same.error());
  if (*same) return false;
  auto ours = inlinePolicySnapshotsEqual(current, InlinePolicySnapshot{true, std::string(attemptedDocument)});
  if (!ours) return fail("compare current and attempted inline site policies: {}", ours.error());
  if (*ours) return true;
  return fail("inline site policy changed concurrently after Bootstrap installed its policy");
}

// The checks on `result` come first and make no request. Then the user is validated, the site
// policy is restored, and last the other namespace's policy.
Status Service::RestorePriorPolicy(const Context& ctx, const BootstrapResult& result) {
  if (!result.PriorPolicy) return fail("no prior IAM policy snapshot is available");
  if (!result.PolicyAttempted)
    return fail("the IAM policy mutation was not attempted; refusing an unnecessary restore");
  if (!result.CanRestorePriorPolicy()) {
    return fail(
        "access-key absence was not confirmed; refusing to restore broader prior permissions while an "
        "unpersisted "
        "key may exist");
  }
  if (result.PolicyDocument.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("the attempted IAM policy document was not recorded");
  }

  // Has to come before the restore steps, which take the site policy's name from `ns_`.
  useNamespaceOf(result.Bucket);
  VORLIS_ASSIGN(aws::iam::User user, requireUser(ctx, result.UserName));
  // requireUser accepts any isolated, correctly tagged user of this name. The recorded ID and ARN
  // show whether it is still the one the run worked on.
  if (user.UserId != result.UserID || user.Arn != result.UserARN) {
    return fail("refusing to restore IAM policy for {} because the IAM user identity changed",
                result.UserName);
  }
  // A failure here leaves the other policy alone. When the site policy is already as it was, the
  // call succeeds without a write and the other policy still gets its turn.
  VORLIS_TRY(restoreSitePolicy(ctx, result));
  return restoreOtherInlinePolicy(ctx, result);
}

// Decides from a snapshot, checks the identity, then takes a new snapshot and decides again before
// writing. Running it again after a success finds the prior state and writes nothing.
Status Service::restoreSitePolicy(const Context& ctx, const BootstrapResult& result) {
  auto current = snapshotInlinePolicy(ctx, result.UserName);
  if (!current) return fail("compare current inline site policy before restore: {}", current.error());
  auto required = policyRestoreRequired(*current, result.PriorPolicy, result.PolicyDocument);
  if (!required) return fail("refusing to restore IAM policy for {}: {}", result.UserName, required.error());
  if (!*required) return {};

  VORLIS_TRY(requireExactUserIdentity(ctx, result.UserName, result.UserID, result.UserARN,
                                      "immediately before restoring the prior IAM policy"));
  // The identity check makes several requests, during which the policy may have changed, so the
  // first decision is not used for the write.
  current = snapshotInlinePolicy(ctx, result.UserName);
  if (!current)
    return fail("recheck current inline site policy immediately before restore: {}", current.error());
  required = policyRestoreRequired(*current, result.PriorPolicy, result.PolicyDocument);
  if (!required) return fail("refusing to restore IAM policy for {}: {}", result.UserName, required.error());
  if (!*required) return {};

  // The optional is certain to be set here, because policyRestoreRequired fails on an unset prior
  // snapshot.
  const InlinePolicySnapshot& prior = *result.PriorPolicy;
  if (prior.Exists) {
    if (prior.Document.find_first_not_of(" \t\r\n") == std::string::npos) {
      return fail("refusing to restore an empty prior IAM policy");
    }
    // PutUserPolicy overwrites the policy of the same name, so no delete is needed first. The text
    // sent is the one recorded in the snapshot, not its canonical form.
    if (auto put = iam_->PutUserPolicy(ctx, {.UserName = result.UserName,
                                             .PolicyName = ns_->InlinePolicyName(),
                                             .PolicyDocument = prior.Document});
        !put) {
      return fail("restore prior inline site policy for IAM user {}: {}", result.UserName, put.error());
    }
    return {};
  }
  // There was no site policy before the run, so restoring means deleting. NoSuchEntity counts as
  // success, since the policy is then already gone.
  if (auto removed =
          iam_->DeleteUserPolicy(ctx, {.UserName = result.UserName, .PolicyName = ns_->InlinePolicyName()});
      !removed && !aws::hasApiErrorCode(removed.error(), "NoSuchEntity")) {
    return fail("remove newly installed inline site policy for IAM user {}: {}", result.UserName,
                removed.error());
  }
  return {};
}

// Runs after the site policy is back as it was, so that the two fit IAM's quota for a user's inline
// policies as they did before the run.
Status Service::restoreOtherInlinePolicy(const Context& ctx, const BootstrapResult& result) {
  // Without a recorded policy the run has nothing to put back under this name.
  if (!result.PriorOtherPolicy || !result.PriorOtherPolicy->Exists) return {};
  const std::string policy = otherInlinePolicyName();
  // Here absence is the state the run left behind, so it calls for a write, whereas
  // policyRestoreRequired looks for the attempted document. The prior document already in place
  // means the work is done, and any other document is refused. `step` only opens the error text.
  const auto decide = [&](std::string_view step) -> Result<bool> {
    auto current = snapshotOtherInlinePolicy(ctx, result.UserName);
    if (!current) return fail("{} inline policy {} before restore: {}", step, quote(policy), current.error());
    if (!current->Exists) return true;
    auto same = inlinePolicySnapshotsEqual(*current, result.PriorOtherPolicy);
    if (!same) return fail("compare inline policy {} before restore: {}", quote(policy), same.error());
    if (*same) return false;
    return fail(
        "refusing to restore IAM policy for {}: inline policy {} changed concurrently after Bootstrap "
        "removed it",
        result.UserName, quote(policy));
  };
  VORLIS_ASSIGN(bool required, decide("compare current"));
  if (!required) return {};
  VORLIS_TRY(requireExactUserIdentity(ctx, result.UserName, result.UserID, result.UserARN,
                                      "immediately before restoring the prior IAM policy"));
  // Asked again after the identity check for the same reason as in restoreSitePolicy: a policy
  // created under this name in the meantime must not be overwritten.
  VORLIS_ASSIGN(required, decide("recheck current"));
  if (!required) return {};
  if (auto put = iam_->PutUserPolicy(ctx, {.UserName = result.UserName,
                                           .PolicyName = policy,
                                           .PolicyDocument = result.PriorOtherPolicy->Document});
      !put) {
    return fail("restore prior inline policy {} for IAM user {}: {}", quote(policy), result.UserName,
                put.error());
  }
  return {};
}

}  // namespace vorlis::bootstrap
