#pragma once
// One CloudFront request as the operation handlers see it (internal to the CloudFront service).

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/services/cloudfront/cloudfront_service.hpp"
#include "core/expected.hpp"

namespace awsemu::cloudfront {

// The 404 answer for a resource the request names that does not exist.
struct Missing {
  std::string_view code;
  std::string_view message;
};
inline constexpr Missing kNoSuchDistribution{"NoSuchDistribution",
                                             "The specified distribution does not exist."};
inline constexpr Missing kNoSuchOriginAccessControl{"NoSuchOriginAccessControl",
                                                    "The origin access control does not exist."};
inline constexpr Missing kNoSuchFunction{"NoSuchFunctionExists", "The function does not exist."};
inline constexpr Missing kNoSuchResource{"NoSuchResource", "A resource that was specified is not valid."};

struct CloudFront::Call {
  const Request& request;
  std::string account;
  std::string partition;
  std::vector<std::string> segments;  // the path below /2020-05-31/
  Clock::TimePoint now;
  Behaviour behaviour;  // the switches as they were when the request arrived

  Response error(int status, std::string_view code, std::string_view message) const;
  // The document as the answer, with the CloudFront namespace on its root element.
  Response xml(int status, pugi::xml_document& doc) const;
  // The If-Match header compared with `etag`: nullopt when it matches, else the error answer.
  std::optional<Response> ifMatch(std::string_view etag) const;
  Response missing(const Missing& what) const { return error(404, what.code, what.message); }

  // The resource a change names (`found`, null when it does not exist), once If-Match names its
  // current ETag; otherwise the answer that refuses the change.
  template <class T>
  vorlis::expected<T*, Response> changing(T* found, const Missing& what) const {
    if (found == nullptr) return vorlis::unexpected<Response>(missing(what));
    if (auto refused = ifMatch(currentETag(*found))) return vorlis::unexpected<Response>(std::move(*refused));
    return found;
  }
};

// Fresh identifiers of CloudFront's shapes.
std::string newResourceId();  // "E" + 13 upper-case letters and digits
std::string newDomainName();  // "d" + 13 lower-case letters and digits + ".cloudfront.net"

}  // namespace awsemu::cloudfront
