#pragma once
// The site bucket: it exists in the configured region, it is provably the site's (its ownership
// marker, ownership.hpp), and three settings hold: all public access blocked, object ownership
// enforced for the bucket owner, versioning enabled. What is live is read into a plain observation;
// one diff decides which settings a deploy rewrites, and the plan prints the same diff, so that the
// two cannot disagree.
//
//   BucketObservation live;
//   VORLIS_TRY(infra.bucket.observe(ctx, site, live));
//   const BucketChanges changes = diffSiteBucket(live);   // what `ensure` and `configure` would write

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "aws/s3/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/context.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

// The two drifts of the bucket's private controls, told apart by the plan, which repairs them.
extern const Error ErrPublicAccessBlockDrift;
extern const Error ErrObjectOwnershipDrift;

// All four public-access flags present and true.
bool isPrivatePublicAccessBlock(const aws::s3::PublicAccessBlockConfiguration& config);
// Exactly one rule, and it enforces bucket-owner ownership.
bool isBucketOwnerEnforced(const aws::s3::OwnershipControls& controls);

// Whether a bucket of this name exists in the account: success when it does, an error with HTTP
// status 404 when it does not (a HeadBucket with the expected bucket owner).
using BucketProbe = std::function<Status(const Context& ctx, const BucketName& bucket)>;

// Before the site's bucket is created: nothing to check when the operator configured the bucket or
// when the legacy name is the name about to be created; otherwise a bucket of the legacy name for
// this account and domain is refused with the way to keep using it, and a probe that neither finds
// nor rules it out stops the create.
Status assertNoLegacyBucketWith(const Context& ctx, const SiteTarget& site, const BucketProbe& probe,
                                const config::Config& cfg);

// The bucket's three settings as S3 answered them; a setting S3 has no configuration for is not
// correct.
struct BucketControls {
  bool publicAccessBlocked = false;  // isPrivatePublicAccessBlock
  bool ownerEnforced = false;        // isBucketOwnerEnforced
  bool versioningEnabled = false;    // status "Enabled"
};

// One write that brings a setting to what the site requires.
enum class BucketControlChange { kBlockPublicAccess, kEnforceBucketOwner, kEnableVersioning };

// What is live of the site bucket, read-only: whether it exists and, when it does, its ownership
// proof and its settings.
struct BucketObservation {
  bool exists = false;
  std::optional<ProvenSite> proven;
  BucketControls controls;
};

// What a deploy changes on the bucket: the create of a missing one (which comes with its settings),
// or the settings of an existing one that differ, in the order they are written.
struct BucketChanges {
  bool create = false;
  std::vector<BucketControlChange> controls;
};

// The settings that differ from the required ones, in the order a deploy writes them: public-access
// block, object ownership, versioning.
std::vector<BucketControlChange> diffBucketControls(const BucketControls& live);
BucketChanges diffSiteBucket(const BucketObservation& live);

// The read-only refusal of a drifted privacy setting: the drift error of the first of them (public-
// access block before object ownership). Versioning is not part of it.
Status requirePrivateBucketControls(std::span<const BucketControlChange> changes);

// The plan's lines for the bucket: its survey line ("inspect" an existing bucket, "create" a missing
// one), and one "reconcile" line per setting a deploy rewrites, versioning first.
PlanAction bucketPlanLine(const BucketName& bucket, const BucketChanges& changes);
std::vector<PlanAction> bucketRepairLines(const BucketName& bucket, const BucketChanges& changes);

class SiteBucket {
 public:
  explicit SiteBucket(SiteContext& site) : site_(site), cfg_(site.config()) {}
  SiteBucket(const SiteBucket&) = delete;
  SiteBucket& operator=(const SiteBucket&) = delete;

  // Finds the bucket or (provisioning only) creates, tags and marks it, then proves its ownership;
  // the site as proved. Runs before the lease can be taken, which lives in the bucket.
  Result<ProvenSite> ensure(const Context& ctx, const SiteTarget& site);
  // Writes the settings that differ (diffBucketControls), each only with provisioning rights. Runs
  // before the lease, which needs versioning.
  Status configure(const Context& ctx, const SiteTarget& site);
  // Read-only: whether the bucket exists and, when it does, its versioning, its ownership proof and
  // its privacy settings, read in that order into `live`, which keeps what was read when a read
  // fails. A bucket that is not the site's is an error.
  Status observe(const Context& ctx, const SiteTarget& site, BucketObservation& live);
  // Read-only: fails when the public-access block or the object ownership has drifted.
  Status assertPrivateControls(const Context& ctx, const SiteTarget& site);

  // Reads and validates the bucket's ownership proof for the configured domain, then remembers its
  // ownership id; the site as proved.
  Result<ProvenSite> prove(const Context& ctx, const SiteTarget& site);
  // Revalidates that the bucket still carries the ownership id an earlier step saw; `purpose` names
  // the step that is about to run.
  Status revalidate(const Context& ctx, const SiteTarget& site, const OwnershipID& expected,
                    std::string_view purpose);

 private:
  // Remembers the ownership id of a proof that passed; the proof as it is.
  Result<ProvenSite> remember(Result<ProvenSite> proof);
  // Tags a bucket created a moment ago and writes its ownership marker, with a fresh ownership id.
  Status claim(const Context& ctx, const SiteTarget& site);
  // Refuses to create a new bucket while the site's bucket from before the rename exists.
  Status assertNoLegacyBucket(const Context& ctx, const SiteTarget& site);

  // The reads of the three settings; `step` names the read in its failure ("inspect S3 ...").
  Result<bool> readPublicAccessBlocked(const Context& ctx, const SiteTarget& site);
  Result<bool> readOwnerEnforced(const Context& ctx, const SiteTarget& site, std::string_view step);
  Result<bool> readVersioningEnabled(const Context& ctx, const SiteTarget& site, std::string_view step);

  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
