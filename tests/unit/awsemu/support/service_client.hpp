#pragma once
// Talks to an in-process emulator over real HTTPS on loopback: requests signed with the product's
// SigV4 signer, the control API, and the CDN edge reached under a site's host name (SNI and Host).

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "aws/credentials/credentials.hpp"
#include "awsemu/core/emulator.hpp"

namespace awsemu::servicetest {

struct Reply {
  int status = 0;  // 0: no answer
  Headers headers;
  std::string body;

  std::string header(std::string_view name) const;
  // The text of the first element `name` anywhere in an XML body, or "".
  std::string xml(std::string_view name) const;
  std::vector<std::string> xmlAll(std::string_view name) const;
  nlohmann::json json() const;
};

struct Call {
  std::string method = "GET";
  std::string service;
  std::string path = "/";
  std::string query;  // wire form without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = true;
};

vorlis::aws::Credentials adminKey();
vorlis::aws::Credentials otherAccountKey();

class Client {
 public:
  Client(Emulator& emulator, vorlis::aws::Credentials credentials)
      : emulator_(emulator), credentials_(std::move(credentials)) {}
  void use(vorlis::aws::Credentials credentials) { credentials_ = std::move(credentials); }

  Reply send(const Call& call) const;
  // REST-XML CloudFront: `path` below /2020-05-31/.
  Reply cloudfront(std::string method, std::string path, std::string query = {}, std::string body = {},
                   std::vector<std::pair<std::string, std::string>> headers = {}) const;
  // Path-style S3.
  Reply s3(std::string method, std::string path, std::string query = {}, std::string body = {}) const;
  // AWS JSON protocols: `target` is the X-Amz-Target value, `version` "1.0" or "1.1".
  Reply jsonApi(std::string service, std::string target, const nlohmann::json& input,
                std::string_view version) const;
  // JSON 1.1 ACM: the operation name and its JSON input.
  Reply acm(std::string_view operation, const nlohmann::json& input) const;
  // Query protocol: "Action=…&…" to `service` ("iam", "monitoring").
  Reply query(std::string service, std::string form) const;
  // Unsigned POST of a form to the Namecheap API.
  Reply namecheap(std::string form) const;
  // The control API.
  nlohmann::json control(std::string method, std::string path, const nlohmann::json& body = nullptr,
                         int* status = nullptr) const;
  // GET/HEAD on the edge as a browser for https://<host><target> would send it.
  Reply edge(std::string host, std::string target, std::string method = "GET") const;

 private:
  Emulator& emulator_;
  vorlis::aws::Credentials credentials_;
};

// A fresh emulator per test, the administrator's client, and helpers every service test needs.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::unique_ptr<Emulator> emu;
  std::unique_ptr<Client> client;
};

// An XML document (or its first element `root`) re-serialised without formatting, for comparing
// documents regardless of empty-element spelling and the declaration.
std::string canonicalXml(std::string_view text, std::string_view root = {});

// Form and URL encoding of one component.
std::string encode(std::string_view text);

}  // namespace awsemu::servicetest
