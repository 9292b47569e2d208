#include "site/infra/bucket.hpp"

#include "aws/waiters.hpp"
#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/infrastructure.hpp"

namespace vorlis::site {

const Error ErrPublicAccessBlockDrift(
    "S3 public-access block has drifted from the required private configuration");
const Error ErrObjectOwnershipDrift("S3 object ownership controls have drifted from BucketOwnerEnforced");

namespace {

constexpr std::string_view kBucketOwnerEnforced = "BucketOwnerEnforced";
constexpr std::string_view kVersioningEnabled = "Enabled";

// The writes that repair drift say how to run them with the rights they need.
constexpr std::string_view kRepairHint =
    "(run `vorlis bootstrap-user --provision` with administrator credentials to repair infrastructure drift)";

}  // namespace

bool isPrivatePublicAccessBlock(const aws::s3::PublicAccessBlockConfiguration& c) {
  return c.BlockPublicAcls.value_or(false) && c.IgnorePublicAcls.value_or(false) &&
         c.BlockPublicPolicy.value_or(false) && c.RestrictPublicBuckets.value_or(false);
}

bool isBucketOwnerEnforced(const aws::s3::OwnershipControls& controls) {
  return controls.Rules.size() == 1 && controls.Rules.front().ObjectOwnership == kBucketOwnerEnforced;
}

Status assertNoLegacyBucketWith(const Context& ctx, const SiteTarget& site, const BucketProbe& probe,
                                const config::Config& cfg) {
  if (!cfg.Bucket.empty()) return {};
  const BucketName legacy(naming::legacyBucketName(site.account().view(), cfg.Domain));
  const std::string_view bucket = site.bucket().view();
  if (legacy == site.bucket()) return {};
  Status found = probe(ctx, legacy);
  if (found) {
    return fail(
        "this site already has bucket {} from before the plovik rename, so {} was not created; add `bucket: "
        "{}` "
        "to the configuration (or set VORLIS_BUCKET) to keep using it",
        quote(legacy.view()), quote(bucket), legacy);
  }
  if (aws::httpStatus(found.error()) == 404) return {};
  return fail("cannot confirm whether this site already uses the earlier bucket {} before creating {}: {}",
              quote(legacy.view()), quote(bucket), found.error());
}

// --- Infrastructure ------------------------------------------------------------------------------

Result<ProvenSite> Infrastructure::ensureBucket(const Context& ctx, const SiteTarget& site) {
  const std::string& name = site.bucket().str();
  const std::string_view bucket = site.bucket().view();
  auto head = site_.s3().HeadBucket(ctx, {.Bucket = name, .ExpectedBucketOwner = site.account().str()});
  if (!head) {
    // A bucket of this name in another account answers 403 and stops here.
    if (aws::httpStatus(head.error()) != 404)
      return fail("inspect S3 bucket {}: {}", quote(bucket), head.error());
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    VORLIS_TRY(assertNoLegacyBucket(ctx, site));
    // The client is in the configured region, which decides the location constraint.
    if (auto created = site_.s3().CreateBucket(ctx, {.Bucket = name}); !created) {
      return fail("create S3 bucket {}: {}", quote(bucket), created.error());
    }
    if (auto ready =
            aws::waiters::waitForBucketExists(ctx, site_.clock(), site_.s3(), bucket, site.account().view());
        !ready) {
      return fail("wait for S3 bucket {}: {}", quote(bucket), ready.error());
    }
    if (auto claimed = claimNewBucket(ctx, site); !claimed) {
      return fail(
          "claim newly created S3 bucket {} (the empty bucket was retained for safe manual recovery): {}",
          quote(bucket), claimed.error());
    }
  }
  // Also right after a create: the marker just written is read back and its id remembered.
  return assertBucketOwnership(ctx, site);
}

Status Infrastructure::assertNoLegacyBucket(const Context& ctx, const SiteTarget& site) {
  const BucketProbe probe = [this, &site](const Context& c, const BucketName& name) -> Status {
    auto head = site_.s3().HeadBucket(c, {.Bucket = name.str(), .ExpectedBucketOwner = site.account().str()});
    if (!head) return fail(head.error());
    return {};
  };
  return assertNoLegacyBucketWith(ctx, site, probe, cfg_);
}

Status Infrastructure::configureBucket(const Context& ctx, const SiteTarget& site) {
  const std::string& name = site.bucket().str();
  const std::string& owner = site.account().str();

  auto access = site_.s3().GetPublicAccessBlock(ctx, {.Bucket = name, .ExpectedBucketOwner = owner});
  if (!access && !isAPIErrorCode(access.error(), "NoSuchPublicAccessBlockConfiguration")) {
    return fail(wrap("inspect S3 public-access block", access.error()));
  }
  if (!access || !isPrivatePublicAccessBlock(access->PublicAccessBlockConfiguration)) {
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    aws::s3::PublicAccessBlockConfiguration all{true, true, true, true};
    if (auto put = site_.s3().PutPublicAccessBlock(
            ctx, {.Bucket = name, .PublicAccessBlockConfiguration = all, .ExpectedBucketOwner = owner});
        !put) {
      return fail("block public S3 access {}: {}", kRepairHint, put.error());
    }
  }

  auto ownership = site_.s3().GetBucketOwnershipControls(ctx, {.Bucket = name, .ExpectedBucketOwner = owner});
  if (!ownership && !isAPIErrorCode(ownership.error(), "OwnershipControlsNotFoundError")) {
    return fail(wrap("inspect S3 object ownership", ownership.error()));
  }
  if (!ownership || !isBucketOwnerEnforced(ownership->OwnershipControls)) {
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    aws::s3::OwnershipControls enforced{{{std::string(kBucketOwnerEnforced)}}};
    if (auto put = site_.s3().PutBucketOwnershipControls(
            ctx, {.Bucket = name, .OwnershipControls = enforced, .ExpectedBucketOwner = owner});
        !put) {
      return fail("set S3 object ownership {}: {}", kRepairHint, put.error());
    }
  }

  auto versioning = site_.s3().GetBucketVersioning(ctx, {.Bucket = name, .ExpectedBucketOwner = owner});
  if (!versioning) return fail(wrap("inspect S3 versioning", versioning.error()));
  if (versioning->Status != kVersioningEnabled) {
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    if (auto put = site_.s3().PutBucketVersioning(
            ctx, {.Bucket = name, .Status = std::string(kVersioningEnabled), .ExpectedBucketOwner = owner});
        !put) {
      return fail("enable S3 versioning {}: {}", kRepairHint, put.error());
    }
  }
  return {};
}

Status Infrastructure::assertPrivateBucketControls(const Context& ctx, const SiteTarget& site) {
  const std::string& name = site.bucket().str();
  const std::string& owner = site.account().str();

  auto access = site_.s3().GetPublicAccessBlock(ctx, {.Bucket = name, .ExpectedBucketOwner = owner});
  if (!access && !isAPIErrorCode(access.error(), "NoSuchPublicAccessBlockConfiguration")) {
    return fail(wrap("inspect S3 public-access block", access.error()));
  }
  if (!access || !isPrivatePublicAccessBlock(access->PublicAccessBlockConfiguration)) {
    return fail(ErrPublicAccessBlockDrift);
  }

  auto ownership = site_.s3().GetBucketOwnershipControls(ctx, {.Bucket = name, .ExpectedBucketOwner = owner});
  if (!ownership && !isAPIErrorCode(ownership.error(), "OwnershipControlsNotFoundError")) {
    return fail(wrap("inspect S3 object ownership controls", ownership.error()));
  }
  if (!ownership || !isBucketOwnerEnforced(ownership->OwnershipControls)) {
    return fail(ErrObjectOwnershipDrift);
  }
  return {};
}

}  // namespace vorlis::site
