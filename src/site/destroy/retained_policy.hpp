#pragma once
// The bucket policy of a bucket that a destroy keeps: once its distribution is gone, the policy loses
// the exact CloudFront read grant and may hold nothing but Deny statements. Pure.

#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

// The policy without the exact read grant of `distributionID`, and whether it held one. Every other
// statement must be a Deny and stays, in order; so do the policy's other members. A policy that would
// be left without any statement is refused: S3 stores none.
struct RetainedPolicyEdit {
  json::Value policy;
  bool removed = false;
};
Result<RetainedPolicyEdit> removeExactDistributionAllow(const json::Value& policy, const SiteTarget& site,
                                                        std::string_view distributionID);

// Every statement of the policy is a Deny.
Status assertRetainedBucketDenyOnly(const json::Value& policy);

}  // namespace vorlis::site
