// The runtime user: created, or adopted only when it is tagged for this site and holds no permission
// but the site policy; its identity and the bucket's ownership re-read right before each mutation;
// and its installed policy read back.

#include "aws/errors.hpp"
#include "aws/iam.hpp"
#include "aws/s3/client.hpp"
#include "bootstrap/runtime_checks.hpp"
#include "bootstrap/service.hpp"
#include "core/quote.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::bootstrap {

namespace {

bool isNoSuchEntity(const Error& err) {
  return aws::hasApiErrorCode(err, "NoSuchEntity");
}

// Shared by requireUser and requireExactUserIdentity, so that both report a replaced user with the
// same cause.
const Error kIdentityChanged("immutable IAM user ID or ARN changed");

}  // namespace

// Looks the name up first and creates the user only when IAM answers that it does not exist. An
// existing user goes through every check of requireUser before it is returned.
Result<aws::iam::User> Service::ensureUser(const Context& ctx, const std::string& name) {
  auto got = iam_->GetUser(ctx, {.UserName = name});
  if (!got) {
    // Any other failure, such as a denied or throttled request, says nothing about whether the
    // user exists, so it must not lead to a creation.
    if (!isNoSuchEntity(got.error())) return fail("inspect IAM user {}: {}", name, got.error());
    log("Creating dedicated IAM user " + name + "...");
    // These two tag keys are the ones validateUserTags reads when a later run finds the user and
    // wants to reuse it.
    auto created =
        iam_->CreateUser(ctx, {.Path = ns_->IAMPath(),
                               .UserName = name,
                               .Tags = {{"ManagedBy", ns_->ManagedByValue()}, {"Domain", cfg_.Domain}}});
    if (!created) return fail("create IAM user {}: {}", name, created.error());
    if (!created->User) return fail("IAM returned no created user");
    // No listing is made for a user created a moment ago: the three empty lists stand for its
    // groups, attached policies and inline policies, so the check bears on the returned user
    // record.
    if (auto shape = validateIAMUserAuthorizationShape(created->User, {}, {}, {}); !shape) {
      return fail("validate created IAM user {}: {}", name, shape.error());
    }
    return std::move(*created->User);
  }
  if (got->User.UserName.empty() && got->User.UserId.empty()) return fail("IAM returned no user");
  // The lookup above only chooses between creating and reusing. requireUser reads the user afresh,
  // and if it was deleted in between, the call fails instead of creating it.
  VORLIS_ASSIGN(aws::iam::User user, requireUser(ctx, name));
  log("Reusing dedicated IAM user " + name + "...");
  return user;
}

// Reads the user, its groups, policies and tags, then the user again, and accepts the result only
// when both reads show the same identity. The listings go by name, so this is what ties them to
// one user. `inlinePolicyNames` may be null and is written only on success.
Result<aws::iam::User> Service::requireUser(const Context& ctx, const std::string& name,
                                            std::vector<std::string>* inlinePolicyNames) {
  auto first = iam_->GetUser(ctx, {.UserName = name});
  if (!first) {
    if (isNoSuchEntity(first.error())) {
      return fail("dedicated IAM user {} does not exist; run `vorlis bootstrap-user --deploy` first", name);
    }
    return fail("inspect IAM user {}: {}", name, first.error());
  }
  if (first->User.UserName.empty() && first->User.UserId.empty()) return fail("IAM returned no user");

  auto groups = iam_->ListAllGroupsForUser(ctx, name);
  if (!groups) return fail("list groups for IAM user {}: {}", name, groups.error());
  auto attached = iam_->ListAllAttachedUserPolicies(ctx, name);
  if (!attached) return fail("list attached policies for IAM user {}: {}", name, attached.error());
  auto inlineNames = iam_->ListAllUserPolicies(ctx, name);
  if (!inlineNames) return fail("list inline policies for IAM user {}: {}", name, inlineNames.error());

  // Shape and tags are separate conditions and both must hold: a correctly tagged user with extra
  // permissions is refused, and so is an isolated user without the tags.
  if (auto shape = validateIAMUserAuthorizationShape(first->User, *groups, *attached, *inlineNames); !shape) {
    return fail("IAM user {} is not an isolated vorlis user: {}", name, shape.error());
  }
  VORLIS_TRY(validateUserTags(ctx, name));

  // A user can be deleted and created again under the same name while the listings run. The new
  // one gets a different UserId even when its ARN is the same, so the ID has to be compared too.
  auto second = iam_->GetUser(ctx, {.UserName = name});
  if (!second) return fail("recheck IAM user {} after authorization inspection: {}", name, second.error());
  if (second->User.UserName.empty() && second->User.UserId.empty()) {
    return fail("IAM returned no user during authorization recheck");
  }
  // Two missing values would compare equal, so an empty ID or ARN is refused before the comparison
  // counts for anything.
  if (second->User.UserId.empty() || second->User.Arn.empty() || second->User.UserId != first->User.UserId ||
      second->User.Arn != first->User.Arn) {
    return fail("IAM user {} changed during authorization inspection: {}", name, kIdentityChanged);
  }
  // The second user record may differ from the first in more than its identity, so it is checked
  // as well. The listings are the ones fetched above; they are not read again.
  if (auto shape = validateIAMUserAuthorizationShape(second->User, *groups, *attached, *inlineNames);
      !shape) {
    return fail("IAM user {} is not an isolated vorlis user: {}", name, shape.error());
  }
  if (inlinePolicyNames != nullptr) *inlinePolicyNames = std::move(*inlineNames);
  return std::move(second->User);
}

