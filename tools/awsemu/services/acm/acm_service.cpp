#include "awsemu/services/acm/acm_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "awsemu/core/policy.hpp"
#include "core/crypto.hpp"

namespace awsemu::acm {
namespace {

using nlohmann::json;

constexpr std::string_view kTargetPrefix = "CertificateManager.";
const std::vector<std::string_view> kOperations = {
    "RequestCertificate",   "DescribeCertificate",       "ListCertificates",  "ListTagsForCertificate",
    "AddTagsToCertificate", "RemoveTagsFromCertificate", "DeleteCertificate",
};
const std::vector<std::string_view> kStatuses = {"PENDING_VALIDATION",   "ISSUED",  "INACTIVE", "EXPIRED",
                                                 "VALIDATION_TIMED_OUT", "REVOKED", "FAILED"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Response failure(const Request& request, int status, std::string_view code, std::string_view message) {
  return errorResponse({Protocol::kJson, {}}, ApiFailure{status, std::string(code), std::string(message), {}},
                       request.requestId);
}

Response answer(const Request& request, const json& body) {
  Response r = Response::json(200, body.dump(), "application/x-amz-json-1.1");
  r.headers["x-amzn-RequestId"] = request.requestId;
  return r;
}

double epochSeconds(Clock::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string uuid() {
  std::string hex = vorlis::crypto::randomHex(16).value_or(std::string(32, '0'));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

// The name a validation record proves: a wildcard proves its base domain.
std::string validatedName(std::string_view name) {
  std::string out = lower(name);
  if (out.rfind("*.", 0) == 0) out.erase(0, 2);
  return out;
}

bool validDomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view rest = name.rfind("*.", 0) == 0 ? name.substr(2) : name;
  if (rest.find('.') == std::string_view::npos) return false;
  return std::all_of(rest.begin(), rest.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

json tagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
  json out = json::array();
  for (const auto& [k, v] : tags)
    out.push_back({{"Key", k}, {"Value", v}});
  return out;
}

void addTags(std::vector<std::pair<std::string, std::string>>& tags, const json& list) {
  if (!list.is_array()) return;
  for (const auto& t : list) {
    std::string key = t.value("Key", "");
    std::string value = t.value("Value", "");
    auto it = std::find_if(tags.begin(), tags.end(), [&](auto& p) { return p.first == key; });
    if (it != tags.end()) {
      it->second = value;
    } else {
      tags.emplace_back(key, value);
    }
  }
}

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

}  // namespace

bool nameCovers(std::string_view certificateName, std::string_view host) {
  std::string c = lower(certificateName);
  std::string h = lower(host);
  while (!h.empty() && h.back() == '.')
    h.pop_back();
  if (c == h) return true;
  if (c.rfind("*.", 0) == 0) {
    auto dot = h.find('.');
    return dot != std::string::npos && h.substr(dot + 1) == c.substr(2);
  }
  return false;
}

Acm::Acm(Runtime& runtime, UsageLookup usage) : runtime_(runtime), usage_(std::move(usage)) {}

std::string Acm::operationName(const Request& request) const {
  std::string_view target = request.header("X-Amz-Target");
  if (target.substr(0, kTargetPrefix.size()) != kTargetPrefix) return "";
  std::string op(target.substr(kTargetPrefix.size()));
  return std::find(kOperations.begin(), kOperations.end(), op) != kOperations.end() ? op : "";
}

std::string Acm::faultKey(const Request& request) const {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body.value("CertificateArn", body.value("DomainName", "")) : "";
}

Certificate* Acm::find(std::string_view arn, std::string_view account) {
  for (auto& c : certificates_) {
    if (c.arn == arn && c.accountId == account) return &c;
  }
  return nullptr;
}

bool Acm::coversIssued(std::string_view arn, std::string_view accountId,
                       const std::vector<std::string>& names) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : certificates_) {
    if (c.arn != arn || c.accountId != accountId) continue;
    if (c.status != "ISSUED") return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string& host) {
      return std::any_of(c.subjectAlternativeNames.begin(), c.subjectAlternativeNames.end(),
                         [&](const std::string& n) { return nameCovers(n, host); });
    });
  }
  return false;
}

