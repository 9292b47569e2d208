/*
 * Answers ACM requests in the JSON protocol, applies control actions that change certificates, and
 * saves and restores the store. handle runs a fixed sequence: parse the body, find the operation
 * in the table, authorize, ask for usage, lock, look up the certificate, then call the handler.
 * The certificates and settings in store_ are guarded by one mutex, and handlers work on them
 * through the Call while handle holds it. coversIssued takes the same mutex to tell other code
 * whether a certificate fits a set of host names, so it must not be called from a handler.
 */
#include "awsemu/services/acm/acm_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/acm/call.hpp"
#include "core/text.hpp"

namespace awsemu::acm {
namespace {

using nlohmann::json;

constexpr std::string_view kTargetPrefix = "CertificateManager.";
const std::vector<std::string_view> kStatuses = {"PENDING_VALIDATION",   "ISSUED",  "INACTIVE", "EXPIRED",
                                                 "VALIDATION_TIMED_OUT", "REVOKED", "FAILED"};

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

}  // namespace

// A wildcard stands for exactly one label. For "*.example.com", the host "a.example.com" leaves
// "example.com" after its first dot and matches, "a.b.example.com" leaves "b.example.com" and does
// not, and "example.com" leaves "com" and does not. Case is ignored, as are trailing dots on the
// host.
bool nameCovers(std::string_view certificateName, std::string_view host) {
  std::string c = vorlis::text::lowerAscii(certificateName);
  std::string h = vorlis::text::lowerAscii(host);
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

// Returns an empty name both for a foreign target and for an operation missing from the table. A
// header shorter than the prefix is no problem, because substr clamps the length.
std::string Acm::operationName(const Request& request) const {
  std::string_view target = request.header("X-Amz-Target");
  if (target.substr(0, kTargetPrefix.size()) != kTargetPrefix) return "";
  std::string op(target.substr(kTargetPrefix.size()));
  return findOperation(op) != nullptr ? op : "";
}

// Prefers the ARN and falls back to the domain, which is what a RequestCertificate body carries.
// Parsing runs without exceptions; malformed text gives a value that is not an object and so an
// empty key.
std::string Acm::faultKey(const Request& request) const {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body.value("CertificateArn", body.value("DomainName", "")) : "";
}

// An ARN held by another account counts as not found. The pointer leads into a vector, so it is
// valid only under the lock and until a certificate is added or removed.
Certificate* CertificateStore::find(std::string_view arn, std::string_view account) {
  for (auto& c : certificates) {
    if (c.arn == arn && c.accountId == account) return &c;
  }
  return nullptr;
}

bool Acm::coversIssued(std::string_view arn, std::string_view accountId,
                       const std::vector<std::string>& names) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : store_.certificates) {
    if (c.arn != arn || c.accountId != accountId) continue;
    if (c.status != "ISSUED") return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string& host) {
      return std::any_of(c.subjectAlternativeNames.begin(), c.subjectAlternativeNames.end(),
                         [&](const std::string& n) { return nameCovers(n, host); });
    });
  }
  return false;
}

Response Acm::Call::failure(int status, std::string_view code, std::string_view message) const {
  return errorResponse({Protocol::kJson, {}}, ApiFailure{status, std::string(code), std::string(message), {}},
                       request.requestId);
}

Response Acm::Call::answer(const json& out) const {
  Response r = Response::json(200, out.dump(), "application/x-amz-json-1.1");
  r.headers["x-amzn-RequestId"] = request.requestId;
  return r;
}

Response Acm::handle(const Request& request) {
  // An empty body counts as an empty object. The false argument makes bad JSON return a discarded
  // value instead of throwing.
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  // The call is built before the body is checked so that failure can already use it; the body is
  // moved in once it is known to be an object.
  Call call{request, json::object(), request.caller.accountId, runtime_.partition(), "", {}, store_,
            {},      nullptr};
  if (body.is_discarded() || !body.is_object())
    return call.failure(400, "SerializationException", "The request body is not a JSON object.");
  call.body = std::move(body);
  call.arn = call.body.value("CertificateArn", "");
  const Operation* operation = findOperation(request.operation);
  if (operation == nullptr)
    return call.failure(400, "UnknownOperationException", "The operation is not known.");
  std::string action = "acm:" + request.operation;
  // Calls without an ARN, such as ListCertificates, are authorized against "*". This happens
  // before the lookup, so a denied caller gets the same answer whether or not the certificate
  // exists.
  std::string resource = call.arn.empty() ? "*" : call.arn;
  if (!authorize(runtime_.policy(), accessRequest(request, action, resource, call.partition), std::nullopt,
                 call.account)) {
    return errorResponse(
        errorStyle(),
        accessDeniedFailure(Protocol::kJson,
                            fmt::format("User: {} is not authorized to perform: {} on resource: {}",
                                        request.caller.arn(call.partition), action, resource)),
        request.requestId);
  }
  // InUseBy comes from CloudFront, which must not be asked while this service's lock is held.
  if (operation->asksUsage && !call.arn.empty() && usage_) call.inUse = usage_(call.arn);
  call.now = runtime_.clock().now();
  std::lock_guard lock(mutex_);
  // The pointer found here stays valid for the handler because the lock is kept until it returns.
  if (operation->subject == Subject::kCertificate) {
    call.certificate = store_.find(call.arn, call.account);
    if (call.certificate == nullptr)
      return call.failure(400, "ResourceNotFoundException",
                          fmt::format("Could not find certificate {}.", call.arn));
  }
  return operation->handler(call);
}

