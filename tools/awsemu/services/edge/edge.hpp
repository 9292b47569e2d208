#pragma once
// The CDN edge: serves each enabled distribution under the host names of its aliases (and its own
// domain name) as CloudFront would: the viewer-request function of the default cache behaviour runs
// first and may answer by itself (a redirect, a 404); then the default root object for "/", the
// origin path, and an S3 read as the CloudFront service principal with the distribution as
// aws:SourceArn, so the bucket policy decides what is served. S3 answers 403 to a reader without
// s3:ListBucket for a key that does not exist, and the edge does the same; custom error responses
// then replace the answer (403 → the error page with 404). The managed security-headers policy adds
// its response headers. HEAD answers carry the body; the server sends only its length.

#include <memory>
#include <optional>
#include <string>

#include "awsemu/core/http.hpp"
#include "awsemu/core/runtime.hpp"
#include "awsemu/services/cloudfront/cloudfront_service.hpp"
#include "awsemu/services/js/runtime.hpp"

namespace awsemu::edge {

// The AWS managed response headers policy "SecurityHeadersPolicy".
inline constexpr std::string_view kSecurityHeadersPolicyId = "67f7725c-6f97-4210-82d7-5512b31e9d03";

class Edge {
 public:
  // Functions run in the runner executable that the runtime names (Runtime::functionRunner).
  Edge(Runtime& runtime, std::shared_ptr<const cloudfront::CloudFront> cloudFront, js::Limits limits = {});

  Response serve(const Request& request) const;

 private:
  Runtime& runtime_;
  std::shared_ptr<const cloudfront::CloudFront> cloudFront_;
  js::Limits limits_;
};

}  // namespace awsemu::edge
