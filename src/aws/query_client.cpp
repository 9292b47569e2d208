/*
 * Turns a form into a POST request, sends it through the service client and parses the body that
 * comes back. The form is only read, so it can be used for another call.
 */
#include "aws/query_client.hpp"

namespace vorlis::aws::query {

OperationRequest request(const Form& form) {
  OperationRequest req;
  req.operation = std::string(form.action());
  req.method = "POST";
  std::string body = form.encode();
  req.headers.set("Content-Type", std::string(kContentType));
  // The length is that of the encoded body and must be taken before the body is moved into the
  // request below.
  req.headers.set("Content-Length", std::to_string(body.size()));
  req.body = http::Body::bytes(std::move(body));
  return req;
}

Result<Response> call(const Context& ctx, ServiceClient& service, const Form& form) {
  VORLIS_ASSIGN(http::Response resp, service.call(ctx, request(form)));
  return parseResponse(resp.body, form.action());
}

}  // namespace vorlis::aws::query
