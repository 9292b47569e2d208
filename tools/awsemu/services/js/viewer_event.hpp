#pragma once
// The viewer-request event that CloudFront hands to a function, and what the function may answer:
// the request to forward (possibly rewritten) or a response generated at the edge. Header names are
// lower case; every multi-valued field keeps its values in arrival order.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace awsemu::js {

// Name → values, in order of first appearance of the name.
using MultiMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Appends `value` to the entry of `name`, creating it at the end when absent.
void multiAdd(MultiMap& map, std::string_view name, std::string value);
// The first value of `name`, or nullopt.
std::optional<std::string> multiFirst(const MultiMap& map, std::string_view name);

struct ViewerRequest {
  std::string method = "GET";
  std::string uri = "/";
  MultiMap querystring;  // keys and values percent-decoded
  MultiMap headers;      // names lower case; without the cookie header
  MultiMap cookies;
};

struct ViewerContext {
  std::string distributionDomainName;
  std::string distributionId;
  std::string requestId;
};

struct ViewerEvent {
  ViewerContext context;
  std::string viewerIp = "127.0.0.1";
  ViewerRequest request;
};

struct EdgeResponse {
  int statusCode = 200;
  std::string statusDescription;
  MultiMap headers;
  MultiMap cookies;
  std::string body;
};

// What the handler returned: the request to send on, or an answer for the viewer.
using FunctionOutcome = std::variant<ViewerRequest, EdgeResponse>;

// Builds the event's request from an HTTP request line target and header list (names any case).
ViewerRequest viewerRequestFrom(std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers);

// The event as the JSON text the function receives.
std::string eventJson(const ViewerEvent& event);
// The handler's return value (as JSON text) read back: an object with `statusCode` is a response,
// any other object a request; missing request members keep the values of `original`.
vorlis::Result<FunctionOutcome> outcomeFromJson(std::string_view json, const ViewerRequest& original);

}  // namespace awsemu::js
