/*
 * Turns an STS answer into a checked caller identity and guards what one command learns from AWS.
 * validateCallerIdentity relies on parseARN and the partition check, and its result is the input
 * of IdentityState::record. The getters return copies made under a shared lock, so a reader on
 * another thread holds no reference into the guarded state. Ownership ids sit behind the same
 * lock, but the first id for a bucket stays, even across a later record.
 */
#include "site/common/identity.hpp"

#include <mutex>

#include "core/quote.hpp"

namespace vorlis::site {

Result<ARN> parseARN(std::string_view text) {
  constexpr std::string_view kPrefix = "arn:";
  if (!text.starts_with(kPrefix)) return fail("arn: invalid prefix");
  ARN arn;
  std::string* fields[] = {&arn.partition, &arn.service, &arn.region, &arn.accountID};
  std::string_view rest = text.substr(kPrefix.size());
  // Empty sections are accepted: "arn:aws:iam::123456789012:user/a" gives an empty region and the
  // resource "user/a".
  for (std::string* field : fields) {
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("arn: not enough sections");
    *field = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  arn.resource = std::string(rest);
  return arn;
}

Status validateSupportedAWSPartition(std::string_view partition) {
  if (partition != "aws") {
    return fail(
        "AWS partition {} is not supported; vorlis currently supports the commercial aws partition only",
        quote(partition));
  }
  return {};
}

Result<CallerIdentity> validateCallerIdentity(const aws::sts::GetCallerIdentityOutput& answer) {
  if (answer.Account.empty()) return fail("AWS returned an empty account ID");
  auto arn = parseARN(answer.Arn);
  if (!arn) return fail("parse AWS caller ARN {}: {}", quote(answer.Arn), arn.error());
  // parseARN lets "arn::iam::1:user/a" through, so the empty partition is caught here.
  if (arn->partition.empty()) return fail("AWS caller ARN {} has no partition", quote(answer.Arn));
  VORLIS_TRY(validateSupportedAWSPartition(arn->partition));
  // The colon matters: "arn:aws:iam::123456789012:root" is refused, while a user ARN ending in
  // "user/root" passes.
  if (answer.Arn.ends_with(":root")) {
    return fail("refusing to use AWS root credentials; use an administrator role or IAM identity");
  }
  return CallerIdentity{answer.Account, arn->partition, answer.Arn};
}

void IdentityState::record(const CallerIdentity& identity) {
  std::unique_lock lock(mu_);
  account_ = identity.accountID;
  partition_ = identity.partition;
}

std::string IdentityState::account() const {
  std::shared_lock lock(mu_);
  return account_;
}

std::pair<std::string, std::string> IdentityState::cloudFrontIdentity() const {
  std::shared_lock lock(mu_);
  return {partition_, account_};
}

std::string IdentityState::ownershipID(std::string_view bucket) const {
  std::shared_lock lock(mu_);
  auto it = ownershipIDs_.find(bucket);
  return it == ownershipIDs_.end() ? std::string() : it->second;
}

std::optional<std::string> IdentityState::rememberOwnershipID(std::string_view bucket, std::string_view id) {
  // One exclusive lock spans lookup and insert, so two threads cannot both record a first id.
  std::unique_lock lock(mu_);
  auto it = ownershipIDs_.find(bucket);
  if (it == ownershipIDs_.end()) {
    ownershipIDs_.emplace(std::string(bucket), std::string(id));
    return std::nullopt;
  }
  if (it->second != id) return it->second;
  return std::nullopt;
}

}  // namespace vorlis::site