Response Acm::handle(const Request& request) {
  const std::string& op = request.operation;
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return failure(request, 400, "SerializationException", "The request body is not a JSON object.");
  std::string account = request.caller.accountId;
  std::string partition = runtime_.partition();
  std::string arn = body.value("CertificateArn", "");
  std::string action = "acm:" + op;
  std::string resource = arn.empty() ? "*" : arn;
  if (!authorize(runtime_.policy(), accessRequest(request, action, resource, partition), std::nullopt,
                 account)) {
    return errorResponse(
        errorStyle(),
        accessDeniedFailure(Protocol::kJson,
                            fmt::format("User: {} is not authorized to perform: {} on resource: {}",
                                        request.caller.arn(partition), action, resource)),
        request.requestId);
  }
  // InUseBy comes from CloudFront, which must not be asked while this service's lock is held.
  std::vector<std::string> inUse;
  if (!arn.empty() && (op == "DescribeCertificate" || op == "DeleteCertificate"))
    inUse = usage_ ? usage_(arn) : inUse;
  Clock::TimePoint now = runtime_.clock().now();
  std::lock_guard lock(mutex_);
  if (op == "RequestCertificate") {
    std::string domain = body.value("DomainName", "");
    if (!validDomain(domain))
      return failure(request, 400, "ValidationException", "DomainName is not a valid domain name.");
    std::string method = body.value("ValidationMethod", "EMAIL");
    if (method != "DNS" && method != "EMAIL")
      return failure(request, 400, "ValidationException", "ValidationMethod must be DNS or EMAIL.");
    std::string token = body.value("IdempotencyToken", "");
    if (!token.empty()) {
      for (const auto& c : certificates_) {
        if (c.accountId == account && c.idempotencyToken == token && now - c.created < std::chrono::hours(1))
          return answer(request, {{"CertificateArn", c.arn}});
      }
    }
    Certificate c;
    c.arn = fmt::format("arn:{}:acm:{}:{}:certificate/{}", partition,
                        request.region.empty() ? "us-east-1" : request.region, account, uuid());
    c.accountId = account;
    c.domainName = domain;
    c.subjectAlternativeNames.push_back(domain);
    if (body.contains("SubjectAlternativeNames")) {
      if (!body["SubjectAlternativeNames"].is_array() || body["SubjectAlternativeNames"].empty())
        return failure(request, 400, "ValidationException",
                       "SubjectAlternativeNames must be a non-empty list.");
      for (const auto& name : body["SubjectAlternativeNames"]) {
        std::string n = name.is_string() ? name.get<std::string>() : "";
        if (!validDomain(n))
          return failure(request, 400, "ValidationException", "A subject alternative name is not valid.");
        if (std::find_if(c.subjectAlternativeNames.begin(), c.subjectAlternativeNames.end(),
                         [&](auto& x) { return lower(x) == lower(n); }) == c.subjectAlternativeNames.end())
          c.subjectAlternativeNames.push_back(n);
      }
    }
    c.idempotencyToken = token;
    c.created = now;
    c.recordsVisibleAt = now + std::chrono::duration_cast<Clock::Duration>(
                                   std::chrono::duration<double>(std::max(0.0, recordDelaySeconds_)));
    for (const auto& name : c.subjectAlternativeNames) {
      std::string base = validatedName(name);
      std::string nameHex = vorlis::crypto::randomHex(16).value_or(std::string(32, '0'));
      std::string valueHex = vorlis::crypto::randomHex(16).value_or(std::string(32, '0'));
      c.records.push_back({name, fmt::format("_{}.{}.", nameHex, base),
                           fmt::format("_{}.{}.acm-validations.aws.", valueHex, lower(newAwsId("", 10)))});
    }
    addTags(c.tags, body.value("Tags", json::array()));
    if (issueOnRequest_) {
      c.status = "ISSUED";
      c.issued = now;
    }
    certificates_.push_back(c);
    return answer(request, {{"CertificateArn", c.arn}});
  }
  if (op == "ListCertificates") {
    std::vector<std::string> statuses;
    if (body.contains("CertificateStatuses") && body["CertificateStatuses"].is_array()) {
      for (const auto& s : body["CertificateStatuses"])
        statuses.push_back(s.get<std::string>());
    }
    std::vector<const Certificate*> mine;
    for (const auto& c : certificates_) {
      if (c.accountId != account) continue;
      if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), c.status) == statuses.end())
        continue;
      mine.push_back(&c);
    }
    std::size_t start =
        static_cast<std::size_t>(std::atoll(body.value("NextToken", std::string("0")).c_str()));
    start = std::min(start, mine.size());
    int max = body.value("MaxItems", 1000);
    if (max <= 0) max = 1000;
    std::size_t end = std::min(mine.size(), start + static_cast<std::size_t>(max));
    json list = json::array();
    for (std::size_t i = start; i < end; ++i) {
      const Certificate& c = *mine[i];
      json s = {{"CertificateArn", c.arn},
                {"DomainName", c.domainName},
                {"SubjectAlternativeNameSummaries", c.subjectAlternativeNames},
                {"HasAdditionalSubjectAlternativeNames", false},
                {"Status", c.status},
                {"Type", "AMAZON_ISSUED"},
                {"KeyAlgorithm", "RSA-2048"},
                {"CreatedAt", epochSeconds(c.created)}};
      if (c.issued) s["IssuedAt"] = epochSeconds(*c.issued);
      list.push_back(std::move(s));
    }
    json out = {{"CertificateSummaryList", list}};
    if (end < mine.size()) out["NextToken"] = std::to_string(end);
    return answer(request, out);
  }
  Certificate* c = find(arn, account);
  if (c == nullptr)
    return failure(request, 400, "ResourceNotFoundException",
                   fmt::format("Could not find certificate {}.", arn));
  if (op == "DescribeCertificate") {
    bool visible = c->status == "ISSUED" || now >= c->recordsVisibleAt;
    json options = json::array();
    for (const auto& r : c->records) {
      json o = {{"DomainName", r.domainName},
                {"ValidationDomain", r.domainName},
                {"ValidationStatus", c->status == "ISSUED" ? "SUCCESS" : "PENDING_VALIDATION"},
                {"ValidationMethod", "DNS"}};
      if (visible)
        o["ResourceRecord"] = {{"Name", r.recordName}, {"Type", "CNAME"}, {"Value", r.recordValue}};
      options.push_back(std::move(o));
    }
    json detail = {{"CertificateArn", c->arn},
                   {"DomainName", c->domainName},
                   {"SubjectAlternativeNames", c->subjectAlternativeNames},
                   {"DomainValidationOptions", options},
                   {"Subject", "CN=" + c->domainName},
                   {"Issuer", "Amazon"},
                   {"CreatedAt", epochSeconds(c->created)},
                   {"Status", c->status},
                   {"KeyAlgorithm", "RSA-2048"},
                   {"SignatureAlgorithm", "SHA256WITHRSA"},
                   {"InUseBy", inUse},
                   {"Type", "AMAZON_ISSUED"},
                   {"RenewalEligibility", inUse.empty() ? "INELIGIBLE" : "ELIGIBLE"}};
    if (c->issued) {
      detail["IssuedAt"] = epochSeconds(*c->issued);
      detail["NotBefore"] = epochSeconds(*c->issued);
      detail["NotAfter"] = epochSeconds(*c->issued + std::chrono::hours(24 * 395));
    }
    return answer(request, {{"Certificate", detail}});
  }
  if (op == "ListTagsForCertificate") return answer(request, {{"Tags", tagsJson(c->tags)}});
  if (op == "AddTagsToCertificate") {
    addTags(c->tags, body.value("Tags", json::array()));
    return answer(request, json::object());
  }
  if (op == "RemoveTagsFromCertificate") {
    for (const auto& t : body.value("Tags", json::array())) {
      std::string key = t.value("Key", "");
      c->tags.erase(std::remove_if(c->tags.begin(), c->tags.end(), [&](auto& p) { return p.first == key; }),
                    c->tags.end());
    }
    return answer(request, json::object());
  }
  if (op == "DeleteCertificate") {
    if (!inUse.empty())
      return failure(request, 400, "ResourceInUseException", fmt::format("Certificate {} is in use.", arn));
    certificates_.erase(std::remove_if(certificates_.begin(), certificates_.end(),
                                       [&](const Certificate& x) { return x.arn == arn; }),
                        certificates_.end());
    return answer(request, json::object());
  }
  return failure(request, 400, "UnknownOperationException", "The operation is not known.");
}