// Adoption needs both tags. A missing tag leaves its string empty and is then judged like a wrong
// value.
Status Service::validateUserTags(const Context& ctx, const std::string& name) {
  auto tags = iam_->ListAllUserTags(ctx, name);
  if (!tags) return fail("list tags for IAM user {}: {}", name, tags.error());
  std::string managedBy;
  std::string domain;
  for (const aws::iam::Tag& tag : *tags) {
    if (tag.Key == "ManagedBy") managedBy = tag.Value;
    if (tag.Key == "Domain") domain = tag.Value;
  }
  // The manager tag may hold any of the accepted values, not just the one ensureUser writes for
  // the current namespace. The domain must match the configuration byte for byte.
  if (naming::IsManagedByValue(managedBy) && domain == cfg_.Domain) return {};
  return fail("IAM user {} already exists but is not tagged ManagedBy={} and Domain={}; refusing to adopt it",
              name, naming::AcceptedManagedByValues(), cfg_.Domain);
}

// Runs the whole of requireUser again, at least six IAM requests, and then compares the user with
// the ID and ARN recorded earlier. `moment` only completes the error text, as in "immediately
// before restoring the prior IAM policy".
Status Service::requireExactUserIdentity(const Context& ctx, const std::string& name, std::string_view id,
                                         std::string_view arn, std::string_view moment,
                                         std::vector<std::string>* inlinePolicyNames) {
  auto user = requireUser(ctx, name, inlinePolicyNames);
  if (!user) return fail("validate dedicated IAM user {}: {}", moment, user.error());
  if (user->UserId.empty() || user->Arn.empty() || user->UserId != id || user->Arn != arn) {
    return fail("validate dedicated IAM user {}: {}", moment, kIdentityChanged);
  }
  return {};
}

// Reads the ownership marker from the bucket again and compares its ID with the one recorded
// earlier. A marker without an ID is refused even when the recorded ID is empty too.
Status Service::requireExactBucketOwnership(const Context& ctx, std::string_view bucket,
                                            std::string_view account, std::string_view ownershipID,
                                            std::string_view moment) {
  auto marker =
      site::ReadBucketOwnership(ctx, *s3_, site::BucketName(bucket), site::AccountID(account), cfg_.Domain);
  if (!marker) return fail("validate site bucket ownership {}: {}", moment, marker.error());
  if (marker->OwnershipID.empty() || marker->OwnershipID != ownershipID) {
    return fail(
        "validate site bucket ownership {}: site bucket ownership changed from {} to {} while creating the "
        "IAM key",
        moment, ownershipID, marker->OwnershipID);
  }
  return {};
}

// Both checks only read. The user comes first, and a failure there ends the call before the bucket
// is looked at.
Status Service::requireExactIAMAndBucketTargets(const Context& ctx, const BootstrapResult& result,
                                                std::string_view moment) {
  VORLIS_TRY(requireExactUserIdentity(ctx, result.UserName, result.UserID, result.UserARN, moment));
  return requireExactBucketOwnership(ctx, result.Bucket, result.AccountID, result.OwnershipID, moment);
}

