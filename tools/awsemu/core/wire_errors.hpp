#pragma once
// AWS-style error answers in each protocol's own form:
//  - S3 (REST-XML): <Error><Code/><Message/><Resource/><RequestId/></Error>; HEAD answers carry no body.
//  - REST-XML (CloudFront) and Query (IAM, STS, CloudWatch):
//    <ErrorResponse xmlns=…><Error><Type/><Code/><Message/></Error><RequestId/></ErrorResponse>.
//  - JSON 1.1 (ACM) and JSON 1.0: {"__type": code, "message": …} plus the x-amzn-ErrorType header;
//    a query-compatible service (CloudWatch) repeats its Query error code and fault in
//    x-amzn-query-error ("InvalidParameterValue;Sender"), which its clients read.

#include <string>
#include <string_view>

#include "awsemu/core/http.hpp"

namespace awsemu {

enum class Protocol { kS3, kRestXml, kQuery, kJson };

// One AWS error: HTTP status, error code, message. Services return it as a value and the framework
// or the service turns it into the wire form with `errorResponse`.
struct ApiFailure {
  int status = 400;
  std::string code;
  std::string message;
  std::string resource;  // S3's <Resource>, optional
  bool senderFault() const { return status < 500; }
};

struct ErrorStyle {
  Protocol protocol = Protocol::kS3;
  std::string_view xmlNamespace;         // REST-XML and Query: the ErrorResponse namespace
  std::string_view jsonVersion = "1.1";  // JSON: the version of application/x-amz-json-<version>
  // JSON: the service keeps the error codes of its Query protocol and names them in
  // x-amzn-query-error.
  bool queryCompatible = false;

  // The protocol whose error codes and statuses the answers use.
  Protocol codes() const { return queryCompatible ? Protocol::kQuery : protocol; }
};

Response errorResponse(const ErrorStyle& style, const ApiFailure& failure, std::string_view requestId,
                       bool head = false);

// The throttling answer each protocol uses: S3 503 SlowDown, Query and REST-XML 400 Throttling,
// JSON 400 ThrottlingException.
ApiFailure throttlingFailure(Protocol protocol);
// The access-denied answer each protocol uses: S3 and REST-XML 403 AccessDenied, Query 403
// AccessDenied, JSON 400 AccessDeniedException.
ApiFailure accessDeniedFailure(Protocol protocol, std::string message);

// Refusals of the signature layer, per protocol.
enum class AuthProblem {
  kMissing,       // no Authorization header or presigned query
  kMalformed,     // unparseable Authorization
  kUnknownKey,    // the access key id is not known
  kBadSignature,  // the signature does not match
  kStaleDate,     // x-amz-date more than 15 minutes from the server's time
  kInvalidToken,  // missing or wrong session token
  kExpiredToken,  // temporary credentials past their expiry
  kInactiveKey,   // a key deactivated or not yet propagated
};
ApiFailure authFailure(Protocol protocol, AuthProblem problem, std::string_view detail = {});

}  // namespace awsemu