std::optional<Response> Acm::control(std::string_view action, const Request& request) {
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  Clock::TimePoint now = runtime_.clock().now();
  if (action == "settings" && request.method == "POST") {
    if (body.contains("record_delay_seconds"))
      recordDelaySeconds_ = body["record_delay_seconds"].get<double>();
    if (body.contains("issue_on_request")) issueOnRequest_ = body["issue_on_request"].get<bool>();
    return controlAnswer(
        200, {{"record_delay_seconds", recordDelaySeconds_}, {"issue_on_request", issueOnRequest_}});
  }
  if ((action == "issue" || action == "fail") && request.method == "POST") {
    std::string arn = body.value("certificate_arn", "");
    std::string domain = lower(body.value("domain", ""));
    std::string status = action == "issue" ? "ISSUED" : body.value("status", "FAILED");
    if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end())
      return controlAnswer(400, {{"error", "unknown certificate status"}});
    json changed = json::array();
    for (auto& c : certificates_) {
      if ((!arn.empty() && c.arn == arn) || (!domain.empty() && lower(c.domainName) == domain)) {
        c.status = status;
        if (status == "ISSUED") c.issued = now;
        changed.push_back(c.arn);
      }
    }
    if (changed.empty()) return controlAnswer(404, {{"error", "no such certificate"}});
    return controlAnswer(200, {{"certificates", changed}});
  }
  return std::nullopt;
}

