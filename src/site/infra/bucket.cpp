/*
 * Creates or finds the site's S3 bucket, proves who owns it, and brings its privacy and versioning
 * settings to the required state. Plain functions turn observed settings into an ordered list of
 * changes; `SiteBucket` does the S3 reads and writes around them. `configure` writes from that
 * list, the plan lines are printed from it, and the read-only privacy check refuses on it.
 * `ensure` comes before `configure`, since the settings can only be read and written on a bucket
 * that exists. Calls on an existing bucket name the expected owner account, so a bucket of the
 * same name elsewhere is not mistaken for the site's.
 */
#include "site/infra/bucket.hpp"

#include <algorithm>
#include <functional>

#include "aws/waiters.hpp"
#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/ownership.hpp"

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

// The read steps as deploy and inspection name them.
constexpr std::string_view kDeployOwnershipRead = "inspect S3 object ownership";
constexpr std::string_view kDeployVersioningRead = "inspect S3 versioning";
constexpr std::string_view kInspectOwnershipRead = "inspect S3 object ownership controls";
constexpr std::string_view kInspectVersioningRead = "inspect S3 bucket versioning";

std::string controlsResource(const BucketName& bucket) {
  return "s3://" + bucket.str() + " private controls";
}

}  // namespace

// An absent flag counts as false, so a partly filled configuration is reported as drift.
bool isPrivatePublicAccessBlock(const aws::s3::PublicAccessBlockConfiguration& c) {
  return c.BlockPublicAcls.value_or(false) && c.IgnorePublicAcls.value_or(false) &&
         c.BlockPublicPolicy.value_or(false) && c.RestrictPublicBuckets.value_or(false);
}

// The size test comes first, so `front()` is not reached on an empty rule list.
bool isBucketOwnerEnforced(const aws::s3::OwnershipControls& controls) {
  return controls.Rules.size() == 1 && controls.Rules.front().ObjectOwnership == kBucketOwnerEnforced;
}

// The probe's success is the refusal here: it means the legacy bucket exists. Only a 404 lets the
// create go ahead. A 403 or a network error leaves the question open and fails, because creating a
// second bucket could split the site from the data in its earlier one.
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

// --- The diff ------------------------------------------------------------------------------------

std::vector<BucketControlChange> diffBucketControls(const BucketControls& live) {
  // The order of these tests is the order in which `configure` writes and in which
  // `requirePrivateBucketControls` picks its error. With public access open, ownership enforced
  // and versioning off, the result is block public access, then enable versioning.
  std::vector<BucketControlChange> changes;
  if (!live.publicAccessBlocked) changes.push_back(BucketControlChange::kBlockPublicAccess);
  if (!live.ownerEnforced) changes.push_back(BucketControlChange::kEnforceBucketOwner);
  if (!live.versioningEnabled) changes.push_back(BucketControlChange::kEnableVersioning);
  return changes;
}

// A missing bucket yields only the create and no control changes, so `bucketRepairLines` prints
// nothing for it.
BucketChanges diffSiteBucket(const BucketObservation& live) {
  if (!live.exists) return BucketChanges{.create = true, .controls = {}};
  return BucketChanges{.create = false, .controls = diffBucketControls(live.controls)};
}

// Returns at the first privacy change in the list and passes over versioning. A list holding only
// the versioning change therefore succeeds, while one holding both privacy changes reports the
// public-access drift.
Status requirePrivateBucketControls(std::span<const BucketControlChange> changes) {
  for (const BucketControlChange change : changes) {
    if (change == BucketControlChange::kBlockPublicAccess) return fail(ErrPublicAccessBlockDrift);
    if (change == BucketControlChange::kEnforceBucketOwner) return fail(ErrObjectOwnershipDrift);
  }
  return {};
}

// Looks only at `create`; drifted settings do not alter this line but get their own from
// `bucketRepairLines`.
PlanAction bucketPlanLine(const BucketName& bucket, const BucketChanges& changes) {
  if (changes.create) return {"create", "s3://" + bucket.str(), "private versioned site bucket"};
  return {"inspect", "s3://" + bucket.str(), "verify private access, ownership, and versioning"};
}

// Looks each change up by value instead of walking the list, because the printed order differs
// from the write order: versioning is printed first but written last.
std::vector<PlanAction> bucketRepairLines(const BucketName& bucket, const BucketChanges& changes) {
  std::vector<PlanAction> lines;
  const auto has = [&changes](BucketControlChange change) {
    return std::find(changes.controls.begin(), changes.controls.end(), change) != changes.controls.end();
  };
  if (has(BucketControlChange::kEnableVersioning)) {
    lines.push_back({"reconcile", controlsResource(bucket), "enable bucket versioning"});
  }
  if (has(BucketControlChange::kBlockPublicAccess)) {
    lines.push_back({"reconcile", controlsResource(bucket), ErrPublicAccessBlockDrift.message()});
  }
  if (has(BucketControlChange::kEnforceBucketOwner)) {
    lines.push_back({"reconcile", controlsResource(bucket), ErrObjectOwnershipDrift.message()});
  }
  return lines;
}

