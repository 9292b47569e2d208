#pragma once
// The site's origin access control: CloudFront signs its requests to the private bucket with it,
// and the distribution's origin names it. It carries no tags; it is recognised by its managed name
// and its description (the management comment), and it is used only with the exact signing
// configuration below. One with the site's name but another description or signing configuration
// is never reused, changed or deleted: the operator has to remove or fix it.
//
// The operations are steps of `Infrastructure` (origin_access.cpp):
// `ensureOriginAccessControl`, which finds or creates it, and `inspectCurrentOriginAccessControl`, the
// read-only lookup of the current name that also rediscovers a control after a create whose answer was lost.

#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "model/ids.hpp"

namespace vorlis::site {

// The configuration the site's origin access control is created with: the bucket's managed name,
// the management comment of `domain`, origin type "s3", signing "always" with "sigv4".
aws::cloudfront::OriginAccessControlConfig siteOriginAccessControlConfig(const BucketName& bucket,
                                                                         std::string_view domain);

}  // namespace vorlis::site
