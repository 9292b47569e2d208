#pragma once
// The CloudFront client: every CloudFront operation the product calls (distributions, tags,
// invalidations, origin access controls, CloudFront Functions), in the REST-XML protocol of API
// version 2020-05-31 on the shared service client base. CloudFront is global and signed for
// us-east-1. A failure is returned as the service client gives it (an ApiError with code and HTTP
// status, or a transport error); callers wrap it with their own step. Thread-safe.
//
//   cloudfront::Client cf(ClientDependencies{...});
//   VORLIS_ASSIGN(auto current, cf.GetDistributionConfig(ctx, {.Id = id}));
//   cloudfront::DistributionConfig next = *current.DistributionConfig;
//   next.setComment(comment);
//   VORLIS_ASSIGN(auto updated, cf.UpdateDistribution(ctx, {.Id = id, .IfMatch = current.ETag,
//                                                           .DistributionConfig = next}));
//
// Each List operation returns one page; the ListAll variants follow the markers to the end.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "aws/cloudfront/distribution_config.hpp"
#include "aws/cloudfront/distributions.hpp"
#include "aws/cloudfront/functions.hpp"
#include "aws/cloudfront/invalidations.hpp"
#include "aws/cloudfront/oac.hpp"
#include "aws/cloudfront/tags.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::cloudfront {

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  // A CloudFront client with the given dependencies (the region is irrelevant: CloudFront is global).
  explicit Client(ClientDependencies deps);

  // Distributions.
  Result<ListDistributionsOutput> ListDistributions(const Context& ctx, const ListDistributionsInput& input);
  Result<std::vector<DistributionSummary>> ListAllDistributions(const Context& ctx);
  Result<GetDistributionOutput> GetDistribution(const Context& ctx, const GetDistributionInput& input);
  Result<GetDistributionConfigOutput> GetDistributionConfig(const Context& ctx,
                                                            const GetDistributionConfigInput& input);
  Result<CreateDistributionWithTagsOutput> CreateDistributionWithTags(
      const Context& ctx, const CreateDistributionWithTagsInput& input);
  Result<UpdateDistributionOutput> UpdateDistribution(const Context& ctx,
                                                      const UpdateDistributionInput& input);
  Status DeleteDistribution(const Context& ctx, const DeleteDistributionInput& input);

  // Tags of distributions and functions.
  Result<ListTagsForResourceOutput> ListTagsForResource(const Context& ctx,
                                                        const ListTagsForResourceInput& input);
  Status TagResource(const Context& ctx, const TagResourceInput& input);
  Status UntagResource(const Context& ctx, const UntagResourceInput& input);

  // Invalidations.
  Result<CreateInvalidationOutput> CreateInvalidation(const Context& ctx,
                                                      const CreateInvalidationInput& input);
  Result<GetInvalidationOutput> GetInvalidation(const Context& ctx, const GetInvalidationInput& input);
  Result<ListInvalidationsOutput> ListInvalidations(const Context& ctx, const ListInvalidationsInput& input);
  Result<std::vector<InvalidationSummary>> ListAllInvalidations(const Context& ctx,
                                                                std::string_view distributionId);

  // Origin access controls.
  Result<ListOriginAccessControlsOutput> ListOriginAccessControls(const Context& ctx,
                                                                  const ListOriginAccessControlsInput& input);
  Result<std::vector<OriginAccessControlSummary>> ListAllOriginAccessControls(const Context& ctx);
  Result<GetOriginAccessControlOutput> GetOriginAccessControl(const Context& ctx,
                                                              const GetOriginAccessControlInput& input);
  Result<CreateOriginAccessControlOutput> CreateOriginAccessControl(
      const Context& ctx, const CreateOriginAccessControlInput& input);
  Status DeleteOriginAccessControl(const Context& ctx, const DeleteOriginAccessControlInput& input);

  // CloudFront Functions.
  Result<DescribeFunctionOutput> DescribeFunction(const Context& ctx, const DescribeFunctionInput& input);
  Result<GetFunctionOutput> GetFunction(const Context& ctx, const GetFunctionInput& input);
  Result<CreateFunctionOutput> CreateFunction(const Context& ctx, const CreateFunctionInput& input);
  Result<UpdateFunctionOutput> UpdateFunction(const Context& ctx, const UpdateFunctionInput& input);
  Result<PublishFunctionOutput> PublishFunction(const Context& ctx, const PublishFunctionInput& input);
  Result<ListFunctionsOutput> ListFunctions(const Context& ctx, const ListFunctionsInput& input);
  Result<std::vector<FunctionSummary>> ListAllFunctions(const Context& ctx, std::string_view stage);
  Status DeleteFunction(const Context& ctx, const DeleteFunctionInput& input);

 private:
  std::shared_ptr<ServiceClient> service_;
};

// The largest function code GetFunction accepts (CloudFront's limit is 40 KiB; this leaves room).
inline constexpr std::uint64_t kMaxFunctionCodeBytes = 1024 * 1024;

}  // namespace vorlis::aws::cloudfront
