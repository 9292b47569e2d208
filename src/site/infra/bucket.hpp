#pragma once
// The rules of the site bucket that need no AWS: the privacy settings it must hold, and the
// refusal to create a new bucket while the site's bucket from before the rename still exists. The
// steps that read and write the bucket are members of the site manager (bucket.cpp).

#include <functional>
#include <string_view>

#include "aws/s3/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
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

}  // namespace vorlis::site
