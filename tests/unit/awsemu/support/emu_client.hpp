#pragma once
// Drives an in-process emulator over real HTTP(S) on loopback: requests signed with the product's
// SigV4 signer and sent with an ordinary HTTP client, plus the control API.

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "aws/credentials/credentials.hpp"
#include "awsemu/core/emulator.hpp"

namespace awsemu::testing {

struct Reply {
  int status = 0;  // 0 when the connection failed or closed without an answer
  Headers headers;
  std::string body;
  std::string header(std::string_view name) const;
  // The text of the first element `name` in an XML body ("" when absent).
  std::string xml(std::string_view name) const;
  // Every text of elements `name`, in document order.
  std::vector<std::string> xmlAll(std::string_view name) const;
};

struct Call {
  std::string method = "GET";
  std::string service = "s3";
  std::string path = "/";  // percent-encoded as it goes on the wire
  std::string query;       // wire query without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = true;
  bool sign = true;
  std::optional<std::chrono::system_clock::time_point> signedAt;  // default: now
  std::string region = "us-east-1";
  // The signed payload hash; default: the SHA-256 of `body`.
  std::optional<std::string> payloadHash;
};

vorlis::aws::Credentials adminCredentials();
vorlis::aws::Credentials rootCredentials();
vorlis::aws::Credentials otherAccountCredentials();

class EmuClient {
 public:
  explicit EmuClient(Emulator& emulator, vorlis::aws::Credentials credentials = adminCredentials());

  void setCredentials(vorlis::aws::Credentials credentials) { credentials_ = std::move(credentials); }
  Reply send(const Call& call) const;

  // S3 shorthands: path-style "/<bucket>/<key>" with the key percent-encoded by the caller.
  Reply s3(std::string method, std::string path, std::string query = {},
           std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) const;
  // A Query-protocol POST ("Action=GetCallerIdentity&Version=…") to `service`.
  Reply queryApi(std::string service, std::string form) const;
  // The control API: JSON in, JSON out.
  nlohmann::json control(std::string method, std::string path, const nlohmann::json& body = nullptr) const;
  int controlStatus(std::string method, std::string path, const nlohmann::json& body = nullptr) const;

 private:
  Emulator& emulator_;
  vorlis::aws::Credentials credentials_;
};

// SigV4's key URI-encoding with "/" kept, for building S3 paths.
std::string encodeKey(std::string_view key);

}  // namespace awsemu::testing
