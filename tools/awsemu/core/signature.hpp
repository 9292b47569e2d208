#pragma once
// Verification of AWS Signature Version 4 on incoming requests (Authorization header or presigned
// query), with the same canonicalisation code that the product's signer uses.

#include <string>

#include "awsemu/core/accounts.hpp"
#include "awsemu/core/clock.hpp"
#include "awsemu/core/http.hpp"
#include "awsemu/core/wire_errors.hpp"
#include "core/error.hpp"
#include "core/expected.hpp"

namespace awsemu {

struct VerifiedSignature {
  Credential credential;
  std::string service;  // signing name of the credential scope
  std::string region;
};

struct SignatureRefusal {
  AuthProblem problem = AuthProblem::kMissing;
  std::string detail;
  std::string service;  // the scope's service when it could be read, so the refusal takes its form
  bool presignedExpired = false;
};

// Requests dated more than this from the server's wall clock are refused.
inline constexpr std::chrono::minutes kMaxSkew{15};

// True when the request carries a SigV4 signature in either form.
bool isSigned(const Request& request);

// `wallNow` judges the request date; `emulatorNow` judges key propagation and token expiry.
vorlis::expected<VerifiedSignature, SignatureRefusal> verifySignature(const Request& request,
                                                                      const Accounts& accounts,
                                                                      Clock::TimePoint wallNow,
                                                                      Clock::TimePoint emulatorNow);

// Decodes an aws-chunked body ("<hex size>[;chunk-signature=…]\r\n<data>\r\n… 0\r\n<trailers>\r\n")
// into its payload; trailing headers (x-amz-checksum-*) are returned as name/value pairs.
struct ChunkedBody {
  std::string payload;
  std::vector<std::pair<std::string, std::string>> trailers;
};
vorlis::Result<ChunkedBody> decodeAwsChunked(std::string_view body);

}  // namespace awsemu
