#pragma once
// The site's infrastructure, wired together: the bucket and its ownership proof, the lifecycle
// generation record, the bucket policy, and one object per CloudFront resource (the certificate,
// the origin access control, the routing function, the distribution) with the DNS records they
// need. Every resource is proved to be the site's before it is touched; anything created or
// repaired passes the provisioning gate first; every change runs under the release mutation lease
// the caller holds.
//
// The bucket's steps are grouped below by the file of this folder that holds them.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"
#include "dns/records.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/certificate.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/dns_requirements.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/infra/origin_access.hpp"
#include "site/infra/routing_function.hpp"
#include "site/infra/routing_function_cleanup.hpp"

namespace vorlis::site {

struct OwnershipReads;

class Infrastructure {
 public:
  explicit Infrastructure(SiteContext& site)
      : cloudfrontOwnership(site),
        certificate(site, *this),
        originAccess(site),
        routingFunction(site, cloudfrontOwnership),
        supersededFunctions(site, routingFunction),
        distribution(site, *this, cloudfrontOwnership),
        dns(site, *this),
        site_(site),
        cfg_(site.config()) {}
  Infrastructure(const Infrastructure&) = delete;
  Infrastructure& operator=(const Infrastructure&) = delete;

  // --- Bucket ownership (ownership.cpp) ----------------------------------------------------------

  // Tags a bucket created a moment ago and writes its ownership marker, with a fresh ownership id.
  Status claimNewBucket(const Context& ctx, const SiteTarget& site);
  // Reads and validates the bucket's ownership proof for the configured domain, then remembers its
  // ownership id; the site as proved.
  Result<ProvenSite> assertBucketOwnership(const Context& ctx, const SiteTarget& site);
  // Revalidates that the bucket still carries the ownership id an earlier step saw; `purpose` names
  // the step that is about to run.
  Status assertBucketOwnershipID(const Context& ctx, const SiteTarget& site, const OwnershipID& expected,
                                 std::string_view purpose);
  // The same revalidation on the answers of ownership reads already made (see OwnershipReads), so
  // that a caller can send them beside reads of its own.
  Status checkBucketOwnershipID(const OwnershipReads& reads, const SiteTarget& site,
                                const OwnershipID& expected, std::string_view purpose) const;

  // --- Site bucket (bucket.cpp) ------------------------------------------------------------------

  // Finds the bucket or (provisioning only) creates, tags and marks it, then proves its ownership;
  // the site as proved. Runs before the lease can be taken, which lives in the bucket.
  Result<ProvenSite> ensureBucket(const Context& ctx, const SiteTarget& site);
  // Refuses to create a new bucket while the site's bucket from before the rename exists.
  Status assertNoLegacyBucket(const Context& ctx, const SiteTarget& site);
  // Brings public-access block, object ownership and versioning to the required values, writing
  // only what differs, and only with provisioning rights. Runs before the lease, which needs
  // versioning.
  Status configureBucket(const Context& ctx, const SiteTarget& site);
  // Read-only: fails when the public-access block or the object ownership has drifted.
  Status assertPrivateBucketControls(const Context& ctx, const SiteTarget& site);

  // --- Lifecycle generation record (lifecycle.cpp, lifecycle_generation.cpp) ---------------------

  // The record as stored, validated against this site, the account and the bucket's proved ownership
  // id, with its observation fence set; nullopt when there is none.
  Result<std::optional<lifecycleGenerationState>> readLifecycleGeneration(const Context& ctx,
                                                                          const ProvenSite& site);
  // A fresh, unobserved generation for the origin access control; nothing is written.
  Result<lifecycleGenerationState> newLifecycleGeneration(const ProvenSite& site, std::string_view oacID);
  // Writes the record under the lease, conditional on its observation fence (create-only when it was
  // never read), and reads it back; on success `state` is what was read back. A conditional-write
  // conflict fails with ErrLifecycleGenerationConflict.
  Status writeLifecycleGeneration(Mutation& mutation, lifecycleGenerationState* state);
  // The generation a provisioning run uses: the recorded one while it was made for `oacID` and its
  // certificate and distribution still exist as the site's; otherwise a new one, written over the
  // record (keeping its active-release pointer).
  Result<lifecycleGenerationState> prepareLifecycleGeneration(Mutation& mutation, std::string_view oacID);
  // Replaces the generation after CloudFront refused a create because its caller reference exists,
  // so that the retried create presents a new one; `state` becomes the new generation.
  Status rotateLifecycleGenerationAfterDistributionConflict(Mutation& mutation, std::string_view oacID,
                                                            std::string_view certificateARN,
                                                            lifecycleGenerationState* state);
  // Whether the record's certificate or distribution still exists (false when it is gone) and is still
  // the site's (an error when it is not).
  Result<bool> confirmLifecycleCertificate(const Context& ctx, std::string_view arn);
  Result<bool> confirmLifecycleDistribution(const Context& ctx, const SiteTarget& site, std::string_view id);

  // --- Bucket policy (bucket_policy.cpp) ---------------------------------------------------------

  // The bucket's stored policy; nullopt when it has none.
  Result<std::optional<json::Value>> readBucketPolicy(const Context& ctx, const SiteTarget& site);
  // Before any content is written: the policy holds no allow statement other than the exact read
  // grant of the site's distribution, which must exist and be proven the site's.
  Status assertSafeBucketPolicy(const Context& ctx, const SiteTarget& site);
  // Merges the managed statements for the distribution into the policy of the mutation's bucket and
  // writes it when that changes it: refused while a foreign allow exists; fenced twice and preceded by
  // a second read that must find the policy as it was; read back afterwards.
  Status allowDistributionRead(Mutation& mutation, std::string_view distributionID);
  // The policy carries the four managed statements for the distribution exactly, and no other allow.
  Status assertManagedBucketPolicy(const Context& ctx, const SiteTarget& site,
                                   std::string_view distributionID);

  // --- The CloudFront side and the DNS records it needs ------------------------------------------

  CloudFrontOwnership cloudfrontOwnership;
  Certificate certificate;
  OriginAccess originAccess;
  RoutingFunction routingFunction;
  SupersededRoutingFunctions supersededFunctions;
  Distribution distribution;
  DNSRequirements dns;

 private:
  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
