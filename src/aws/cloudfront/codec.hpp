#pragma once
// Decoding of the CloudFront response shapes the client and its tests share.

#include <pugixml.hpp>

#include "aws/cloudfront/distributions.hpp"
#include "aws/cloudfront/functions.hpp"
#include "aws/cloudfront/invalidations.hpp"
#include "aws/cloudfront/oac.hpp"
#include "core/error.hpp"

namespace vorlis::aws::cloudfront::codec {

Result<Distribution> readDistribution(const pugi::xml_node& node);
DistributionSummary readDistributionSummary(const pugi::xml_node& node);
Invalidation readInvalidation(const pugi::xml_node& node);
InvalidationSummary readInvalidationSummary(const pugi::xml_node& node);
OriginAccessControlConfig readOriginAccessControlConfig(const pugi::xml_node& node);
OriginAccessControl readOriginAccessControl(const pugi::xml_node& node);
OriginAccessControlSummary readOriginAccessControlSummary(const pugi::xml_node& node);
FunctionSummary readFunctionSummary(const pugi::xml_node& node);

// Request bodies.
std::string distributionConfigWithTagsXml(const CreateDistributionWithTagsInput& input);
std::string invalidationBatchXml(const InvalidationBatch& batch);
std::string originAccessControlConfigXml(const OriginAccessControlConfig& config);
std::string tagsXml(const Tags& tags);
std::string tagKeysXml(const TagKeys& keys);
// <CreateFunctionRequest> / <UpdateFunctionRequest>: FunctionConfig and base64 FunctionCode, plus
// Tags for a create that has them.
std::string functionRequestXml(std::string_view root, std::string_view name, const FunctionConfig& config,
                               std::string_view code, const Tags* tags);

}  // namespace vorlis::aws::cloudfront::codec