json Acm::saveState() const {
  std::lock_guard lock(mutex_);
  auto ticks = [](Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  json list = json::array();
  for (const auto& c : certificates_) {
    json records = json::array();
    for (const auto& r : c.records)
      records.push_back({r.domainName, r.recordName, r.recordValue});
    list.push_back({{"arn", c.arn},
                    {"account", c.accountId},
                    {"domain", c.domainName},
                    {"sans", c.subjectAlternativeNames},
                    {"status", c.status},
                    {"token", c.idempotencyToken},
                    {"created", ticks(c.created)},
                    {"issued", c.issued ? json(ticks(*c.issued)) : json(nullptr)},
                    {"records_at", ticks(c.recordsVisibleAt)},
                    {"records", records},
                    {"tags", c.tags}});
  }
  return {{"certificates", list},
          {"record_delay_seconds", recordDelaySeconds_},
          {"issue_on_request", issueOnRequest_}};
}

void Acm::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  auto time = [](std::int64_t n) {
    return Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(std::chrono::nanoseconds(n)));
  };
  certificates_.clear();
  for (const auto& j : state.value("certificates", json::array())) {
    Certificate c;
    c.arn = j.value("arn", "");
    c.accountId = j.value("account", "");
    c.domainName = j.value("domain", "");
    c.subjectAlternativeNames = j.value("sans", std::vector<std::string>{});
    c.status = j.value("status", "PENDING_VALIDATION");
    c.idempotencyToken = j.value("token", "");
    c.created = time(j.value("created", std::int64_t{0}));
    if (j.contains("issued") && j["issued"].is_number_integer())
      c.issued = time(j["issued"].get<std::int64_t>());
    c.recordsVisibleAt = time(j.value("records_at", std::int64_t{0}));
    for (const auto& r : j.value("records", json::array())) {
      if (r.is_array() && r.size() == 3) c.records.push_back({r[0], r[1], r[2]});
    }
    c.tags = j.value("tags", std::vector<std::pair<std::string, std::string>>{});
    certificates_.push_back(std::move(c));
  }
  recordDelaySeconds_ = state.value("record_delay_seconds", 0.0);
  issueOnRequest_ = state.value("issue_on_request", false);
}

}  // namespace awsemu::acm
