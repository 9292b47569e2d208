#pragma once
// One S3 request being answered, shared by the operation files.

#include <fmt/format.h>

#include <string>

#include "awsemu/core/http.hpp"
#include "awsemu/core/wire_errors.hpp"
#include "awsemu/services/s3/model.hpp"
#include "awsemu/services/s3/s3_service.hpp"

namespace awsemu {

inline constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

struct S3Service::Call {
  const Request& req;
  std::string bucket;  // decoded bucket name, "" for the service root
  std::string key;     // decoded object key, "" for bucket requests
  std::string partition;
  Clock::TimePoint now{};
  s3::Bucket* b = nullptr;  // set once admitted

  bool head() const { return req.method == "HEAD"; }
  Response fail(int status, std::string code, std::string message) const {
    std::string resource = key.empty() ? "/" + bucket : "/" + bucket + "/" + key;
    return errorResponse({Protocol::kS3, {}}, {status, std::move(code), std::move(message), resource},
                         req.requestId, head());
  }
  Response noSuchBucket() const { return fail(404, "NoSuchBucket", "The specified bucket does not exist"); }
  Response noSuchKey() const { return fail(404, "NoSuchKey", "The specified key does not exist."); }
  Response accessDenied() const { return fail(403, "AccessDenied", "Access Denied"); }
  Response preconditionFailed() const {
    return fail(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold");
  }
  Response malformedXml() const {
    return fail(400, "MalformedXML",
                "The XML you provided was not well-formed or did not validate against our published schema");
  }
  std::string arn() const {
    return key.empty() ? fmt::format("arn:{}:s3:::{}", partition, bucket)
                       : fmt::format("arn:{}:s3:::{}/{}", partition, bucket, key);
  }
};

// An S3 response with the request id headers.
Response s3Answer(const S3Service::Call& call, int status, std::string body = {});
// "<?xml …?>" + the element.
std::string xmlDocument(std::string_view body);
// "true"/"false".
inline std::string_view boolText(bool b) {
  return b ? "true" : "false";
}

}  // namespace awsemu
