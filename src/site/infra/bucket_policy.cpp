/*
 * Builds the four managed statements of the site's bucket policy, merges them into the stored
 * policy and checks stored policies against them. The statement builders are pure functions of the
 * site and a distribution id; the merge, the validators and the retained-bucket lookup compare
 * stored statements with their output, so changing a builder changes what counts as exact in
 * policies already stored. The `BucketPolicy` methods add the S3 and CloudFront calls.
 * ensureReadGrant reads, merges, fences, reads again, writes and reads back, while assertSafe and
 * assertManaged only judge what is stored.
 */
#include "site/infra/bucket_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "aws/s3/client.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/distribution.hpp"
#include "site/infra/policy_document.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

json::Value text(std::string_view value) {
  return json::Value::string(std::string(value));
}

json::Value textList(std::initializer_list<std::string> values) {
  json::Value::Array items;
  for (const auto& v : values)
    items.push_back(text(v));
  return json::Value::array(std::move(items));
}

// Region and account stay empty in a bucket ARN: partition `aws` and bucket `docs` give
// `arn:aws:s3:::docs`.
std::string bucketARN(const SiteTarget& site) {
  return fmt::format("arn:{}:s3:::{}", site.partition(), site.bucket());
}

std::string objectARN(const SiteTarget& site, std::string_view key) {
  return fmt::format("{}/{}", bucketARN(site), key);
}

// Ends with a slash so that the builder can append an id and managedBucketPolicyDistributionID can
// cut the same id off again.
std::string distributionARNPrefix(const SiteTarget& site) {
  return fmt::format("arn:{}:cloudfront::{}:distribution/", site.partition(), site.account());
}

json::Value cloudFrontPrincipal() {
  return json::Value::object({{"Service", text(kCloudFrontServicePrincipal)}});
}

// Requests count as the distribution's only when CloudFront makes them on its behalf.
json::Value sourceDistributionCondition(const SiteTarget& site, std::string_view distributionID) {
  const std::string arn = distributionARNPrefix(site) + std::string(distributionID);
  // StringEquals takes the ARN literally, without wildcards, so exactly one distribution matches.
  // bucketPolicySourceARN walks the same path to read the ARN back; keep the two in step.
  return json::Value::object({{"StringEquals", json::Value::object({{"AWS:SourceArn", text(arn)}})}});
}

// Common shape of the read grant and the two CloudFront denies. The action is s3:GetObject alone,
// without s3:ListBucket, so S3 answers CloudFront's request for a missing key with 403 instead of
// 404.
json::Value cloudFrontStatement(std::string_view sid, std::string_view effect, json::Value resource,
                                json::Value condition) {
  return json::Value::object({
      {"Sid", text(sid)},
      {"Effect", text(effect)},
      {"Principal", cloudFrontPrincipal()},
      {"Action", text("s3:GetObject")},
      {"Resource", std::move(resource)},
      {"Condition", std::move(condition)},
  });
}

}  // namespace

json::Value cloudFrontReadPolicyStatement(const SiteTarget& site, std::string_view distributionID) {
  return cloudFrontStatement(kCloudFrontReadSid, "Allow", text(objectARN(site, "*")),
                             sourceDistributionCondition(site, distributionID));
}

// The read grant covers `*`, and these records lie in the same bucket, so they need a deny, which
// beats an allow in AWS policy evaluation. Because the principal is CloudFront, the deploy's own
// credentials can still read and write the records.
json::Value internalMetadataDenyPolicyStatement(const SiteTarget& site, std::string_view distributionID) {
  json::Value resources = textList({
      objectARN(site, site.ns().OwnershipKey()),
      objectARN(site, site.ns().MutationLockKey()),
      objectARN(site, site.ns().LifecycleKey()),
  });
  return cloudFrontStatement(kInternalMetadataDenySid, "Deny", std::move(resources),
                             sourceDistributionCondition(site, distributionID));
}

json::Value releaseManifestDenyPolicyStatement(const SiteTarget& site, std::string_view distributionID) {
  // A `*` in a policy resource also matches slashes. With a root of `releases` this covers
  // `releases/a/.release.json` as well as `releases/a/b/.release.json`.
  const std::string manifests = objectARN(site, site.ns().ReleasesRoot() + "/*/.release.json");
  return cloudFrontStatement(kReleaseManifestDenySid, "Deny", text(manifests),
                             sourceDistributionCondition(site, distributionID));
}