// --- SiteBucket ----------------------------------------------------------------------------------

Result<ProvenSite> SiteBucket::ensure(const Context& ctx, const SiteTarget& site) {
  const std::string& name = site.bucket().str();
  const std::string_view bucket = site.bucket().view();
  // The ownership reads go out beside the HeadBucket: an existing bucket is proved on their answers;
  // a new one is proved afresh once it has been claimed.
  Result<aws::s3::HeadBucketOutput> head = fail("S3 bucket was not inspected");
  // The tasks fill this object while they run, so it has to outlive `runSideBySide`. It is judged
  // only if HeadBucket succeeds; for a missing bucket its contents are ignored.
  OwnershipReads ownership;
  OwnershipReads::Tasks reads = ownership.tasks(ctx, site_.s3(), site.bucket(), site.account());
  reads.push_back([&] {
    head = site_.s3().HeadBucket(ctx, {.Bucket = name, .ExpectedBucketOwner = site.account().str()});
  });
  runSideBySide(reads);
  if (head) return remember(JudgeSiteOwnership(ownership, site, cfg_.Domain));
  {
    // A bucket of this name in another account answers 403 and stops here.
    if (aws::httpStatus(head.error()) != 404)
      return fail("inspect S3 bucket {}: {}", quote(bucket), head.error());
    // Provisioning rights are needed only from here on, so a run without them can still use an
    // existing bucket. This check and the legacy check both come before the create, so a refusal
    // leaves nothing behind.
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    VORLIS_TRY(assertNoLegacyBucket(ctx, site));
    // The client is in the configured region, which decides the location constraint.
    if (auto created = site_.s3().CreateBucket(ctx, {.Bucket = name}); !created) {
      return fail("create S3 bucket {}: {}", quote(bucket), created.error());
    }
    // The claim tags the bucket and writes a marker into it, so the new bucket must be visible
    // first.
    if (auto ready =
            aws::waiters::waitForBucketExists(ctx, site_.clock(), site_.s3(), bucket, site.account().view());
        !ready) {
      return fail("wait for S3 bucket {}: {}", quote(bucket), ready.error());
    }
    // A failed claim leaves the bucket in place without a complete proof. The next `ensure` finds
    // it through HeadBucket and goes straight to judging ownership; it does not claim it again,
    // which is why the message speaks of manual recovery.
    if (auto claimed = claim(ctx, site); !claimed) {
      return fail(
          "claim newly created S3 bucket {} (the empty bucket was retained for safe manual recovery): {}",
          quote(bucket), claimed.error());
    }
  }
  // Right after a create: the marker just written is read back and its id remembered.
  return prove(ctx, site);
}

Status SiteBucket::assertNoLegacyBucket(const Context& ctx, const SiteTarget& site) {
  const BucketProbe probe = [this, &site](const Context& c, const BucketName& name) -> Status {
    auto head = site_.s3().HeadBucket(c, {.Bucket = name.str(), .ExpectedBucketOwner = site.account().str()});
    // Passes the error on unwrapped, since `assertNoLegacyBucketWith` reads the HTTP status from
    // it to tell a missing bucket from an unanswered question.
    if (!head) return fail(head.error());
    return {};
  };
  return assertNoLegacyBucketWith(ctx, site, probe, cfg_);
}

Status SiteBucket::configure(const Context& ctx, const SiteTarget& site) {
  const std::string& name = site.bucket().str();
  const std::string& owner = site.account().str();
  // The three controls are read side by side and judged in the order of the repairs.
  Result<bool> publicAccessBlocked = false, ownerEnforced = false, versioningEnabled = false;
  const std::function<void()> reads[] = {
      [&] { publicAccessBlocked = readPublicAccessBlocked(ctx, site); },
      [&] { ownerEnforced = readOwnerEnforced(ctx, site, kDeployOwnershipRead); },
      [&] { versioningEnabled = readVersioningEnabled(ctx, site, kDeployVersioningRead); }};
  runSideBySide(reads);
  BucketControls live;
  // All three results are checked before the first write, so a failed read leaves the bucket
  // unchanged. When several reads fail, the first in this order is the one reported.
  if (!publicAccessBlocked) return fail(publicAccessBlocked.error());
  live.publicAccessBlocked = *publicAccessBlocked;
  if (!ownerEnforced) return fail(ownerEnforced.error());
  live.ownerEnforced = *ownerEnforced;
  if (!versioningEnabled) return fail(versioningEnabled.error());
  live.versioningEnabled = *versioningEnabled;

  // Writes one setting at a time and stops at the first failure; earlier writes stay. A rerun
  // reads the settings again and gets a shorter list. If only ownership has drifted, the list has
  // one entry and a single put is sent.
  for (const BucketControlChange change : diffBucketControls(live)) {
    // Checked inside the loop so that a bucket with correct settings passes without provisioning
    // rights.
    VORLIS_TRY(site_.assertInfrastructureProvisioningAllowed());
    switch (change) {
      case BucketControlChange::kBlockPublicAccess: {
        aws::s3::PublicAccessBlockConfiguration all{true, true, true, true};
        if (auto put = site_.s3().PutPublicAccessBlock(
                ctx, {.Bucket = name, .PublicAccessBlockConfiguration = all, .ExpectedBucketOwner = owner});
            !put) {
          return fail("block public S3 access {}: {}", kRepairHint, put.error());
        }
        break;
      }
      case BucketControlChange::kEnforceBucketOwner: {
        // The nested braces build a list of exactly one rule, the form `isBucketOwnerEnforced`
        // accepts.
        aws::s3::OwnershipControls enforced{{{std::string(kBucketOwnerEnforced)}}};
        if (auto put = site_.s3().PutBucketOwnershipControls(
                ctx, {.Bucket = name, .OwnershipControls = enforced, .ExpectedBucketOwner = owner});
            !put) {
          return fail("set S3 object ownership {}: {}", kRepairHint, put.error());
        }
        break;
      }
      case BucketControlChange::kEnableVersioning:
        if (auto put = site_.s3().PutBucketVersioning(
                ctx,
                {.Bucket = name, .Status = std::string(kVersioningEnabled), .ExpectedBucketOwner = owner});
            !put) {
          return fail("enable S3 versioning {}: {}", kRepairHint, put.error());
        }
        break;
    }
  }
  return {};
}

