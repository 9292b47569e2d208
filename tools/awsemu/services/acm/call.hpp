#pragma once
// One ACM request as the operation handlers see it, and the table that maps operation names to
// handlers (internal to the ACM service).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/services/acm/acm_service.hpp"

namespace awsemu::acm {

struct Acm::Call {
  const Request& request;
  nlohmann::json body;
  std::string account;
  std::string partition;
  std::string arn;  // the body's CertificateArn
  Clock::TimePoint now;
  // The certificates and settings; the service's lock is held while a handler runs.
  CertificateStore& store;
  // The distributions that use the certificate, for operations that ask (Operation::asksUsage).
  std::vector<std::string> inUse;
  // The certificate an operation on a certificate names, found before its handler runs.
  Certificate* certificate = nullptr;

  Response failure(int status, std::string_view code, std::string_view message) const;
  Response answer(const nlohmann::json& body) const;
};

// What must exist before an operation's handler runs; a missing certificate is answered 400
// ResourceNotFoundException, as ACM does.
enum class Subject { kNone, kCertificate };

struct Operation {
  std::string_view name;
  Subject subject;
  // Whether the handler needs Call::inUse, which CloudFront answers before the service's lock is taken.
  bool asksUsage;
  Response (*handler)(Acm::Call& call);
};

// The operation of that name, or nullptr when this ACM has none.
const Operation* findOperation(std::string_view name);

}  // namespace awsemu::acm