json::Value secureTransportDenyPolicyStatement(const SiteTarget& site) {
  return json::Value::object({
      {"Sid", text(kSecureTransportDenySid)},
      {"Effect", text("Deny")},
      {"Principal", text("*")},
      {"Action", text("s3:*")},
      {"Resource", textList({bucketARN(site), objectARN(site, "*")})},
      {"Condition",
       json::Value::object({{"Bool", json::Value::object({{"aws:SecureTransport", text("false")}})}})},
  });
}

namespace {

// The order must match kManagedPolicySids: validateManagedBucketPolicy uses a Sid's position there
// as an index into this list, and the merge takes the first element as the read grant.
json::Value::Array managedStatements(const SiteTarget& site, std::string_view distributionID) {
  return {
      cloudFrontReadPolicyStatement(site, distributionID),
      internalMetadataDenyPolicyStatement(site, distributionID),
      releaseManifestDenyPolicyStatement(site, distributionID),
      secureTransportDenyPolicyStatement(site),
  };
}

}  // namespace

// A pure computation: it works on copies and writes nothing to S3, so the caller can use the
// result for showing a change as well as for making it.
Result<BucketPolicyMerge> mergeManagedBucketPolicy(const std::optional<json::Value>& existing,
                                                   const SiteTarget& site, std::string_view distributionID) {
  json::Value document =
      json::Value::object({{"Version", text(kPolicyVersion)}, {"Statement", json::Value::emptyArray()}});
  // Stored members overwrite the defaults, so `Id` and the like survive, and the empty statement
  // list stands only when the stored policy has none. The stored policy must be a JSON object
  // here.
  if (existing) {
    for (const json::Member& member : existing->asObject())
      document.set(member.key, member.value);
  }
  // A stored policy without a version is rewritten with the current one: the deploy's exact-policy
  // check after the merge would refuse it unchanged.
  const std::string existingVersion =
      existing ? policyMemberText(*existing, "Version") : std::string(kPolicyVersion);
  std::optional<json::Value::Array> existingStatements =
      normalizePolicyStatements(document.find("Statement"));
  if (!existingStatements) {
    return fail("refusing content mutation because the S3 bucket policy contains a malformed statement");
  }

  document.set("Version", text(kPolicyVersion));
  const json::Value::Array managed = managedStatements(site, distributionID);
  // Runs before anything is replaced, with the read grant in front as the single permitted allow.
  // A stored grant for another distribution id therefore stops the merge instead of being
  // replaced, while an outdated managed deny passes and is replaced below.
  VORLIS_TRY(validateBucketPolicyAllows(*existingStatements, &managed.front()));

  // The edits go into a copy because existingStatements is needed unchanged for the comparison
  // that follows.
  json::Value::Array statements = *existingStatements;
  for (const json::Value& statement : managed)
    replaceStatement(statements, statement);
  VORLIS_ASSIGN(bool sameStatements,
                semanticJSONEqual(json::Value::array(*existingStatements), json::Value::array(statements)));
  document.set("Statement", json::Value::array(std::move(statements)));
  // Both conditions must hold: four exact statements under a missing or older version still have
  // to be written again.
  if (existingVersion == kPolicyVersion && sameStatements)
    return BucketPolicyMerge{std::move(document), false, ""};
  // The validator is asked only for the reason; the change is already certain. It ignores order,
  // so four exact statements followed by an operator's deny pass it although the merge moved them
  // to the end, and then the order reason is reported. Without a stored policy the reason is that
  // the policy is missing.
  Status exact = validateManagedBucketPolicy(existing, site, distributionID);
  std::string reason = exact ? std::string(kManagedPolicyOrderReason) : exact.error().message();
  return BucketPolicyMerge{std::move(document), true, std::move(reason)};
}

PlanAction bucketPolicyPlanLine(const BucketName& bucket, std::string_view reason) {
  return {"reconcile", "s3://" + bucket.str() + " bucket policy", std::string(reason)};
}

Status validateBucketPolicyAllows(const json::Value::Array& statements, const json::Value* expectedGrant) {
  for (const json::Value& statement : statements) {
    // Tested before the effect is looked at, so that an entry which is no object is refused
    // instead of passing as "not an allow".
    if (!statement.isObject()) {
      return fail("refusing content mutation because the S3 bucket policy contains a malformed statement");
    }
    if (!isAllowStatement(statement)) continue;
    // The null test comes first because the grant is dereferenced after it. Two copies of the
    // exact grant pass here; validateManagedBucketPolicy is the check that refuses duplicates.
    if (expectedGrant == nullptr || !policyStatementsEqual(statement, *expectedGrant)) {
      return fail(
          "refusing content mutation because S3 bucket-policy allow statement {} is not the exact managed "
          "CloudFront grant",
          quote(policyMemberText(statement, "Sid")));
    }
  }
  return {};
}

