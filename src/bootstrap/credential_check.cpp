// The proof that a new access key is exactly the runtime user's and can do exactly the runtime work
// on exactly the site's resources, made with the key's own credentials before the key is saved. It
// reads every resource the policy names and compares it with what the bootstrap recorded, and it
// exercises each kind of mutation so that nothing lasting changes: a lease-shaped lock object created
// only if absent and then removed with its version, a distribution update bound to fail on its stale
// ETag, and an invalidation of a path that serves nothing. IAM changes take a while to reach every
// service, so a failed attempt is repeated until the deadline.

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "aws/sts.hpp"
#include "bootstrap/administrator.hpp"
#include "bootstrap/runtime_checks.hpp"
#include "bootstrap/service.hpp"
#include "core/crypto.hpp"
#include "model/lease_record.hpp"
#include "model/routing_function_code.hpp"
#include "naming/site_names.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::bootstrap {

namespace cf = aws::cloudfront;

namespace {

constexpr auto kRetryPause = std::chrono::seconds(2);
// Added to the attempt's start time to give the expiry written into the probe's lease body.
constexpr auto kProbeLifetime = std::chrono::seconds(120);
constexpr auto kProbeCleanupLimit = std::chrono::seconds(20);
// CloudFront takes its ACM certificates from this region only, so the ACM client is fixed to it
// while STS and S3 use the configured region.
constexpr std::string_view kCertificateRegion = "us-east-1";

// A duration as "1m0s", "45s", "1h2m3s", or "1.5s".
std::string durationText(Time::Duration limit) {
  using namespace std::chrono;
  // Anything below a millisecond is dropped here. Minutes are printed as soon as there are hours,
  // so 3600 s reads "1h0m0s".
  const auto total = duration_cast<milliseconds>(limit);
  const auto h = duration_cast<hours>(total);
  const auto m = duration_cast<minutes>(total - h);
  const auto s = duration_cast<seconds>(total - h - m);
  const auto ms = total - h - m - s;
  std::string text;
  if (h.count() > 0) text += fmt::format("{}h", h.count());
  if (h.count() > 0 || m.count() > 0) text += fmt::format("{}m", m.count());
  if (ms.count() == 0) return text + fmt::format("{}s", s.count());
  // Padding to three digits keeps the place value: 1050 ms gives "050", stripped to "05", hence
  // "1.05s". The count is not zero here, so the stripping stops before the text is empty.
  std::string fraction = fmt::format("{:03d}", ms.count());
  while (fraction.back() == '0')
    fraction.pop_back();
  return text + fmt::format("{}.{}s", s.count(), fraction);
}

// One attempt with the new key's clients.
class CredentialCheck {
 public:
  CredentialCheck(const config::Config& cfg, const BootstrapResult& result, const site::AwsSetup& setup)
      : cfg_(cfg),
        result_(result),
        sts_(cfg.Region, setup.clientDependencies()),
        s3_(cfg.Region, setup.clientDependencies()),
        acm_(std::string(kCertificateRegion), setup.clientDependencies()),
        cf_(setup.clientDependencies()),
        digest_(crypto::sha256Hex(result.AccessKeyID).substr(0, 24)),
        lockKey_(naming::mutationLockKeyFor(result.Bucket)) {}

  Status attempt(const Context& ctx, Time now);

 private:
  Status checkOwnership(const Context& ctx, std::string_view step);
  Result<cf::GetDistributionConfigOutput> checkDistribution(const Context& ctx);
  Status checkRoutingFunction(const Context& ctx);
  Status verifyS3MutationPermissions(const Context& ctx, Time now);
  Status cleanupS3MutationProbe(const Context& ctx, std::string etag, std::string versionID);
  Status verifyCloudFrontMutationPermissions(const Context& ctx,
                                             const cf::GetDistributionConfigOutput& answer);

