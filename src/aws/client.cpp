/*
 * Turns one described operation into a signed HTTP exchange. A call resolves the endpoint once,
 * then hands the retryer an attempt that starts again from the caller's unchanged request: fresh
 * credentials, address, payload hash, signature, send. The retryer and the signer are held for the
 * client's lifetime, so concurrent calls share them. Errors gain the service and operation names
 * on the way out.
 */
#include "aws/client.hpp"

#include "aws/errors.hpp"
#include "aws/protocol/errors.hpp"
#include "core/crypto.hpp"

namespace vorlis::aws {
namespace {

// Keeps the caller's order and writes the equals sign even for an empty value, so {"tagging", ""}
// becomes "tagging=".
std::string encodeQuery(const std::vector<sigv4::QueryParam>& params) {
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out.push_back('&');
    out += sigv4::uriEncode(p.name);
    out.push_back('=');
    out += sigv4::uriEncode(p.value);
  }
  return out;
}

// The client's retry options: an S3 client bounds its requests in flight unless told otherwise.
RetryOptions clientRetryOptions(const ServiceDescriptor& descriptor, RetryOptions retry) {
  // Zero means unset here, so an S3 caller cannot ask for zero; other services keep the value they
  // were given.
  if (descriptor.service == Service::kS3 && retry.maxInFlight == 0) retry.maxInFlight = kS3RequestsInFlight;
  return retry;
}

}  // namespace

// Members initialise in declaration order, which this relies on: info_ reads descriptor_, and
// retryer_ reads deps_ because the deps parameter has already been moved from.
ServiceClient::ServiceClient(ServiceDescriptor descriptor, ClientDependencies deps)
    : descriptor_(std::move(descriptor)),
      info_(serviceInfo(descriptor_.service)),
      deps_(std::move(deps)),
      retryer_(std::make_shared<Retryer>(clientRetryOptions(descriptor_, deps_.retry), deps_.sleeper)),
      signer_(std::make_shared<sigv4::Signer>()) {
  if (!deps_.clock) deps_.clock = [] { return SystemClock().now(); };
  if (!deps_.transport) deps_.transport = std::make_shared<http::Client>();
}

Result<http::Response> ServiceClient::call(const Context& ctx, const OperationRequest& request) {
  // Checked ahead of the retryer, so a missing provider fails at once without using up attempts.
  if (!deps_.credentials) return fail("{} {}: no credentials provider", info_.id, request.operation);
  Result<Endpoint> endpoint = deps_.endpoints.resolve(descriptor_.service, descriptor_.region);
  if (!endpoint)
    return fail(wrap(fmt::format("{} {}: resolve endpoint", info_.id, request.operation), endpoint.error()));
  return retryer_->run(ctx, [&](int) { return attempt(ctx, request, *endpoint); });
}

Result<http::Response> ServiceClient::attempt(const Context& ctx, const OperationRequest& request,
                                              const Endpoint& endpoint) {
  std::string context = fmt::format("{} {}", info_.id, request.operation);
  // Resolved per attempt, so a retry can pick up credentials renewed since the last one.
  Result<Credentials> credentials = deps_.credentials->resolve(ctx);
  if (!credentials) return fail(wrap(context + ": resolve AWS credentials", credentials.error()));

  bool s3 = descriptor_.service == Service::kS3;
  std::string authority;
  std::string path;
  if (s3) {
    S3Address address = s3Address(endpoint, request.bucket);
    authority = std::move(address.authority);
    path = address.pathPrefix + request.path;
  } else {
    authority = endpoint.authority();
    path = endpoint.basePath + request.path;
  }
  if (path.empty()) path = "/";
  std::string query = encodeQuery(request.query);

  std::string payloadHash = request.payloadHash;
  // A hash from the caller is used as it stands and is not compared with the body.
  if (payloadHash.empty()) {
    if (!request.body.isFile()) {
      payloadHash = crypto::sha256Hex(request.body.memory());
    } else if (s3) {
      payloadHash = std::string(sigv4::kUnsignedPayload);
    } else {
      return fail("{}: a file body needs its SHA-256 for this service", context);
    }
  }

  http::Request out;
  out.method = request.method;
  // The signer below gets these same path and query strings; if the two differed, AWS would reject
  // the signature.
  out.url = endpoint.scheme + "://" + authority + path + (query.empty() ? "" : "?" + query);
  out.headers = request.headers;
  // Set before the headers are copied for signing, so the signature covers it, and it replaces any
  // Host the caller gave.
  out.headers.set("Host", authority);
  out.body = request.body;
  out.followRedirects = request.followRedirects;

  std::vector<sigv4::Header> toSign;
  toSign.reserve(out.headers.all().size());
  for (const auto& h : out.headers)
    toSign.push_back({h.name, h.value});
  sigv4::SigningParams params{endpoint.signingRegion, info_.signingName, deps_.clock(), s3};
  for (auto& h : signer_->signHeaders({out.method, path, query, toSign, payloadHash}, *credentials, params))
    out.headers.set(h.name, std::move(h.value));

  Result<http::Response> response = deps_.transport->send(ctx, out, request.receive);
  if (!response) return fail(wrap(context, response.error()));
  // An unfollowed redirect or a 304 also falls through to the error path.
  if (response->status >= 200 && response->status < 300) return response;
  return fail(apiError(protocol::parseErrorResponse(info_.protocol, info_, request.operation, *response)));
}

}  // namespace vorlis::aws
