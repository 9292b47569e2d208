#pragma once
// One CloudFront request as the operation handlers see it (internal to the CloudFront service).

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/cloudfront/cloudfront_service.hpp"

namespace awsemu::cloudfront {

struct CloudFront::Call {
  const Request& request;
  std::string account;
  std::string partition;
  std::vector<std::string> segments;  // the path below /2020-05-31/
  Clock::TimePoint now;

  Response error(int status, std::string_view code, std::string_view message) const;
  // The document as the answer, with the CloudFront namespace on its root element.
  Response xml(int status, pugi::xml_document& doc) const;
  // The If-Match header compared with `etag`: nullopt when it matches, else the error answer.
  std::optional<Response> ifMatch(std::string_view etag) const;
};

// Fresh identifiers of CloudFront's shapes.
std::string newResourceId();  // "E" + 13 upper-case letters and digits
std::string newDomainName();  // "d" + 13 lower-case letters and digits + ".cloudfront.net"

}  // namespace awsemu::cloudfront
