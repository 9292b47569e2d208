#pragma once
// The emulator's ACM (JSON 1.1, target prefix CertificateManager): DNS-validated certificates whose
// validation records appear after a configurable delay and which are issued on command.
//
// Control actions (POST /_awsemu/acm/<action>, JSON body):
//   settings  {"record_delay_seconds": 0, "issue_on_request": false}
//   issue     {"certificate_arn": "arn:…"} or {"domain": "example.org"}: PENDING_VALIDATION → ISSUED
//   fail      {"certificate_arn": "arn:…", "status": "FAILED"|"VALIDATION_TIMED_OUT"|"REVOKED"|…}

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"

namespace awsemu::acm {

struct ValidationRecord {
  std::string domainName;
  std::string recordName;   // "_<hex>.<domain>."
  std::string recordValue;  // "_<hex>.<id>.acm-validations.aws."
};

struct Certificate {
  std::string arn;
  std::string accountId;
  std::string domainName;
  std::vector<std::string> subjectAlternativeNames;  // the domain first
  std::string status = "PENDING_VALIDATION";
  std::string idempotencyToken;
  Clock::TimePoint created{};
  std::optional<Clock::TimePoint> issued;
  Clock::TimePoint recordsVisibleAt{};
  std::vector<ValidationRecord> records;
  std::vector<std::pair<std::string, std::string>> tags;
};

// The ARNs of the distributions that use a certificate (CloudFront answers it).
using UsageLookup = std::function<std::vector<std::string>(std::string_view certificateArn)>;

// The service's certificates and settings, guarded by the service's lock.
struct CertificateStore {
  std::vector<Certificate> certificates;
  double recordDelaySeconds = 0;
  bool issueOnRequest = false;

  Certificate* find(std::string_view arn, std::string_view accountId);
};

class Acm : public Service {
 public:
  Acm(Runtime& runtime, UsageLookup usage);

  std::string_view signingName() const override { return "acm"; }
  ErrorStyle errorStyle() const override { return {Protocol::kJson, {}}; }
  std::string operationName(const Request& request) const override;
  std::string faultKey(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

  // Whether `arn` names an issued certificate of `accountId` that covers every name in `names`.
  bool coversIssued(std::string_view arn, std::string_view accountId,
                    const std::vector<std::string>& names) const;

  // One request as the operation handlers see it (services/acm/call.hpp).
  struct Call;

 private:
  Runtime& runtime_;
  UsageLookup usage_;
  mutable std::mutex mutex_;
  CertificateStore store_;
};

// Whether a certificate name ("*.example.org" or "www.example.org") covers a host name.
bool nameCovers(std::string_view certificateName, std::string_view host);

}  // namespace awsemu::acm
