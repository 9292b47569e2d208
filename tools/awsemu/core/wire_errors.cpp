/*
 * Turns failures into the error answers of each AWS protocol. `throttlingFailure`,
 * `accessDeniedFailure` and `authFailure` choose status, code and message for a protocol, and
 * `errorResponse` writes such an `ApiFailure` as XML or JSON with the matching headers. The same
 * problem has different codes in different protocols, and clients act on the code, so a change in
 * one branch must not be carried over to the others unchecked. No state is kept between calls.
 */
#include "awsemu/core/wire_errors.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace awsemu {

// `head` drops the body and its Content-Type in the XML protocols; the JSON branch doesn't consult
// it. The request id goes into the headers in each case, so a HEAD answer still carries it.
Response errorResponse(const ErrorStyle& style, const ApiFailure& failure, std::string_view requestId,
                       bool head) {
  Response r;
  r.status = failure.status;
  switch (style.protocol) {
    case Protocol::kS3: {
      r.headers["x-amz-request-id"] = std::string(requestId);
      r.headers["x-amz-id-2"] = std::string(requestId);
      if (head) break;  // HEAD answers carry the status only
      r.headers["Content-Type"] = "application/xml";
      // Code and message are escaped because they can hold text from the request: "a<b" must
      // become "a&lt;b" or the document would not parse.
      r.body = fmt::format(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message>",
          xmlEscape(failure.code), xmlEscape(failure.message));
      if (!failure.resource.empty())
        r.body += fmt::format("<Resource>{}</Resource>", xmlEscape(failure.resource));
      r.body += fmt::format("<RequestId>{}</RequestId><HostId>{}</HostId></Error>", requestId, requestId);
      break;
    }
    case Protocol::kRestXml:
    case Protocol::kQuery: {
      r.headers["x-amzn-RequestId"] = std::string(requestId);
      if (head) break;
      r.headers["Content-Type"] = "text/xml";
      // The leading space belongs to the attribute, so an empty namespace leaves a plain
      // <ErrorResponse> tag.
      std::string ns =
          style.xmlNamespace.empty() ? std::string() : fmt::format(" xmlns=\"{}\"", style.xmlNamespace);
      r.body = fmt::format(
          "<?xml "
          "version=\"1.0\"?>\n<ErrorResponse{}><Error><Type>{}</Type><Code>{}</Code><Message>{}</Message>"
          "</Error><RequestId>{}</RequestId></ErrorResponse>",
          ns, failure.senderFault() ? "Sender" : "Receiver", xmlEscape(failure.code),
          xmlEscape(failure.message), requestId);
      break;
    }
    case Protocol::kJson: {
      r.headers["x-amzn-RequestId"] = std::string(requestId);
      r.headers["x-amzn-ErrorType"] = failure.code;
      r.headers["Content-Type"] = fmt::format("application/x-amz-json-{}", style.jsonVersion);
      // Clients that once spoke the query protocol read the code from this header, in the form
      // "code;Sender" or "code;Receiver".
      if (style.queryCompatible)
        r.headers["x-amzn-query-error"] =
            fmt::format("{};{}", failure.code, failure.senderFault() ? "Sender" : "Receiver");
      // The JSON library quotes and escapes the values, so they are passed in raw.
      r.body = nlohmann::json{{"__type", failure.code}, {"message", failure.message}}.dump();
      break;
    }
  }
  return r;
}

// S3 throttles with a 503 and its own code; the other protocols use a 400, so there a client must
// read the code to know it may retry.
ApiFailure throttlingFailure(Protocol protocol) {
  switch (protocol) {
    case Protocol::kS3:
      return {503, "SlowDown", "Please reduce your request rate.", {}};
    case Protocol::kJson:
      return {400, "ThrottlingException", "Rate exceeded", {}};
    case Protocol::kRestXml:
    case Protocol::kQuery:
      return {400, "Throttling", "Rate exceeded", {}};
  }
  // Reached only by a value outside the enumeration; it gives the function a result on every path.
  return {400, "Throttling", "Rate exceeded", {}};
}

// JSON services answer 400 and add "Exception" to the code; S3 and the XML protocols answer 403.
ApiFailure accessDeniedFailure(Protocol protocol, std::string message) {
  if (protocol == Protocol::kJson) return {400, "AccessDeniedException", std::move(message), {}};
  return {403, "AccessDenied", std::move(message), {}};
}

