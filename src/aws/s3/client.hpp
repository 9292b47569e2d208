#pragma once
// The S3 client: every S3 operation the product calls, in the REST-XML protocol, on the shared
// service client base (endpoint, signing, retries, error payloads). Requests go virtual-hosted or
// path-style as the endpoint layer decides for the bucket. A failure is returned as the service
// client gives it (an ApiError with code and HTTP status, or a transport error); callers wrap it with
// their own step. Thread-safe: the worker pool calls one client from many threads.
//
//   s3::Client s3(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kS3, "eu-west-1"}, deps));
//   VORLIS_ASSIGN(auto put, s3.PutObject(ctx, {.Bucket = b, .Key = k, .Body = http::Body::bytes(data),
//                                              .IfNoneMatch = "*", .ExpectedBucketOwner = account}));

#include <memory>
#include <string>

#include "aws/client.hpp"
#include "aws/s3/buckets.hpp"
#include "aws/s3/listing.hpp"
#include "aws/s3/objects.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::s3 {

// The namespace of S3 request and response bodies.
inline constexpr std::string_view kXmlns = "http://s3.amazonaws.com/doc/2006-03-01/";

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  // An S3 client in `region` with the given dependencies.
  Client(std::string region, ClientDependencies deps);

  const std::string& region() const { return service_->region(); }

  // Buckets.
  Result<HeadBucketOutput> HeadBucket(const Context& ctx, const HeadBucketInput& input);
  Result<CreateBucketOutput> CreateBucket(const Context& ctx, const CreateBucketInput& input);
  Status DeleteBucket(const Context& ctx, const DeleteBucketInput& input);
  Result<GetBucketTaggingOutput> GetBucketTagging(const Context& ctx, const GetBucketTaggingInput& input);
  Status PutBucketTagging(const Context& ctx, const PutBucketTaggingInput& input);
  Result<GetPublicAccessBlockOutput> GetPublicAccessBlock(const Context& ctx,
                                                          const GetPublicAccessBlockInput& input);
  Status PutPublicAccessBlock(const Context& ctx, const PutPublicAccessBlockInput& input);
  Result<GetBucketOwnershipControlsOutput> GetBucketOwnershipControls(
      const Context& ctx, const GetBucketOwnershipControlsInput& input);
  Status PutBucketOwnershipControls(const Context& ctx, const PutBucketOwnershipControlsInput& input);
  Result<GetBucketVersioningOutput> GetBucketVersioning(const Context& ctx,
                                                        const GetBucketVersioningInput& input);
  Status PutBucketVersioning(const Context& ctx, const PutBucketVersioningInput& input);
  Result<GetBucketPolicyOutput> GetBucketPolicy(const Context& ctx, const GetBucketPolicyInput& input);
  Status PutBucketPolicy(const Context& ctx, const PutBucketPolicyInput& input);

  // Objects.
  Result<PutObjectOutput> PutObject(const Context& ctx, const PutObjectInput& input);
  // Without a consumer in `receive`, the body is collected into the output (at most
  // receive.maxBodyBytes); with one, it streams through the consumer under the same bound.
  Result<GetObjectOutput> GetObject(const Context& ctx, const GetObjectInput& input,
                                    const http::ReceiveOptions& receive = {});
  Result<HeadObjectOutput> HeadObject(const Context& ctx, const HeadObjectInput& input);
  Result<CopyObjectOutput> CopyObject(const Context& ctx, const CopyObjectInput& input);
  Result<DeleteObjectOutput> DeleteObject(const Context& ctx, const DeleteObjectInput& input);

  // Listings: one page per call.
  Result<ListObjectsV2Output> ListObjectsV2(const Context& ctx, const ListObjectsV2Input& input);
  Result<ListObjectVersionsOutput> ListObjectVersions(const Context& ctx,
                                                      const ListObjectVersionsInput& input);

 private:
  std::shared_ptr<ServiceClient> service_;
};

// Pages of a ListObjectsV2 listing: `next` returns the following page until `done`.
class ListObjectsV2Pages {
 public:
  ListObjectsV2Pages(Client& client, ListObjectsV2Input input) : client_(client), input_(std::move(input)) {}
  bool done() const { return done_; }
  Result<ListObjectsV2Output> next(const Context& ctx);

 private:
  Client& client_;
  ListObjectsV2Input input_;
  bool done_ = false;
};

// Pages of a ListObjectVersions listing, following NextKeyMarker and NextVersionIdMarker.
class ListObjectVersionsPages {
 public:
  ListObjectVersionsPages(Client& client, ListObjectVersionsInput input)
      : client_(client), input_(std::move(input)) {}
  bool done() const { return done_; }
  Result<ListObjectVersionsOutput> next(const Context& ctx);

 private:
  Client& client_;
  ListObjectVersionsInput input_;
  bool done_ = false;
};

}  // namespace vorlis::aws::s3
