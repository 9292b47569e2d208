#pragma once
// The base of every service client. A typed operation describes its HTTP request in an
// `OperationRequest` (method, path, query, headers, body, and for S3 the bucket); `ServiceClient`
// resolves the endpoint, adds Host, signs with the client's credentials, sends with retries (each
// retry is signed again and sends the body again from the start) and returns the response of a
// 2xx status. Any other status becomes an Error carrying an `ApiError` parsed from the body in the
// service's protocol (or derived from the status for an empty body, e.g. a HEAD 404 is
// "NotFound"); transport failures carry an `http::TransportError`.
//
//   ServiceClient s3({.service = Service::kS3, .region = "eu-west-1"}, deps);
//   OperationRequest req{.operation = "GetObject", .method = "GET", .bucket = "b",
//                        .path = "/" + restxml::encodeKey(key)};
//   VORLIS_ASSIGN(http::Response resp, s3.call(ctx, req));

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "aws/sigv4.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws {

// The requests an S3 client keeps in flight at most: S3 serves thousands of requests per second
// per prefix, and its SlowDown answers shrink the window (RetryOptions::maxInFlight).
inline constexpr std::size_t kS3RequestsInFlight = 128;

struct ServiceDescriptor {
  Service service = Service::kS3;
  // The client's region: S3, STS, ACM and CloudWatch are regional; CloudFront and IAM ignore it.
  std::string region;
};

// What a client shares with others: one transport for the process, one credential source per
// identity. The retryer (and its quota) belongs to one client; the clock serves the signer.
struct ClientDependencies {
  std::shared_ptr<CredentialsProvider> credentials;
  std::shared_ptr<http::Client> transport;
  EndpointResolver endpoints;
  RetryOptions retry;
  Sleeper sleeper;              // null: sleep on the Context
  std::function<Time()> clock;  // null: the system clock
};

struct OperationRequest {
  std::string operation;  // AWS's operation name, for error texts and ApiError
  std::string method = "GET";
  // S3 only: the bucket, addressed virtual-hosted or path-style as the endpoint requires.
  std::string bucket;
  // The percent-encoded path after the endpoint (and bucket): "/" + restxml::encodeKey(key),
  // "/2020-05-31/distribution/ID/config"; empty means "/".
  std::string path;
  std::vector<sigv4::QueryParam> query;  // decoded; encoded when sent
  http::Headers headers;
  http::Body body;
  // Hex SHA-256 of the body. Empty: computed for an in-memory body; a file body is sent as
  // UNSIGNED-PAYLOAD unless the caller gives the hash it already knows.
  std::string payloadHash;
  http::ReceiveOptions receive;
  // A few operations (CloudFront redirects are never wanted) may opt in.
  bool followRedirects = false;
};

class ServiceClient {
 public:
  ServiceClient(ServiceDescriptor descriptor, ClientDependencies deps);

  // Sends the request as described above. Thread-safe.
  Result<http::Response> call(const Context& ctx, const OperationRequest& request);

  const ServiceInfo& info() const { return info_; }
  const std::string& region() const { return descriptor_.region; }

 private:
  Result<http::Response> attempt(const Context& ctx, const OperationRequest& request,
                                 const Endpoint& endpoint);

  ServiceDescriptor descriptor_;
  const ServiceInfo& info_;
  ClientDependencies deps_;
  std::shared_ptr<Retryer> retryer_;
  std::shared_ptr<sigv4::Signer> signer_;
};

}  // namespace vorlis::aws
