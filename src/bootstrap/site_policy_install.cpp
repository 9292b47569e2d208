// The site policy as the runtime user's only permission. A user of this site may still carry the
// inline policy of the other naming namespace (the earlier generation's name, or the current one for
// a site whose bucket keeps the legacy name); writing the site policy leaves that one in force, so it
// is removed, but only after the site policy is in place and read back, and only while it is exactly
// what was inspected, so that a restore can put it back. IAM counts all of a user's inline policies
// against one size quota: when the two together do not fit, the other one goes first.

#include "aws/errors.hpp"
#include "aws/iam.hpp"
#include "bootstrap/policy_restore.hpp"
#include "bootstrap/service.hpp"
#include "core/quote.hpp"

namespace vorlis::bootstrap {

std::string Service::otherInlinePolicyName() const {
  const naming::Namespace& other =
      ns_->IsLegacy() ? naming::Namespace::current() : naming::Namespace::legacy();
  return other.InlinePolicyName();
}

Result<InlinePolicySnapshot> Service::snapshotOtherInlinePolicy(const Context& ctx, const std::string& name) {
  const std::string policy = otherInlinePolicyName();
  auto got = iam_->GetUserPolicy(ctx, {.UserName = name, .PolicyName = policy});
  if (!got) {
    if (aws::hasApiErrorCode(got.error(), "NoSuchEntity")) return InlinePolicySnapshot{};
    return fail("snapshot inline policy {} of IAM user {}: {}", quote(policy), name, got.error());
  }
  if (got->PolicyDocument.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("IAM returned an empty inline policy {} for user {}", quote(policy), name);
  }
  return InlinePolicySnapshot{.Exists = true, .Document = std::move(got->PolicyDocument)};
}

Status Service::removeOtherInlinePolicy(const Context& ctx, const BootstrapResult& result,
                                        std::string_view moment) {
  const std::string policy = otherInlinePolicyName();
  VORLIS_TRY(requireExactIAMAndBucketTargets(ctx, result, moment));
  auto current = snapshotOtherInlinePolicy(ctx, result.UserName);
  if (!current) return fail("recheck inline policy {} {}: {}", quote(policy), moment, current.error());
  if (!current->Exists) return {};
  auto same = inlinePolicySnapshotsEqual(*current, result.PriorOtherPolicy);
  if (!same) return fail("compare inline policy {} with its inspected form: {}", quote(policy), same.error());
  if (!*same) {
    return fail(
        "refusing to remove inline policy {} from IAM user {} because it changed after it was inspected",
        quote(policy), result.UserName);
  }
  if (auto removed = iam_->DeleteUserPolicy(ctx, {.UserName = result.UserName, .PolicyName = policy});
      !removed && !aws::hasApiErrorCode(removed.error(), "NoSuchEntity")) {
    return fail("remove inline policy {} from IAM user {}: {}", quote(policy), result.UserName,
                removed.error());
  }
  return {};
}

Status Service::installSitePolicy(const Context& ctx, BootstrapResult& result, std::string_view failure) {
  const bool otherPresent = result.PriorOtherPolicy && result.PriorOtherPolicy->Exists;
  const aws::iam::PutUserPolicyInput input{.UserName = result.UserName,
                                           .PolicyName = ns_->InlinePolicyName(),
                                           .PolicyDocument = result.PolicyDocument};
  auto put = iam_->PutUserPolicy(ctx, input);
  if (!put) {
    if (!otherPresent || !aws::hasApiErrorCode(put.error(), "LimitExceeded")) {
      return fail("{} {}: {}", failure, result.UserName, put.error());
    }
    // Beside the other policy the site policy exceeds the user's inline-policy quota.
    VORLIS_TRY(removeOtherInlinePolicy(ctx, result, "immediately before making room for the IAM policy"));
    if (auto again = iam_->PutUserPolicy(ctx, input); !again) {
      return fail("{} {} after removing inline policy {}: {}", failure, result.UserName,
                  quote(otherInlinePolicyName()), again.error());
    }
    return {};
  }
  if (!otherPresent) return {};
  constexpr std::string_view kBeforeRemoval = "immediately before removing the other inline policy";
  VORLIS_TRY(requireInstalledPolicyDocument(ctx, result, kBeforeRemoval));
  return removeOtherInlinePolicy(ctx, result, kBeforeRemoval);
}

}  // namespace vorlis::bootstrap
