#pragma once
// What the container and instance-metadata endpoints share: their JSON credential document
// ({"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}) and a bounded GET of it.

#include <string_view>

#include "aws/credentials/credentials.hpp"
#include "aws/http.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

// The largest credential document accepted from an endpoint.
inline constexpr std::uint64_t kMaxCredentialDocument = 64 * 1024;

// Parses the document; `source` names the endpoint in error texts. Never quotes the document.
Result<Credentials> parseCredentialDocument(std::string_view body, std::string_view source);

// Receive options bounding a credential document.
inline http::ReceiveOptions credentialReceiveOptions() {
  http::ReceiveOptions options;
  options.maxBodyBytes = kMaxCredentialDocument;
  return options;
}

// Fails unless the response is a 2xx; the text names `what` and the status, never the body.
Status requireSuccess(const http::Response& response, std::string_view what);

}  // namespace vorlis::aws