// A missing policy is a successful answer with Exists false; any other error is a failure. Callers
// rely on this difference, because a restore deletes the site policy when the prior snapshot says
// there was none.
Result<InlinePolicySnapshot> Service::snapshotInlinePolicy(const Context& ctx, const std::string& name) {
  auto got = iam_->GetUserPolicy(ctx, {.UserName = name, .PolicyName = ns_->InlinePolicyName()});
  if (!got) {
    if (isNoSuchEntity(got.error())) return InlinePolicySnapshot{};
    return fail("snapshot inline site policy for IAM user {}: {}", name, got.error());
  }
  // The client has decoded IAM's URL encoding of the document already.
  if (got->PolicyDocument.find_first_not_of(" \t\r\n") == std::string::npos) {
    // A blank document is neither a policy nor an absence, so it is not recorded as something that
    // could be put back later.
    return fail("IAM returned an empty prior inline site policy for user {}", name);
  }
  return InlinePolicySnapshot{.Exists = true, .Document = std::move(got->PolicyDocument)};
}

// The namespace is chosen from the result's bucket first, because the check takes the site
// policy's name from `ns_`. Code that calls confirmInstalledPolicy directly must have `ns_` set
// already.
Status Service::ConfirmInstalledPolicy(const Context& ctx, BootstrapResult& result, std::string_view moment) {
  useNamespaceOf(result.Bucket);
  return confirmInstalledPolicy(ctx, result, moment);
}

Status Service::confirmInstalledPolicy(const Context& ctx, BootstrapResult& result, std::string_view moment) {
  // Cleared before the first request, so that every early return leaves the result unconfirmed,
  // even if an earlier call had confirmed it.
  result.PolicyConfirmed = false;
  std::vector<std::string> inlineNames;
  VORLIS_TRY(requireInstalledPolicyDocument(ctx, result, moment, &inlineNames));
  // The listing is the fresh one of the identity check: the site policy must be the only one. Groups,
  // attached policies and a boundary the identity check refuses already.
  for (const std::string& name : inlineNames) {
    // An empty listing would pass this loop, but the document check above has already failed if
    // the site policy is absent.
    if (name != ns_->InlinePolicyName()) {
      return fail("validate inline site policy {}: inline policy {} is present beside the site policy",
                  moment, quote(name));
    }
  }
  result.PolicyConfirmed = true;
  return {};
}

// Checks the identity, reads the installed policy and compares it with the document this run
// recorded. It changes nothing in `result`; setting PolicyConfirmed is left to
// confirmInstalledPolicy.
Status Service::requireInstalledPolicyDocument(const Context& ctx, const BootstrapResult& result,
                                               std::string_view moment,
                                               std::vector<std::string>* inlinePolicyNames) {
  // Without a recorded document there is nothing to compare with, so the call ends before any
  // request is made.
  if (result.PolicyDocument.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("the attempted IAM policy document was not recorded");
  }
  VORLIS_TRY(requireExactUserIdentity(ctx, result.UserName, result.UserID, result.UserARN, moment,
                                      inlinePolicyNames));
  auto current = snapshotInlinePolicy(ctx, result.UserName);
  if (!current) return fail("read inline site policy {}: {}", moment, current.error());
  if (!current->Exists) {
    return fail("validate inline site policy {}: the restrictive vorlis runtime policy is absent", moment);
  }
  // Both sides go through canonicalPolicyDocument, so the comparison is between canonical forms
  // and not between the raw texts. A document that cannot be put into that form is an error, not a
  // mismatch.
  auto installed = canonicalPolicyDocument(current->Document);
  if (!installed) return fail("validate inline site policy {}: {}", moment, installed.error());
  auto attempted = canonicalPolicyDocument(result.PolicyDocument);
  if (!attempted) return fail("validate inline site policy {}: {}", moment, attempted.error());
  if (*installed != *attempted) {
    return fail(
        "validate inline site policy {}: the runtime inline policy document changed after installation",
        moment);
  }
  return {};
}

}  // namespace vorlis::bootstrap