  // Held by reference: the configuration and the result must outlive the check, as they do in
  // WaitForCredentials, which builds it as a local.
  const config::Config& cfg_;
  const BootstrapResult& result_;
  aws::sts::Client sts_;
  aws::s3::Client s3_;
  aws::acm::Client acm_;
  cf::Client cf_;
  // The first 24 hex digits of the access key ID's SHA-256. It marks the probe's lease owner and
  // the invalidation's caller reference, and stays the same over all attempts with one key.
  std::string digest_;
  std::string lockKey_;
};

// Runs the reads before the writes: identity, bucket ownership, distribution, origin access
// control, certificate and routing function must all match the record before a probe changes
// anything. The first failure ends the attempt, and the next attempt starts again from the
// identity.
Status CredentialCheck::attempt(const Context& ctx, Time now) {
  const BootstrapResult& r = result_;
  auto identity = sts_.GetCallerIdentity(ctx);
  if (!identity) return fail("get caller identity: {}", identity.error());
  // The user ID is compared as well as the ARN because a user deleted and created again under the
  // same name has the same ARN but a new ID.
  if (identity->Account != r.AccountID || identity->Arn != r.UserARN || identity->UserId != r.UserID) {
    return fail(
        "new key identity {} ({}) in account {} does not match expected IAM user {} ({}) in account {}",
        identity->Arn, identity->UserId, identity->Account, r.UserARN, r.UserID, r.AccountID);
  }
  VORLIS_TRY(checkOwnership(ctx, "validate exact site bucket ownership before permission probes"));
  VORLIS_ASSIGN(cf::GetDistributionConfigOutput config, checkDistribution(ctx));

  auto oac = cf_.GetOriginAccessControl(ctx, {.Id = r.Resources.OACID});
  if (!oac) return fail("read exact CloudFront origin access control: {}", oac.error());
  // The nested configuration is optional and is dereferenced just below, so an answer without it
  // is refused together with one for another ID.
  if (!oac->OriginAccessControl || oac->OriginAccessControl->Id != r.Resources.OACID ||
      !oac->OriginAccessControl->OriginAccessControlConfig) {
    return fail("read exact CloudFront origin access control: CloudFront returned mismatched metadata");
  }
  VORLIS_TRY(validateRuntimeOriginAccessControl(*oac->OriginAccessControl->OriginAccessControlConfig,
                                                r.Bucket, cfg_.Domain));

  auto certificate = acm_.DescribeCertificate(ctx, {.CertificateArn = r.Resources.CertificateARN});
  if (!certificate) return fail("read exact ACM certificate: {}", certificate.error());
  auto certificateTags = acm_.ListTagsForCertificate(ctx, {.CertificateArn = r.Resources.CertificateARN});
  if (!certificateTags) return fail("read exact ACM certificate tags: {}", certificateTags.error());
  if (auto tagged = validateRuntimeCertificateTags(certificateTags->Tags, cfg_.Domain); !tagged) {
    return fail("validate exact ACM certificate tags: {}", tagged.error());
  }

  // The routing function is optional: without a recorded ARN there is nothing to compare and the
  // step is skipped.
  if (!r.Resources.FunctionARN.empty()) VORLIS_TRY(checkRoutingFunction(ctx));
  VORLIS_TRY(verifyS3MutationPermissions(ctx, now));
  VORLIS_TRY(verifyCloudFrontMutationPermissions(ctx, config));

  // The three listings only show that the key may make the calls. One item is enough, and what
  // comes back is ignored.
  if (auto listed = cf_.ListDistributions(ctx, {.MaxItems = 1}); !listed) {
    return fail("list CloudFront distributions: {}", listed.error());
  }
  if (auto listed = cf_.ListOriginAccessControls(ctx, {.MaxItems = 1}); !listed) {
    return fail("list CloudFront origin access controls: {}", listed.error());
  }
  if (auto listed = acm_.ListCertificates(ctx, {.MaxItems = 1}); !listed) {
    return fail("list ACM certificates: {}", listed.error());
  }
  // Repeats the ownership check from the start of the attempt, so that a marker changed while the
  // probes ran still fails the key.
  return checkOwnership(ctx, "validate exact site bucket ownership immediately before persistence");
}

Status CredentialCheck::checkOwnership(const Context& ctx, std::string_view step) {
  auto marker = site::ReadBucketOwnership(ctx, s3_, site::BucketName(result_.Bucket),
                                          site::AccountID(result_.AccountID), cfg_.Domain);
  if (!marker) return fail("{}: {}", step, marker.error());
  if (marker->OwnershipID.empty() || marker->OwnershipID != result_.OwnershipID) {
    return fail("site bucket ownership changed from {} to {} while creating the IAM key", result_.OwnershipID,
                marker->OwnershipID);
  }
  return {};
}

// Checks the distribution's identity, configuration, ARN and tags, and hands back the
// configuration because the update probe later sends the same one.
Result<cf::GetDistributionConfigOutput> CredentialCheck::checkDistribution(const Context& ctx) {
  const RuntimeResources& resources = result_.Resources;
  auto got = cf_.GetDistribution(ctx, {.Id = resources.DistributionID});
  if (!got) return fail("read exact CloudFront distribution: {}", got.error());
  if (!got->Distribution || got->Distribution->Id != resources.DistributionID) {
    return fail("read exact CloudFront distribution: CloudFront returned mismatched metadata");
  }
  auto config = cf_.GetDistributionConfig(ctx, {.Id = resources.DistributionID});
  if (!config) return fail("read exact CloudFront distribution config: {}", config.error());
  if (!config->DistributionConfig) {
    return fail("cannot verify CloudFront mutation permissions without the exact distribution configuration");
  }
  VORLIS_TRY(
      validateRuntimeDistributionConfig(*config->DistributionConfig, result_.Bucket, cfg_.Region, resources));
  // CloudFront is a global service, so the region field stays empty, as in
  // arn:aws:cloudfront::123456789012:distribution/E1. The partition comes from the user's ARN.
  const std::string arn = fmt::format("arn:{}:cloudfront::{}:distribution/{}", arnPartition(result_.UserARN),
                                      result_.AccountID, resources.DistributionID);
  // An answer without an ARN is accepted, since the tag lookup below uses the ARN built here; one
  // that differs is refused.
  if (!got->Distribution->ARN.empty() && got->Distribution->ARN != arn) {
    return fail("read exact CloudFront distribution: CloudFront returned an unexpected ARN");
  }
  auto tags = cf_.ListTagsForResource(ctx, {.Resource = arn});
  if (!tags) return fail("read exact CloudFront distribution tags: {}", tags.error());
  if (auto valid = validateRuntimeCloudFrontTags(tags->Tags.Items, cfg_.Domain); !valid) {
    return fail("validate exact CloudFront distribution tags: {}", valid.error());
  }
  return std::move(*config);
}

Status CredentialCheck::checkRoutingFunction(const Context& ctx) {
  const std::string& arn = result_.Resources.FunctionARN;
  // The function's name is not stored in the result: it comes out of validating the recorded ARN
  // against partition, account and domain, and the calls below use it.
  auto name = naming::ValidateManagedRoutingFunctionARN(arnPartition(result_.UserARN), result_.AccountID,
                                                        cfg_.Domain, arn);
  if (!name) return fail("validate exact CloudFront routing function ARN: {}", name.error());
  auto described = cf_.DescribeFunction(ctx, {.Name = *name});
  if (!described) return fail("read exact CloudFront routing function: {}", described.error());
  VORLIS_TRY(validateRuntimeRoutingFunction(described->FunctionSummary, *name, arn, cfg_.Domain));
  // LIVE is the published stage, the one that viewers' requests run. The code compared below is
  // therefore what is in service and not a draft.
  auto live = cf_.GetFunction(ctx, {.Name = *name, .Stage = "LIVE"});
  if (!live) return fail("read exact live CloudFront routing function code: {}", live.error());
  // The code can only be compared when the configuration yields an expected function, so a
  // recorded function that the configuration does not call for is an error.
  if (!site::ExpectedRoutingFunction(cfg_)) {
    return fail(
        "exact CloudFront routing function exists but the current configuration requires no managed "
        "function");
  }
  if (auto exact = requireExactRoutingFunctionCode(cfg_, live->FunctionCode); !exact) {
    return fail("validate exact live CloudFront routing function code: {}", exact.error());
  }
  auto tags = cf_.ListTagsForResource(ctx, {.Resource = arn});
  if (!tags) return fail("read exact CloudFront routing function tags: {}", tags.error());
  if (auto valid = validateRuntimeCloudFrontTags(tags->Tags.Items, cfg_.Domain); !valid) {
    return fail("validate exact CloudFront routing function tags: {}", valid.error());
  }
  return {};
}

// Creates a lock object, reads it back by HeadObject and by version listing, then removes it. The
// result combines two outcomes, that of the probe and that of the clean-up, and both must succeed.
Status CredentialCheck::verifyS3MutationPermissions(const Context& ctx, Time now) {
  const std::string& owner = result_.AccountID;
  auto versioning = s3_.GetBucketVersioning(ctx, {.Bucket = result_.Bucket, .ExpectedBucketOwner = owner});
  if (!versioning) return fail("verify runtime GetBucketVersioning permission: {}", versioning.error());
  // The probe is tracked and deleted by its version ID, which S3 assigns to new objects only while
  // versioning is enabled.
  if (versioning->Status != "Enabled") {
    return fail("verify runtime GetBucketVersioning permission: site bucket versioning is not Enabled");
  }

  auto body = site::encodeReleaseMutationLease(
      {.Owner = "credential-check-" + digest_, .ExpiresAt = now.add(kProbeLifetime)});
  if (!body) return fail("encode release-lock probe: {}", body.error());
  // IfNoneMatch "*" makes S3 refuse the write when the key already has a current object. A lock
  // held by someone else is thus never overwritten; the attempt fails instead and can be repeated
  // after the lock is gone.
  auto put = s3_.PutObject(ctx, {.Bucket = result_.Bucket,
                                 .Key = lockKey_,
                                 .Body = aws::http::Body::bytes(std::move(*body)),
                                 .CacheControl = "no-store",
                                 .ContentType = "application/json",
                                 .IfNoneMatch = "*",
                                 .ExpectedBucketOwner = owner});
  if (!put) return fail("verify runtime release-lock write permission: {}", put.error());

  // From here on the probe exists and goes on every way out.
  std::string etag = put->ETag;
  std::string versionID = put->VersionId;
  // A lambda, so that its early returns lead to the clean-up below and not out of the method.
  const auto probe = [&]() -> Status {
    if (etag.empty() || versionID.empty()) {
      return fail("verify runtime release-lock write permission: S3 returned no lock ETag or version ID");
    }
    auto head =
        s3_.HeadObject(ctx, {.Bucket = result_.Bucket, .Key = lockKey_, .ExpectedBucketOwner = owner});
    if (!head) return fail("verify runtime release-lock read permission: {}", head.error());
    if (head->ETag != etag || head->VersionId != versionID) {
      return fail(
          "verify runtime release-lock permissions: S3 returned a mismatched lock ETag or version ID");
    }
    // The prefix also matches longer keys, which is why the loop compares the whole key. S3 lists
    // a key's newest version first and the exact key sorts before longer ones, so ten entries are
    // enough to find a version just written.
    auto versions = s3_.ListObjectVersions(
        ctx, {.Bucket = result_.Bucket, .Prefix = lockKey_, .MaxKeys = 10, .ExpectedBucketOwner = owner});
    if (!versions) return fail("verify runtime ListObjectVersions permission: {}", versions.error());
    for (const aws::s3::ObjectVersion& version : versions->Versions) {
      if (version.Key == lockKey_ && version.VersionId == versionID) return {};
    }
    return fail("verify runtime ListObjectVersions permission: newly created lock version was not returned");
  };
  const Status probed = probe();

  // The clean-up has its own 20 s context, so a caller's context that was cancelled or ran out
  // during the probe does not leave the lock behind.
  const Context cleanup = Context::background().withTimeout(kProbeCleanupLimit);
  const Status removed = cleanupS3MutationProbe(cleanup, etag, versionID);
  if (probed) {
    // A failed removal fails the check even after a good probe, because the key must be able to
    // delete lock versions too. When both fail, the two errors are joined and neither is lost.
    if (!removed)
      return fail("verify runtime release-lock version deletion permissions: {}", removed.error());
    return {};
  }
  if (!removed) {
    return fail(
        join(probed.error(), errorf("clean up runtime release-lock permission probe: {}", removed.error())));
  }
  return probed;
}

// Removes the probe, fenced by its ETag and version ID. If S3 returned only one of them, the other
// is read from the current object, provided the known one still matches. With neither, the probe
// could not be told from another holder's lock, so nothing is deleted.
Status CredentialCheck::cleanupS3MutationProbe(const Context& ctx, std::string etag, std::string versionID) {
  if (etag.empty() && versionID.empty())
    return fail("cannot safely recover a release-lock probe with no fencing token");
  const std::string& owner = result_.AccountID;
  if (etag.empty() || versionID.empty()) {
    auto head =
        s3_.HeadObject(ctx, {.Bucket = result_.Bucket, .Key = lockKey_, .ExpectedBucketOwner = owner});
    if (!head) return fail("recover release-lock probe fence: {}", head.error());
    if (!versionID.empty() && head->VersionId != versionID) {
      return fail("recover release-lock probe fence: current lock version changed");
    }
    if (!etag.empty() && head->ETag != etag)
      return fail("recover release-lock probe fence: current lock ETag changed");
    if (etag.empty()) etag = head->ETag;
    if (versionID.empty()) versionID = head->VersionId;
    if (etag.empty() || versionID.empty()) return fail("release-lock probe fence is incomplete");
  }
  // Without a version ID this adds a delete marker, and IfMatch lets it through only while the
  // probe is still the current object. It has to come before the version's deletion, which would
  // leave no current probe to match. With the marker on top the key reads as absent, so a later
  // attempt's create-only write can succeed.
  if (auto marked = s3_.DeleteObject(
          ctx, {.Bucket = result_.Bucket, .Key = lockKey_, .IfMatch = etag, .ExpectedBucketOwner = owner});
      !marked) {
    return fail("create current delete marker for release-lock probe: {}", marked.error());
  }
  // Naming the version deletes the stored probe itself, which the marker above only hides.
  if (auto deleted = s3_.DeleteObject(
          ctx,
          {.Bucket = result_.Bucket, .Key = lockKey_, .VersionId = versionID, .ExpectedBucketOwner = owner});
      !deleted) {
    return fail("delete release-lock probe object version: {}", deleted.error());
  }
  return {};
}

// Shows that the key may update the distribution and create invalidations. The update is meant to
// fail in one particular way, while the invalidation must succeed.
Status CredentialCheck::verifyCloudFrontMutationPermissions(const Context& ctx,
                                                            const cf::GetDistributionConfigOutput& answer) {
  if (!answer.DistributionConfig) {
    return fail("cannot verify CloudFront mutation permissions without the exact distribution configuration");
  }
  // The configuration sent with this ETag is the one just read, so the request asks for no change
  // in content either.
  const std::string staleETag =
      naming::Namespace::current().Slug() + "-intentionally-invalid-permission-probe";
  auto updated = cf_.UpdateDistribution(ctx, {.Id = result_.Resources.DistributionID,
                                              .IfMatch = staleETag,
                                              .DistributionConfig = *answer.DistributionConfig});
  if (updated) return fail("CloudFront unexpectedly accepted the intentionally stale permission-probe ETag");
  // A failed precondition means that the request was stopped by the ETag and not by a missing
  // permission. Any other error, such as a denied access, fails the check.
  if (!aws::hasApiErrorCode(updated.error(), "PreconditionFailed")) {
    return fail("verify runtime UpdateDistribution permission: {}", updated.error());
  }

  const std::string path =
      "/" + naming::ForBucket(result_.Bucket).InternalRoot() + "/credential-permission-check";
  // Path and caller reference are the same on every attempt with this key. CloudFront treats a
  // repeated reference with the same paths as the same request, so retries do not pile up
  // invalidations.
  auto invalidated = cf_.CreateInvalidation(
      ctx, {.DistributionId = result_.Resources.DistributionID,
            .InvalidationBatch = {
                .Paths = {path},
                .CallerReference = naming::Namespace::current().Slug() + "-credential-check-" + digest_}});
  if (!invalidated) return fail("verify runtime CreateInvalidation permission: {}", invalidated.error());
  return {};
}

}  // namespace

