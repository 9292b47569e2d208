#pragma once
// The checks that a resource is exactly the one the runtime policy names, shared by the bootstrap
// (before it tags or installs anything) and by the proof of new credentials (which reads every
// resource again with the new key). Pure functions over what AWS answered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/iam.hpp"
#include "bootstrap/runtime_policy.hpp"
#include "config/config.hpp"
#include "core/error.hpp"

namespace vorlis::bootstrap {

// The site's origin access control: its managed name for the bucket, the management comment of the
// domain, S3 origins, signing always with SigV4.
Status validateRuntimeOriginAccessControl(const aws::cloudfront::OriginAccessControlConfig& config,
                                          std::string_view bucket, std::string_view domain);

// The distribution still serves the recorded certificate, the private S3 origin of the bucket (in
// `region`) through the recorded origin access control, and the recorded routing function when there
// is one.
Status validateRuntimeDistributionConfig(const aws::cloudfront::DistributionConfig& config,
                                         std::string_view bucket, std::string_view region,
                                         const RuntimeResources& resources);

// A routing function as DescribeFunction answered it: its exact name and ARN, the management comment
// of the domain and the cloudfront-js-2.0 runtime.
Status validateRuntimeRoutingFunction(const std::optional<aws::cloudfront::FunctionSummary>& summary,
                                      std::string_view name, std::string_view arn, std::string_view domain);

// The LIVE code of the routing function is byte for byte the code the configuration needs.
Status requireExactRoutingFunctionCode(const config::Config& cfg, std::string_view liveCode);

// ManagedBy of either namespace, Domain equal to the domain and SiteId equal to its site id, each
// with the last value of its key.
Status validateRuntimeCloudFrontTags(const std::vector<aws::cloudfront::Tag>& tags, std::string_view domain);
// ManagedBy of either namespace and Domain equal to the domain (the last Domain tag decides).
Status validateRuntimeCertificateTags(const std::vector<aws::acm::Tag>& tags, std::string_view domain);

// The user may hold nothing but the site policy: a managed path of either namespace, no
// permissions boundary, no group, no attached policy, and no inline policy but the managed one.
Status validateIAMUserAuthorizationShape(const std::optional<aws::iam::User>& user,
                                         const std::vector<aws::iam::Group>& groups,
                                         const std::vector<aws::iam::AttachedPolicy>& attached,
                                         const std::vector<std::string>& inlinePolicyNames);

}  // namespace vorlis::bootstrap
