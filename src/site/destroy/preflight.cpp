// The destroy preflight: finds the exact targets and proves each one the site's, reading only. Anything
// foreign or ambiguous refuses the destroy with a message that names it.

#include "site/destroy/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "site/common/classify.hpp"
#include "site/destroy/bucket_teardown.hpp"
#include "site/destroy/retained_policy.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Where ACM keeps the certificates CloudFront serves.
constexpr std::string_view kCertificateRegion = "us-east-1";

// Every status a certificate of the site may be in.
const std::vector<std::string>& destroyCertificateStatuses() {
  // The list is built once, on the first call, and handed out by reference. listOwnedCertificates
  // copies it into its request, so a certificate that never validated, expired or was revoked is
  // looked at as well as an issued one.
  static const std::vector<std::string> statuses = {"PENDING_VALIDATION",   "ISSUED",  "INACTIVE", "EXPIRED",
                                                    "VALIDATION_TIMED_OUT", "REVOKED", "FAILED"};
  return statuses;
}

}  // namespace

// The steps run in the order of their inputs: the bucket, then the distribution, whose
// configuration names the routing function and the attached certificate, then the certificate
// listing, which needs the distribution's ARN, and last the checks across resources. A failure at
// any step returns the error alone, so a caller never holds a half-filled record.
Result<destroyPreflight> DestroyPreflight::read(const Context& ctx, const SiteTarget& site,
                                                bool retainBucket) {
  destroyPreflight preflight{.site = site};
  const std::string& bucket = site.bucket().str();

  // With the expected owner set, S3 answers 403 rather than 404 for a bucket of this name in
  // another account. Such a bucket is therefore refused below and is not mistaken for an absent
  // one.
  auto head = site_.s3().HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = site.account().str()});
  if (head) {
    preflight.bucketExists = true;
    // A bucket that exists must prove its ownership, or else be in the one state that
    // awaitsFinalDeletion recognises. When it is in neither, the error returned is that of the
    // first proof, since it says what was wrong with the bucket.
    auto proven = ProveSiteOwnership(ctx, site_.s3(), site, cfg_.Domain);
    if (proven) {
      preflight.proven = std::move(*proven);
    } else {
      // Only the deletion of a bucket that an earlier destroy left without its marker goes on.
      if (retainBucket) return fail(proven.error());
      VORLIS_ASSIGN(const bool awaiting, teardown_.awaitsFinalDeletion(ctx, site));
      if (!awaiting) return fail(proven.error());
      preflight.bucketAwaitsFinalDeletion = true;
    }
  } else if (aws::httpStatus(head.error()) != 404) {
    // A 404 is no failure: bucketExists stays false and the search goes on, so a destroy can still
    // find other resources of a site whose bucket is already gone.
    return fail(wrap("inspect S3 bucket before destroy", head.error()));
  }

  // Without a distribution the configuration, the routing function and the attached certificate
  // keep their defaults, and the later steps test for that.
  VORLIS_ASSIGN(preflight.distribution, infra_.distribution.find(ctx, site));
  if (preflight.distribution) {
    // The summary found above is not enough: the checks below need the full configuration, and
    // refreshDistributionConfig proves that the configuration is the site's before its contents
    // are relied on.
    VORLIS_ASSIGN(preflight.distributionConfig,
                  refreshDistributionConfig(ctx, site, preflight.distribution, "during destroy preflight"));
    VORLIS_ASSIGN(preflight.routingFunctionName,
                  managedRoutingFunctionNameFromDistribution(*preflight.distributionConfig.DistributionConfig,
                                                             site, cfg_.Domain));
    // An empty name means the configuration has no managed routing function, so there is nothing
    // to inspect.
    if (!preflight.routingFunctionName.empty()) {
      VORLIS_ASSIGN(preflight.routingFunction,
                    infra_.routingFunction.inspect(ctx, site, preflight.routingFunctionName));
    }
  }
  // This listing doesn't depend on the distribution, so owned functions are found even when the
  // distribution that used them no longer exists.
  VORLIS_ASSIGN(preflight.ownedRoutingFunctions, infra_.supersededFunctions.listOwned(ctx, site));
  // With distributions E1 (the site's) and E2 in the account, only the functions of E2 are
  // collected. When the site has no distribution, the excluded id is empty, nothing is left out,
  // and the functions of both count as used elsewhere.
  VORLIS_ASSIGN(preflight.externallyAssociatedFunctions,
                functionAssociationsExcluding(
                    ctx, preflight.distribution ? preflight.distribution->Id : std::string()));
  VORLIS_ASSIGN(const std::optional<cf::OriginAccessControl> oac, infra_.originAccess.find(ctx, site));
  if (oac) preflight.oacID = oac->Id;

  std::string distributionARN;
  if (preflight.distribution) {
    // The certificate comes from the distribution's own configuration. Several certificates can
    // cover one domain, so a search by domain could pick one that this distribution doesn't use;
    // an absent ARN is therefore an error and not a reason to search.
    preflight.attachedCertificate =
        destroyCertificateFromDistribution(*preflight.distributionConfig.DistributionConfig);
    if (preflight.attachedCertificate.empty()) {
      return fail(
          "owned CloudFront distribution has no ACM certificate ARN; refusing certificate discovery by "
          "domain");
    }
    distributionARN = destroyDistributionARN(*preflight.distribution, site);
  }
  VORLIS_TRY(listOwnedCertificates(ctx, distributionARN, preflight));

  // The policy matters only for a bucket that is kept, because deleting a bucket removes its
  // policy with it.
  if (preflight.bucketExists && retainBucket) {
    VORLIS_ASSIGN(preflight.policyDistributionID, bucketPolicyDistributionID(ctx, site));
  }
  if (preflight.distribution && retainBucket) {
    const std::string& id = preflight.distribution->Id;
    // If the policy grants E1 but the target is E2, the destroy stops. If the policy has no
    // managed grant, the id becomes E2. If the distribution is already gone, this block is skipped
    // and an id read from the policy stays, so a grant left by an earlier run can still be
    // removed.
    if (!preflight.policyDistributionID.empty() && preflight.policyDistributionID != id) {
      return fail("managed S3 bucket-policy distribution {} does not match destroy target {}",
                  preflight.policyDistributionID, id);
    }
    preflight.policyDistributionID = id;
  }
  if (preflight.distribution) {
    // This comparison has to wait until both the attached certificate and the origin access
    // control are known, since the configuration is checked against those two values.
    if (auto exact =
            assertExactDestroyDistributionTargets(*preflight.distributionConfig.DistributionConfig, site,
                                                  preflight.attachedCertificate, preflight.oacID);
        !exact) {
      return fail(wrap("validate exact CloudFront distribution dependencies during destroy preflight",
                       exact.error()));
    }
  }

  // A bucket without its marker is accepted only as the last thing left of the site. One owned
  // certificate or one leftover function is enough to refuse.
  if (preflight.bucketAwaitsFinalDeletion &&
      (preflight.distribution || !preflight.oacID.empty() || !preflight.ownedRoutingFunctions.empty() ||
       !preflight.ownedCertificates.empty())) {
    return fail(
        "refusing to continue: S3 bucket {} has lost its ownership marker while other resources of the site "
        "remain",
        quote(bucket));
  }
  return preflight;
}