// Checks in two passes: the loop judges each statement that is present, and the closing loop finds
// managed ones that are absent. Order is not checked; the merge takes care of that.
Status validateManagedBucketPolicy(const std::optional<json::Value>& policy, const SiteTarget& site,
                                   std::string_view distributionID) {
  if (!policy) return fail("managed S3 bucket policy is missing");
  if (policyMemberText(*policy, "Version") != kPolicyVersion) {
    return fail("managed S3 bucket policy has an unexpected version");
  }
  std::optional<json::Value::Array> statements = normalizePolicyStatements(policy->find("Statement"));
  if (!statements) return fail("managed S3 bucket policy contains a malformed statement");
  const json::Value::Array managed = managedStatements(site, distributionID);
  // Holds views into the constant table, not into the local `sid`, which is gone after each round.
  std::set<std::string_view> seen;
  for (const json::Value& statement : *statements) {
    if (!statement.isObject()) return fail("managed S3 bucket policy contains a malformed statement");
    const std::string sid = policyMemberText(statement, "Sid");
    auto managedSid = std::find(kManagedPolicySids.begin(), kManagedPolicySids.end(), sid);
    if (managedSid != kManagedPolicySids.end()) {
      // The position in the Sid table selects the expected statement: kReleaseManifestDenySid is
      // at index 2 and is compared with managed[2], the manifest deny.
      const auto index = static_cast<std::size_t>(managedSid - kManagedPolicySids.begin());
      // The insert fails for a Sid met before, so a second copy counts as drift even when it is
      // exact.
      if (!seen.insert(*managedSid).second || !policyStatementsEqual(statement, managed[index])) {
        return fail("managed S3 bucket-policy statement {} has drifted", quote(sid));
      }
    } else if (isAllowStatement(statement)) {
      // An operator's own deny enters neither branch and is accepted as it is.
      return fail("managed S3 bucket policy contains unexpected allow statement {}", quote(sid));
    }
  }
  // An empty statement list gets through the loop above and fails here on the first Sid.
  for (std::string_view sid : kManagedPolicySids) {
    if (!seen.contains(sid)) return fail("managed S3 bucket-policy statement {} is missing", quote(sid));
  }
  return {};
}

// Needs no distribution id from the caller: it takes the id from the stored grant, rebuilds the
// full statement from it and requires both to be equal. Any id is thus accepted, but no other
// deviation from the managed shape.
Result<std::string> managedBucketPolicyDistributionID(const json::Value& policy, const SiteTarget& site) {
  const json::Value* statementValue = policy.find("Statement");
  // An absent or null `Statement` means there is no grant and gives an empty id, whereas a list
  // that is present but empty is refused below as malformed.
  if (statementValue == nullptr || statementValue->isNull()) return std::string();
  std::optional<json::Value::Array> statements = normalizePolicyStatements(statementValue);
  if (!statements || statements->empty()) {
    return fail("inspect retained S3 bucket policy: malformed statements");
  }
  const std::string prefix = distributionARNPrefix(site);
  std::optional<std::string> found;
  for (const json::Value& statement : *statements) {
    if (!statement.isObject()) return fail("inspect retained S3 bucket policy: malformed statement");
    // Statements are told apart by Sid alone. One with the grant's Sid has to be the exact grant,
    // whatever its effect; the rest have to be denies.
    if (policyMemberText(statement, "Sid") != kCloudFrontReadSid) {
      if (auto deny = requireRetainedBucketDeny(statement); !deny) {
        return fail(wrap("inspect retained S3 bucket policy", deny.error()));
      }
      continue;
    }
    const std::string sourceARN = bucketPolicySourceARN(statement);
    if (!sourceARN.starts_with(prefix)) {
      return fail("managed S3 bucket-policy CloudFront grant has an invalid source ARN");
    }
    // The rest after the prefix is the id: `arn:aws:cloudfront::111122223333:distribution/E1`
    // gives `E1`. An ARN that ends at the slash gives an empty id, which is refused because an
    // empty result already means "no grant".
    std::string id = sourceARN.substr(prefix.size());
    if (id.empty() || !policyStatementsEqual(statement, cloudFrontReadPolicyStatement(site, id))) {
      return fail("managed S3 bucket-policy CloudFront grant has drifted from its exact shape");
    }
    // Refuses a second grant even for the same id, since the result can name one distribution only
    // from one statement.
    if (found)
      return fail("retained S3 bucket policy contains multiple managed CloudFront distribution grants");
    found = std::move(id);
  }
  return found.value_or("");
}