// An empty result means that the action and method pair is not handled here.
std::optional<Response> Acm::control(std::string_view action, const Request& request) {
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  Clock::TimePoint now = runtime_.clock().now();
  if (action == "settings" && request.method == "POST") {
    // Both keys are optional and the answer gives the resulting values, so posting an empty object
    // reads the settings without changing them.
    if (body.contains("record_delay_seconds"))
      store_.recordDelaySeconds = body["record_delay_seconds"].get<double>();
    if (body.contains("issue_on_request")) store_.issueOnRequest = body["issue_on_request"].get<bool>();
    return controlAnswer(200, {{"record_delay_seconds", store_.recordDelaySeconds},
                               {"issue_on_request", store_.issueOnRequest}});
  }
  if ((action == "issue" || action == "fail") && request.method == "POST") {
    std::string arn = body.value("certificate_arn", "");
    std::string domain = vorlis::text::lowerAscii(body.value("domain", ""));
    // "issue" fixes the status, while "fail" takes one from the body and defaults to FAILED.
    // Checking against kStatuses keeps unknown words out of the store.
    std::string status = action == "issue" ? "ISSUED" : body.value("status", "FAILED");
    if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end())
      return controlAnswer(400, {{"error", "unknown certificate status"}});
    json changed = json::array();
    for (auto& c : store_.certificates) {
      // Either criterion is enough, and accounts are not compared. A domain can match several
      // certificates, and all of them change; alternative names are not searched. The emptiness
      // tests keep an omitted field from taking part.
      if ((!arn.empty() && c.arn == arn) ||
          (!domain.empty() && vorlis::text::lowerAscii(c.domainName) == domain)) {
        c.status = status;
        // Tests the status rather than the action, so the issue time is also set when "fail" is
        // sent with ISSUED. Other statuses leave an earlier issue time in place.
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
  // Times are saved as whole nanoseconds, which avoids the rounding that fractional seconds would
  // bring.
  auto ticks = [](Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  json list = json::array();
  for (const auto& c : store_.certificates) {
    json records = json::array();
    for (const auto& r : c.records)
      records.push_back({r.domainName, r.recordName, r.recordValue});
    // loadState reads these same keys, so the two must change together. A certificate not yet
    // issued saves null as its issue time.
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
          {"record_delay_seconds", store_.recordDelaySeconds},
          {"issue_on_request", store_.issueOnRequest}};
}

// A state that is not an object leaves everything as it is; an object replaces all certificates
// and both settings, with defaults for absent keys.
void Acm::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  auto time = [](std::int64_t n) {
    return Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(std::chrono::nanoseconds(n)));
  };
  store_.certificates.clear();
  for (const auto& j : state.value("certificates", json::array())) {
    Certificate c;
    c.arn = j.value("arn", "");
    c.accountId = j.value("account", "");
    c.domainName = j.value("domain", "");
    c.subjectAlternativeNames = j.value("sans", std::vector<std::string>{});
    c.status = j.value("status", "PENDING_VALIDATION");
    c.idempotencyToken = j.value("token", "");
    c.created = time(j.value("created", std::int64_t{0}));
    // Null and a missing key both leave the issue time unset, which describeCertificate and
    // listCertificates take as no issue date.
    if (j.contains("issued") && j["issued"].is_number_integer())
      c.issued = time(j["issued"].get<std::int64_t>());
    c.recordsVisibleAt = time(j.value("records_at", std::int64_t{0}));
    for (const auto& r : j.value("records", json::array())) {
      // Records are stored by position as domain, record name and record value; an entry of
      // another shape is skipped.
      if (r.is_array() && r.size() == 3) c.records.push_back({r[0], r[1], r[2]});
    }
    c.tags = j.value("tags", std::vector<std::pair<std::string, std::string>>{});
    store_.certificates.push_back(std::move(c));
  }
  store_.recordDelaySeconds = state.value("record_delay_seconds", 0.0);
  store_.issueOnRequest = state.value("issue_on_request", false);
}

}  // namespace awsemu::acm
