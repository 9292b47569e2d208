#pragma once
// Who the site manager acts as: the caller identity that STS reports, the checks that refuse
// callers the tool must not work with, and the identity state the site context records during one
// command. The state is read by the lease heartbeat thread while the main flow runs, so it sits
// behind a reader/writer lock that is held only to copy values, never across an AWS call.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "aws/sts.hpp"
#include "core/error.hpp"

namespace vorlis::site {

// The five fields of an Amazon Resource Name; the resource keeps any further colons.
struct ARN {
  std::string partition;
  std::string service;
  std::string region;
  std::string accountID;
  std::string resource;
};

// "arn:<partition>:<service>:<region>:<account>:<resource>"; fails on another prefix or with fewer
// than six sections.
Result<ARN> parseARN(std::string_view text);

// Only the commercial partition is supported.
Status validateSupportedAWSPartition(std::string_view partition);

struct CallerIdentity {
  std::string accountID;
  std::string partition;
  std::string callerARN;
};

// The checks of an identity read, in order: a non-empty account, a parsable caller ARN with a
// partition, the supported partition, and no root credentials.
Result<CallerIdentity> validateCallerIdentity(const aws::sts::GetCallerIdentityOutput& answer);

// What the site context has learnt about its caller and the buckets it validated. Thread-safe.
class IdentityState {
 public:
  // Overwrites the account and partition with those of a fresh identity read.
  void record(const CallerIdentity& identity);

  // The recorded account id; empty before the first identity read.
  std::string account() const;
  // The recorded partition and account id (for CloudFront ARNs); empty before the first read.
  std::pair<std::string, std::string> cloudFrontIdentity() const;

  // The ownership id remembered for `bucket`, empty when none.
  std::string ownershipID(std::string_view bucket) const;
  // Remembers `id` for `bucket` unless another id is remembered already; then that earlier id is
  // returned and nothing changes.
  std::optional<std::string> rememberOwnershipID(std::string_view bucket, std::string_view id);

 private:
  mutable std::shared_mutex mu_;
  std::string account_;
  std::string partition_;
  std::map<std::string, std::string, std::less<>> ownershipIDs_;
};

}  // namespace vorlis::site