Result<cf::GetDistributionConfigOutput> DestroyPreflight::refreshDistributionConfig(
    const Context& ctx, const SiteTarget& site, const std::optional<cf::DistributionSummary>& summary,
    std::string_view label) {
  if (!summary || summary->Id.empty()) return fail("cannot refresh an incomplete CloudFront distribution");
  auto got = site_.cloudfront().GetDistributionConfig(ctx, {.Id = summary->Id});
  if (!got) return fail("refresh distribution {}: {}", label, got.error());
  // The ETag is as necessary as the configuration: CloudFront demands it as the If-Match value
  // when a distribution is updated or deleted.
  if (!got->DistributionConfig || got->ETag.empty()) {
    return fail("CloudFront returned incomplete distribution configuration {}", label);
  }
  // Ownership is asserted on the summary and the fresh configuration together, before the result
  // is returned, so callers receive no configuration that failed the proof.
  VORLIS_TRY(infra_.distribution.assertOwned(ctx, site, &*summary, &*got->DistributionConfig));
  return std::move(*got);
}

Result<std::set<std::string>> DestroyPreflight::functionAssociationsExcluding(
    const Context& ctx, std::string_view distributionID) {
  auto distributions = site_.cloudfront().ListAllDistributions(ctx);
  if (!distributions) {
    return fail(wrap("list CloudFront distributions during destroy preflight", distributions.error()));
  }
  std::set<std::string> arns;
  for (const cf::DistributionSummary& summary : *distributions) {
    if (summary.Id != distributionID) addFunctionAssociationARNs(summary, arns);
  }
  return arns;
}