// Each lookup hands a null on to the next, so a missing level ends in an empty string without a
// separate error.
std::string bucketPolicySourceARN(const json::Value& statement) {
  const json::Value* condition = statement.find("Condition");
  const json::Value* equals = condition ? condition->find("StringEquals") : nullptr;
  const json::Value* arn = equals ? equals->find("AWS:SourceArn") : nullptr;
  return arn ? json::toText(*arn) : "";
}

// Looks for a deny instead of ruling out an allow, so a missing, non-string or unknown effect is
// refused too. Case and surrounding blanks do not matter: ` DENY ` passes.
Status requireRetainedBucketDeny(const json::Value& statement) {
  const json::Value* effect = statement.find("Effect");
  if (effect && effect->isString() && text::lowerAscii(text::trimSpace(effect->asString())) == "deny") {
    return {};
  }
  const json::Value* sidValue = statement.find("Sid");
  std::string sid;
  if (sidValue && sidValue->isString()) sid = text::trimmed(sidValue->asString());
  // Only the error text uses this placeholder; a deny without a Sid has already been accepted
  // above.
  if (sid.empty()) sid = "<missing-or-malformed>";
  return fail("refusing retained S3 bucket-policy statement {}: only Deny statements may remain", quote(sid));
}

// --- BucketPolicy --------------------------------------------------------------------------------

Result<std::optional<json::Value>> BucketPolicy::read(const Context& ctx, const SiteTarget& site) {
  // With ExpectedBucketOwner set, S3 rejects the call when the bucket belongs to another account,
  // so a foreign bucket's policy is not taken for the site's.
  auto stored = site_.s3().GetBucketPolicy(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!stored) {
    // Any 404 counts as "no policy", a missing bucket's included, so this result says nothing
    // about whether the bucket exists.
    if (isAPIErrorCode(stored.error(), "NoSuchBucketPolicy") || aws::httpStatus(stored.error()) == 404) {
      return std::optional<json::Value>();
    }
    return fail(wrap("read existing S3 bucket policy", stored.error()));
  }
  auto policy = decodePolicyDocument(stored->Policy);
  if (!policy) return fail(wrap("decode existing S3 bucket policy", policy.error()));
  return std::move(*policy);
}

// The null pointer tells assertSafeWith to find and prove the distribution itself.
Status BucketPolicy::assertSafe(const Context& ctx, const SiteTarget& site) {
  return assertSafeWith(ctx, site, nullptr, read(ctx, site));
}

Status BucketPolicy::assertSafe(const Context& ctx, const SiteTarget& site,
                                const std::optional<aws::cloudfront::DistributionSummary>& proven,
                                const Result<std::optional<json::Value>>& policy) {
  // The address is never null, even when `proven` is empty. That keeps "known to have no
  // distribution" apart from "not looked up yet".
  return assertSafeWith(ctx, site, &proven, policy);
}

// `proven` has three states: null means look the distribution up and prove it, a pointer to an
// empty optional means there is none, and a pointer to a value means the caller has already proved
// it.
Status BucketPolicy::assertSafeWith(const Context& ctx, const SiteTarget& site,
                                    const std::optional<aws::cloudfront::DistributionSummary>* proven,
                                    Result<std::optional<json::Value>> read) {
  if (!read) return fail(read.error());
  const std::optional<json::Value>& policy = *read;
  // A bucket without a policy grants nothing to anyone, so there is nothing to refuse.
  if (!policy) return {};
  std::optional<json::Value::Array> statements = normalizePolicyStatements(policy->find("Statement"));
  if (!statements) {
    return fail("refusing content mutation because the S3 bucket policy contains a malformed statement");
  }
  // Without an allow no distribution is needed, which saves the CloudFront calls. The validation
  // still runs, to refuse entries that are not objects.
  if (std::none_of(statements->begin(), statements->end(), isAllowStatement)) {
    return validateBucketPolicyAllows(*statements, nullptr);
  }
  // An allow may only be the grant of the site's own distribution, proven to be the site's.
  std::optional<aws::cloudfront::DistributionSummary> distribution;
  if (proven != nullptr) {
    distribution = *proven;
  } else {
    VORLIS_ASSIGN(distribution, distribution_.find(ctx, site));
  }
  if (!distribution) {
    return fail(
        "refusing content mutation because the S3 bucket policy grants access but no managed CloudFront "
        "distribution exists");
  }
  // Only a distribution found here needs proof. Finding it is not enough: its current
  // configuration and tags must pass assertOwned before its id may justify an allow.
  if (proven == nullptr) {
    DistributionProofReads current = distribution_.readForProof(ctx, *distribution);
    if (!current.config)
      return fail(wrap("inspect distribution for S3 bucket-policy safety", current.config.error()));
    if (!current.config->DistributionConfig) return fail("CloudFront returned no distribution configuration");
    VORLIS_TRY(
        distribution_.assertOwned(site, &*distribution, &*current.config->DistributionConfig, current.tags));
  }
  // The expected grant is built from the proven id, so a well-formed grant that names another
  // distribution is refused.
  const json::Value grant = cloudFrontReadPolicyStatement(site, distribution->Id);
  return validateBucketPolicyAllows(*statements, &grant);
}