// `detail` is shown only for `kMalformed` and, outside S3, for `kStaleDate`; the other messages
// are fixed. `presignedExpired` isn't passed in, so an expired URL and a skewed date get the same
// code here.
ApiFailure authFailure(Protocol protocol, AuthProblem problem, std::string_view detail) {
  const bool s3 = protocol == Protocol::kS3;
  const bool json = protocol == Protocol::kJson;
  // Used only by the non-JSON bad-signature answer and the fallback at the end; other branches
  // spell out their status.
  const int status = json ? 400 : 403;
  switch (problem) {
    case AuthProblem::kMissing:
      if (s3) return {403, "AccessDenied", "Access Denied", {}};
      if (json) return {400, "MissingAuthenticationTokenException", "Missing Authentication Token", {}};
      return {403, "MissingAuthenticationToken", "Request is missing Authentication Token", {}};
    // The one problem answered with 400 in every protocol.
    case AuthProblem::kMalformed:
      if (s3)
        return {400,
                "AuthorizationHeaderMalformed",
                fmt::format("The authorization header is malformed; {}", detail),
                {}};
      if (json)
        return {400,
                "IncompleteSignatureException",
                fmt::format("Authorization header is malformed: {}", detail),
                {}};
      return {400, "IncompleteSignature", fmt::format("Authorization header is malformed: {}", detail), {}};
    case AuthProblem::kUnknownKey:
      if (s3)
        return {403,
                "InvalidAccessKeyId",
                "The AWS Access Key Id you provided does not exist in our records.",
                {}};
      if (json)
        return {
            400, "UnrecognizedClientException", "The security token included in the request is invalid.", {}};
      return {403, "InvalidClientTokenId", "The security token included in the request is invalid.", {}};
    case AuthProblem::kBadSignature:
      if (json) {
        return {
            400,
            "InvalidSignatureException",
            "The request signature we calculated does not match the signature you provided. Check your AWS "
            "Secret Access Key and signing method. Consult the service documentation for details.",
            {}};
      }
      // JSON has already returned, so `status` is 403 here, for S3 and the XML protocols alike.
      return {
          status,
          "SignatureDoesNotMatch",
          "The request signature we calculated does not match the signature you provided. Check your key and "
          "signing method.",
          {}};
    case AuthProblem::kStaleDate:
      if (s3) {
        return {403,
                "RequestTimeTooSkewed",
                "The difference between the request time and the current time is too large.",
                {}};
      }
      // The code is the same as for a bad signature, so only the "Signature expired" message tells
      // the two apart. The query and REST XML answer below shares its code in the same way.
      if (json) return {400, "InvalidSignatureException", fmt::format("Signature expired: {}", detail), {}};
      return {403, "SignatureDoesNotMatch", fmt::format("Signature expired: {}", detail), {}};
    case AuthProblem::kInvalidToken:
      if (s3) return {400, "InvalidToken", "The provided token is malformed or otherwise invalid.", {}};
      if (json)
        return {
            400, "UnrecognizedClientException", "The security token included in the request is invalid.", {}};
      return {403, "InvalidClientTokenId", "The security token included in the request is invalid.", {}};
    // The code differs from that of an invalid token, so a client can tell that fresh credentials
    // would help.
    case AuthProblem::kExpiredToken:
      if (s3) return {400, "ExpiredToken", "The provided token has expired.", {}};
      if (json)
        return {400, "ExpiredTokenException", "The security token included in the request is expired", {}};
      return {403, "ExpiredToken", "The security token included in the request is expired", {}};
    // Gives the same answers as `kUnknownKey` in each protocol, so a key that is disabled or not
    // yet valid looks to the client as if it did not exist.
    case AuthProblem::kInactiveKey:
      if (s3)
        return {403,
                "InvalidAccessKeyId",
                "The AWS Access Key Id you provided does not exist in our records.",
                {}};
      if (json)
        return {
            400, "UnrecognizedClientException", "The security token included in the request is invalid.", {}};
      return {403, "InvalidClientTokenId", "The security token included in the request is invalid.", {}};
  }
  return {status, "AccessDenied", "Access Denied", {}};
}

}  // namespace awsemu
