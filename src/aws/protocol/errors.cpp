/*
 * Turns an error response into an ApiError and never fails itself: a parser that finds nothing
 * leaves fields empty. parseErrorResponse picks the parser by protocol, adds the service,
 * operation and status, then fills a missing code from the status and prefers a request id from
 * the headers over one from the body.
 */
#include "aws/protocol/errors.hpp"

#include <nlohmann/json.hpp>

#include "aws/protocol/xml.hpp"

namespace vorlis::aws::protocol {

ApiError parseXmlError(std::string_view body) {
  ApiError api;
  Result<xml::Document> doc = xml::parse(body);
  if (!doc) return api;
  pugi::xml_node root = doc->root();
  // S3: <Error>...</Error>; CloudFront and Query: <ErrorResponse><Error>...</Error><RequestId>.
  pugi::xml_node error = xml::localName(root) == "Error" ? root : xml::child(root, "Error");
  if (!error) {
    // Some Query services answer <Response><Errors><Error>.
    error = xml::path(root, {"Errors", "Error"});
  }
  if (!error) return api;
  api.code = xml::childText(error, "Code").value_or("");
  api.message = xml::childText(error, "Message").value_or("");
  // Looks beside <Error> first, then inside it; in the S3 form both are the same element.
  api.requestId = xml::childText(root, "RequestId").value_or(xml::childText(error, "RequestId").value_or(""));
  if (api.requestId.empty()) api.requestId = xml::childText(root, "RequestID").value_or("");
  return api;
}

namespace {

// "com.amazon.coral.service#ResourceNotFoundException" or
// "ResourceNotFoundException:http://internal.amazon.com/..." -> "ResourceNotFoundException".
std::string sanitizeCode(std::string_view code) {
  if (std::size_t colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (std::size_t hash = code.rfind('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return std::string(code);
}

}  // namespace

ApiError parseJsonError(std::string_view body, const http::Headers& headers) {
  ApiError api;
  // With exceptions off, malformed text gives a discarded value that is not an object, so the
  // header below is still consulted.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object()) {
    if (auto it = doc.find("__type"); it != doc.end() && it->is_string())
      api.code = sanitizeCode(it->get<std::string>());
    if (api.code.empty())
      if (auto it = doc.find("code"); it != doc.end() && it->is_string())
        api.code = sanitizeCode(it->get<std::string>());
    for (const char* key : {"message", "Message", "errorMessage"}) {
      if (auto it = doc.find(key); it != doc.end() && it->is_string()) {
        api.message = it->get<std::string>();
        break;
      }
    }
  }
  // A non-empty header replaces whatever code the body gave.
  if (auto header = headers.get("x-amzn-ErrorType"); header && !header->empty())
    api.code = sanitizeCode(*header);
  return api;
}

ApiError parseErrorResponse(Protocol protocol, const ServiceInfo& service, std::string_view operation,
                            const http::Response& response) {
  ApiError api = protocol == Protocol::kJson11 ? parseJsonError(response.body, response.headers)
                                               : parseXmlError(response.body);
  api.service = std::string(service.id);
  api.operation = std::string(operation);
  api.httpStatus = response.status;
  if (api.code.empty()) api.code = codeForStatus(response.status);
  // The first non-empty header wins; with neither present, the id parsed from the body stays.
  for (const char* name : {"x-amz-request-id", "x-amzn-RequestId"}) {
    if (auto id = response.headers.get(name); id && !id->empty()) {
      api.requestId = std::string(*id);
      break;
    }
  }
  return api;
}

}  // namespace vorlis::aws::protocol
