#pragma once
// The emulator's view of one HTTP exchange, independent of the server library: what arrived (after
// the signature was checked) and what goes back.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "awsemu/core/identity.hpp"

namespace awsemu {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Header names compare without regard to case; a repeated header holds its values joined by ",".
using Headers = std::map<std::string, std::string, CaseInsensitiveLess>;

struct Request {
  std::string method;   // "GET", "PUT", ...
  std::string target;   // the request target as received: percent-encoded path and query
  std::string rawPath;  // the percent-encoded path
  std::string path;     // the decoded path
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in wire order
  Headers headers;
  std::string body;  // decoded from aws-chunked framing when the client used it
  bool tls = false;  // arrived over HTTPS: what aws:SecureTransport sees
  std::string remoteAddr;

  // Filled in by the framework once the signature is verified.
  std::string service;    // the signing name of the credential scope ("s3", "sts", ...)
  std::string region;     // the region of the credential scope
  std::string operation;  // the AWS operation name, as the service resolved it
  std::string requestId;
  Caller caller;

  // The header's value, or "" when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The first query parameter of that name, or nullopt.
  std::optional<std::string> queryParam(std::string_view name) const;
  bool hasQuery(std::string_view name) const { return queryParam(name).has_value(); }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // HEAD answers carry the body they would have had; the server announces its length and sends
  // none of it.

  static Response xml(int status, std::string body);
  static Response json(int status, std::string body, std::string_view contentType = "application/json");
  static Response empty(int status);
};

// Decodes application/x-www-form-urlencoded text ('+' is a space), in order.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body);
// The first value of `name` in decoded pairs, or "".
std::string_view formValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                           std::string_view name);

// Escapes &, <, >, " and ' for XML text and attributes.
std::string xmlEscape(std::string_view text);

}  // namespace awsemu
