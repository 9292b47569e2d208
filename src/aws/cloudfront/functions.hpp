#pragma once
// The shapes of the CloudFront Functions operations, named as in AWS's model. Function code is
// raw bytes here; the codec base64-encodes it inside request XML, and GetFunction returns it raw.

#include <optional>
#include <string>
#include <vector>

#include "aws/cloudfront/tags.hpp"
#include "core/time.hpp"

namespace vorlis::aws::cloudfront {

struct FunctionConfig {
  std::string Comment{};
  std::string Runtime{};  // "cloudfront-js-2.0"
};

struct FunctionMetadata {
  std::string FunctionARN{};
  std::string Stage{};  // "DEVELOPMENT", "LIVE"
  std::optional<Time> CreatedTime{};
  std::optional<Time> LastModifiedTime{};
};

struct FunctionSummary {
  std::string Name{};
  std::string Status{};
  cloudfront::FunctionConfig FunctionConfig{};
  cloudfront::FunctionMetadata FunctionMetadata{};
};

struct DescribeFunctionInput {
  std::string Name{};
  std::string Stage{};  // empty: not sent, the service's default stage
};
struct DescribeFunctionOutput {
  std::optional<cloudfront::FunctionSummary> FunctionSummary{};
  std::string ETag{};
};

struct GetFunctionInput {
  std::string Name{};
  std::string Stage{};
};
struct GetFunctionOutput {
  std::string FunctionCode{};  // the code bytes as stored
  std::string ETag{};
  std::string ContentType{};
};

struct CreateFunctionInput {
  std::string Name{};
  cloudfront::FunctionConfig FunctionConfig{};
  std::string FunctionCode{};
  // Sent only when non-empty: tags at creation exist only in recent CloudFront API revisions.
  cloudfront::Tags Tags{};
};
struct CreateFunctionOutput {
  std::optional<cloudfront::FunctionSummary> FunctionSummary{};
  std::string Location{};
  std::string ETag{};
};

struct UpdateFunctionInput {
  std::string Name{};
  std::string IfMatch{};
  cloudfront::FunctionConfig FunctionConfig{};
  std::string FunctionCode{};
};
struct UpdateFunctionOutput {
  std::optional<cloudfront::FunctionSummary> FunctionSummary{};
  // The new ETag: CloudFront sends it in a header spelled "ETtag"; "ETag" is read when it is absent.
  std::string ETag{};
};

struct PublishFunctionInput {
  std::string Name{};
  std::string IfMatch{};
};
struct PublishFunctionOutput {
  std::optional<cloudfront::FunctionSummary> FunctionSummary{};
};

struct ListFunctionsInput {
  std::string Marker{};
  std::optional<int> MaxItems{};
  std::string Stage{};
};
// FunctionList, flattened. The listing has no IsTruncated: a non-empty NextMarker means more.
struct ListFunctionsOutput {
  std::vector<FunctionSummary> Items{};
  std::string NextMarker{};
};

struct DeleteFunctionInput {
  std::string Name{};
  std::string IfMatch{};
};

}  // namespace vorlis::aws::cloudfront