Status BucketPolicy::allowRead(Mutation& mutation, std::string_view distributionID) {
  std::optional<json::Value> current;
  return ensureReadGrant(mutation, distributionID, current);
}

// `current` is assigned only on success; after a failure it keeps the caller's value. Having
// merged the policy it read, the method writes that result only if the policy is still the same.
Status BucketPolicy::ensureReadGrant(Mutation& mutation, std::string_view distributionID,
                                     std::optional<json::Value>& current) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  VORLIS_ASSIGN(std::optional<json::Value> existing, read(ctx, site));
  VORLIS_ASSIGN(BucketPolicyMerge merged, mergeManagedBucketPolicy(existing, site, distributionID));
  // Nothing to write, so the ownership checks, the second read and the write are skipped, and a
  // repeated deploy leaves the policy alone.
  if (!merged.changed) {
    current = std::move(existing);
    return {};
  }
  auto text = encodePolicyDocument(merged.document);
  if (!text) return fail(wrap("encode S3 bucket policy", text.error()));

  // The write carries no condition: fence it, and make sure nobody changed the policy since it was
  // read, right before it.
  if (auto owned = mutation.assertOwned(); !owned) {
    return fail(wrap("revalidate exact S3 bucket ownership before CloudFront policy update", owned.error()));
  }
  // PutBucketPolicy replaces the whole policy, so an edit made between the first read and the
  // write would be lost. The second read catches it and fails, and a retry merges from the new
  // state.
  VORLIS_ASSIGN(std::optional<json::Value> reread, read(ctx, site));
  if (reread != existing)
    return fail("S3 bucket policy changed before CloudFront read-grant update; retry deploy");
  // The second read took time in which ownership may have been lost, so it is checked again
  // directly before the write.
  if (auto owned = mutation.assertOwned(); !owned) {
    return fail(wrap("revalidate exact S3 bucket ownership immediately before CloudFront policy update",
                     owned.error()));
  }
  if (auto put = site_.s3().PutBucketPolicy(
          ctx, {.Bucket = site.bucket().str(), .Policy = *text, .ExpectedBucketOwner = site.account().str()});
      !put) {
    return fail(wrap("allow CloudFront to read S3 bucket", put.error()));
  }

  auto stored = read(ctx, site);
  if (!stored) return fail(wrap("verify CloudFront S3 read-grant update", stored.error()));
  if (!*stored) return fail("verify CloudFront S3 read-grant update: S3 returned a different bucket policy");
  // Compares by meaning, not by text, so a different formatting of the returned document does not
  // count as a different policy.
  auto same = semanticJSONEqual(**stored, merged.document);
  if (!same) return fail(wrap("verify CloudFront S3 read-grant update", same.error()));
  if (!*same) return fail("verify CloudFront S3 read-grant update: S3 returned a different bucket policy");
  // Hands back what S3 returned, not the merged document, so the caller goes on with the policy
  // really in place.
  current = std::move(*stored);
  return {};
}

// Reads only: drift is reported, not repaired. ensureReadGrant is the method that writes.
Status BucketPolicy::assertManaged(const Context& ctx, const SiteTarget& site,
                                   std::string_view distributionID) {
  VORLIS_ASSIGN(std::optional<json::Value> policy, read(ctx, site));
  return validateManagedBucketPolicy(policy, site, distributionID);
}

}  // namespace vorlis::site