// Clears `live` first so that nothing from an earlier observation survives, then fills it as each
// read succeeds. After an error the fields not yet read hold their defaults, so a false setting
// there does not mean drift.
Status SiteBucket::observe(const Context& ctx, const SiteTarget& site, BucketObservation& live) {
  live = {};
  auto head = site_.s3().HeadBucket(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!head && aws::httpStatus(head.error()) != 404) return fail(wrap("inspect S3 bucket", head.error()));
  // Only a 404 gets here. A missing bucket is a valid observation: success, with `exists` still
  // false.
  if (!head) return {};
  live.exists = true;
  VORLIS_ASSIGN(live.controls.versioningEnabled, readVersioningEnabled(ctx, site, kInspectVersioningRead));
  auto proven = prove(ctx, site);
  if (!proven) return fail(wrap("inspect S3 bucket ownership", proven.error()));
  live.proven = std::move(*proven);
  VORLIS_ASSIGN(live.controls.publicAccessBlocked, readPublicAccessBlocked(ctx, site));
  VORLIS_ASSIGN(live.controls.ownerEnforced, readOwnerEnforced(ctx, site, kInspectOwnershipRead));
  return {};
}

Status SiteBucket::assertPrivateControls(const Context& ctx, const SiteTarget& site) {
  // Versioning is not part of this check: the paths that rely on versions assert it themselves.
  Result<bool> publicAccessBlocked = false, ownerEnforced = false;
  const std::function<void()> reads[] = {
      [&] { publicAccessBlocked = readPublicAccessBlocked(ctx, site); },
      [&] { ownerEnforced = readOwnerEnforced(ctx, site, kInspectOwnershipRead); }};
  runSideBySide(reads);
  // Versioning is preset to true so that its default of false does not appear in the diff as drift
  // that was never read.
  BucketControls live{.versioningEnabled = true};
  if (!publicAccessBlocked) return fail(publicAccessBlocked.error());
  live.publicAccessBlocked = *publicAccessBlocked;
  if (!ownerEnforced) return fail(ownerEnforced.error());
  live.ownerEnforced = *ownerEnforced;
  return requirePrivateBucketControls(diffBucketControls(live));
}

Result<bool> SiteBucket::readPublicAccessBlocked(const Context& ctx, const SiteTarget& site) {
  auto access = site_.s3().GetPublicAccessBlock(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!access) {
    // S3 reports a bucket that has no such configuration as an error. That is drift a deploy can
    // repair, so it becomes false; other errors, such as denied access, stay failures because they
    // say nothing about the setting.
    if (isAPIErrorCode(access.error(), "NoSuchPublicAccessBlockConfiguration")) return false;
    return fail(wrap("inspect S3 public-access block", access.error()));
  }
  return isPrivatePublicAccessBlock(access->PublicAccessBlockConfiguration);
}

Result<bool> SiteBucket::readOwnerEnforced(const Context& ctx, const SiteTarget& site,
                                           std::string_view step) {
  auto ownership = site_.s3().GetBucketOwnershipControls(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!ownership) {
    // As with the public-access block, missing controls mean not enforced and not a failed read.
    if (isAPIErrorCode(ownership.error(), "OwnershipControlsNotFoundError")) return false;
    return fail(wrap(step, ownership.error()));
  }
  return isBucketOwnerEnforced(ownership->OwnershipControls);
}

// Needs no not-found case: S3 answers for a bucket that never had versioning with no status. That
// and "Suspended" both differ from "Enabled" and give false.
Result<bool> SiteBucket::readVersioningEnabled(const Context& ctx, const SiteTarget& site,
                                               std::string_view step) {
  auto versioning = site_.s3().GetBucketVersioning(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!versioning) return fail(wrap(step, versioning.error()));
  return versioning->Status == kVersioningEnabled;
}

}  // namespace vorlis::site