Status DestroyPreflight::listOwnedCertificates(const Context& ctx, std::string_view distributionARN,
                                               destroyPreflight& preflight) {
  aws::acm::ListCertificatesInput input;
  input.CertificateStatuses = destroyCertificateStatuses();
  auto listing = site_.acm().ListAllCertificates(ctx, std::move(input));
  if (!listing) return fail(wrap("list ACM certificates during destroy preflight", listing.error()));

  // For account 123456789012 in partition aws the prefix is
  // arn:aws:acm:us-east-1:123456789012:certificate/. An ARN outside it, or one that ends right
  // after the slash and so has no id, stops the whole preflight and is not merely skipped.
  const std::string prefix = fmt::format("arn:{}:acm:{}:{}:certificate/", preflight.site.partition(),
                                         kCertificateRegion, preflight.site.account());
  std::set<std::string> seen;
  for (const aws::acm::CertificateSummary& summary : *listing) {
    const std::string& arn = summary.CertificateArn;
    if (!arn.starts_with(prefix) || arn.size() == prefix.size()) {
      return fail(
          "refusing ACM certificate {} because its ARN is outside the exact destroy account, partition, or "
          "region",
          quote(arn));
    }
    // An ARN listed twice is handled once; otherwise it would appear twice among the owned
    // certificates.
    if (!seen.insert(arn).second) continue;
    VORLIS_ASSIGN(const bool owned, infra_.certificate.ownedBySite(ctx, arn));
    if (!owned) continue;
    VORLIS_ASSIGN(const std::optional<aws::acm::CertificateDetail> detail, describeCertificate(ctx, arn));
    // The certificate can vanish between the listing and this call. It is then no longer a target,
    // and the loop goes on.
    if (!detail) continue;
    auto uses = externalCertificateUses(detail->InUseBy, distributionARN);
    if (!uses)
      return fail("inspect owned ACM certificate {} use during destroy preflight: {}", arn, uses.error());
    preflight.ownedCertificates.push_back(arn);
    // An entry is made only when there are other uses, so an owned certificate that is missing
    // from this map is in use nowhere else.
    if (!uses->empty()) preflight.certificateExternalUses[arn] = std::move(*uses);
  }
  // Sorting gives the record the same order on each run, whatever order ACM listed the
  // certificates in.
  std::sort(preflight.ownedCertificates.begin(), preflight.ownedCertificates.end());
  return {};
}

Result<std::optional<aws::acm::CertificateDetail>> DestroyPreflight::describeCertificate(
    const Context& ctx, std::string_view arn) {
  if (arn.empty()) return fail("inspect owned ACM certificate: certificate ARN is absent");
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(arn)});
  if (!described) {
    // Only this error code counts as absence. Throttling, denied access and other failures are
    // reported, so they can't pass for a certificate that is gone.
    if (isAPIErrorCode(described.error(), "ResourceNotFoundException")) {
      return std::optional<aws::acm::CertificateDetail>();
    }
    return fail("describe owned ACM certificate {}: {}", arn, described.error());
  }
  // The answer must carry the very ARN that was asked for, because callers act on the details
  // under that ARN.
  if (!described->Certificate || described->Certificate->CertificateArn != arn) {
    return fail("describe owned ACM certificate {}: ACM returned mismatched certificate metadata", arn);
  }
  return std::move(described->Certificate);
}

Result<std::string> DestroyPreflight::bucketPolicyDistributionID(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(const std::optional<json::Value> policy, infra_.policy.read(ctx, site));
  if (!policy) return std::string();
  // An empty id means the policy has no managed grant, and the trial removal below is then
  // skipped. With an id, the removal is worked out in memory and its result dropped; only its
  // refusal matters here.
  VORLIS_ASSIGN(std::string id, managedBucketPolicyDistributionID(*policy, site));
  // The grant's removal must leave a policy S3 can store, which is known before anything changes.
  if (!id.empty()) VORLIS_TRY(removeExactDistributionAllow(*policy, site, id));
  return id;
}

}  // namespace vorlis::site
