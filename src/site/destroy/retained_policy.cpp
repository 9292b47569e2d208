// The bucket policy of a kept bucket (see retained_policy.hpp).

#include "site/destroy/retained_policy.hpp"

#include <optional>
#include <utility>

#include "site/infra/bucket_policy.hpp"
#include "site/infra/policy_document.hpp"

namespace vorlis::site {

namespace {

// The policy's statements as a list; absent or null: none.
Result<json::Value::Array> retainedStatements(const json::Value& policy) {
  // A missing or null Statement gives an empty list, but a Statement that is present and yields no
  // statements is malformed. The policy language allows a single object as well as an array, and
  // normalizing lets callers loop over either.
  const json::Value* statement = policy.find("Statement");
  if (statement == nullptr || statement->isNull()) return json::Value::Array{};
  std::optional<json::Value::Array> statements = normalizePolicyStatements(statement);
  if (!statements || statements->empty()) return fail("retained S3 bucket policy has malformed statements");
  for (const json::Value& each : *statements) {
    if (!each.isObject()) return fail("retained S3 bucket policy has a malformed statement");
  }
  return std::move(*statements);
}

}  // namespace

Result<RetainedPolicyEdit> removeExactDistributionAllow(const json::Value& policy, const SiteTarget& site,
                                                        std::string_view distributionID) {
  VORLIS_ASSIGN(const json::Value::Array statements, retainedStatements(policy));
  // The grant is rebuilt from the site and the id and compared as a whole statement. From [grant,
  // Deny] the result keeps [Deny] with removed true; from [Deny] it keeps the same list with
  // removed false.
  const json::Value grant = cloudFrontReadPolicyStatement(site, distributionID);
  json::Value::Array kept;
  bool removed = false;
  for (const json::Value& statement : statements) {
    if (policyStatementsEqual(statement, grant)) {
      if (removed) return fail("retained S3 bucket policy contains multiple exact managed CloudFront grants");
      removed = true;
      continue;
    }
    // Whatever isn't the exact grant must pass as a Deny, so a read grant for another distribution
    // id fails the edit and is not silently kept.
    VORLIS_TRY(requireRetainedBucketDeny(statement));
    kept.push_back(statement);
  }
  // S3 keeps no policy without a statement, and one without the grant cannot be written empty.
  if (removed && kept.empty()) {
    return fail(
        "refusing to keep an S3 bucket policy without statements: it holds nothing but the CloudFront read "
        "grant of distribution {}; add a Deny statement or remove the policy, then rerun `vorlis destroy "
        "--retain-bucket`",
        distributionID);
  }
  // The loop copies the old Statement too, so the filtered list must be set after it. Reversed,
  // the removed grant would come back.
  json::Value edited = json::Value::object({});
  for (const json::Member& member : policy.asObject())
    edited.set(member.key, member.value);
  edited.set("Statement", json::Value::array(std::move(kept)));
  return RetainedPolicyEdit{std::move(edited), removed};
}

// A policy without statements passes, as nothing in it allows access.
Status assertRetainedBucketDenyOnly(const json::Value& policy) {
  VORLIS_ASSIGN(const json::Value::Array statements, retainedStatements(policy));
  for (const json::Value& statement : statements)
    VORLIS_TRY(requireRetainedBucketDeny(statement));
  return {};
}

}  // namespace vorlis::site
