#pragma once
// Error responses of the three protocols, parsed into an ApiError:
//   REST-XML: S3 `<Error><Code>`, CloudFront `<ErrorResponse><Error><Code>`;
//   Query:    `<ErrorResponse><Error><Code>` (IAM, STS, CloudWatch);
//   JSON 1.1: `__type` (or the x-amzn-ErrorType header), with any namespace prefix before '#' and
//             any suffix after ':' removed.
// A body that carries no code (HEAD responses, empty or unparsable bodies) gives the code derived
// from the status (404 -> "NotFound"). The request id comes from the x-amz-request-id or
// x-amzn-RequestId header, or the body.

#include <string_view>

#include "aws/endpoints.hpp"
#include "aws/errors.hpp"
#include "aws/http.hpp"

namespace vorlis::aws::protocol {

ApiError parseErrorResponse(Protocol protocol, const ServiceInfo& service, std::string_view operation,
                            const http::Response& response);

ApiError parseXmlError(std::string_view body);
ApiError parseJsonError(std::string_view body, const http::Headers& headers);

}  // namespace vorlis::aws::protocol