// Repeats the whole check until one attempt passes, the limit is over or the sleep fails.
// Incomplete input is refused before the loop, since no amount of waiting would fill it in.
Status Service::WaitForCredentials(const Context& ctx, Time::Duration limit, const BootstrapResult& result) {
  if (result.AccessKeyID.empty() || result.SecretAccessKey.empty()) {
    return fail("cannot verify incomplete new IAM credentials");
  }
  // The routing function's ARN is not required here because a site may have none.
  if (result.AccountID.empty() || result.UserARN.empty() || result.UserID.empty() || result.Bucket.empty() ||
      result.Resources.DistributionID.empty() || result.Resources.CertificateARN.empty() ||
      result.Resources.OACID.empty() || result.OwnershipID.empty()) {
    return fail("cannot verify new IAM credentials without exact runtime resources");
  }
  // The new key goes into a copy of the setup, so the service's own clients and later calls keep
  // the credentials they had.
  site::AwsSetup setup = setup_;
  setup.credentials = aws::staticCredentials({result.AccessKeyID, result.SecretAccessKey, "", std::nullopt});
  // Built once: the clients, the digest and the lock key are shared by all attempts.
  CredentialCheck check(cfg_, result, setup);

  const Time deadline = clock_->now().add(limit);
  while (true) {
    const Status attempted = check.attempt(ctx, clock_->now());
    if (attempted) return {};
    // The deadline is tested only after a failed attempt, so at least one attempt runs even with a
    // limit of zero. With 60 s, a failure at 59 s still sleeps 2 s and tries once more at 61 s.
    // Every kind of failure is retried, a lasting mismatch included, and the last one is reported.
    if (clock_->now().after(deadline)) {
      return fail("new IAM credentials did not become usable within {}: {}", durationText(limit),
                  attempted.error());
    }
    if (auto slept = clock_->sleep(ctx, kRetryPause); !slept) {
      return fail("wait for new IAM credentials: {}", slept.error());
    }
  }
}

}  // namespace vorlis::bootstrap
