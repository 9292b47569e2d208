// The ACM operations, one handler each, and the table that names them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "awsemu/core/random.hpp"
#include "awsemu/services/acm/call.hpp"
#include "core/text.hpp"

namespace awsemu::acm {
namespace {

using nlohmann::json;

// Keeps the fraction: a time 1500 ms after the epoch gives 1.5.
double epochSeconds(Clock::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Cuts the digits at 8, 12, 16 and 20 into the usual 8-4-4-4-12 form. substr(20) throws on a
// shorter string, so the argument must yield at least 20 digits.
std::string uuid() {
  std::string hex = randomHexDigits(16);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

// The name a validation record proves: a wildcard proves its base domain.
std::string validatedName(std::string_view name) {
  // Lower-casing first makes the result independent of the request's spelling: "*.Example.com"
  // gives "example.com".
  std::string out = vorlis::text::lowerAscii(name);
  if (out.rfind("*.", 0) == 0) out.erase(0, 2);
  return out;
}

// The limit of 253 counts a leading "*.", but the dot is looked for after it. "*.example.com"
// passes, while "*.com" fails because "com" has no dot, and "a.*.com" fails because a star is
// accepted only in front.
bool validDomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view rest = name.rfind("*.", 0) == 0 ? name.substr(2) : name;
  if (rest.find('.') == std::string_view::npos) return false;
  // Taking unsigned char matters: isalnum is undefined for the negative values a plain char can
  // hold.
  return std::all_of(rest.begin(), rest.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

json tagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
  // Starting from an explicit array makes a certificate without tags answer [] instead of null.
  json out = json::array();
  for (const auto& [k, v] : tags)
    out.push_back({{"Key", k}, {"Value", v}});
  return out;
}

// Adds or updates by key. An existing key keeps its place and takes the new value, so with a key
// repeated in the list the last value wins. A list that is not an array changes nothing.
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

// Builds the certificate aside and stores it as the last step, so a request refused halfway leaves
// nothing behind.
Response requestCertificate(Acm::Call& call) {
  const json& body = call.body;
  std::string domain = body.value("DomainName", "");
  if (!validDomain(domain))
    return call.failure(400, "ValidationException", "DomainName is not a valid domain name.");
  std::string method = body.value("ValidationMethod", "EMAIL");
  if (method != "DNS" && method != "EMAIL")
    return call.failure(400, "ValidationException", "ValidationMethod must be DNS or EMAIL.");
  std::string token = body.value("IdempotencyToken", "");
  if (!token.empty()) {
    // A repeat with the same token and account less than an hour after creation returns the
    // earlier ARN without comparing the other parameters. At exactly one hour a new certificate is
    // made. Validation of the domain and method has already run, so a malformed repeat still
    // fails.
    for (const auto& c : call.store.certificates) {
      if (c.accountId == call.account && c.idempotencyToken == token &&
          call.now - c.created < std::chrono::hours(1))
        return call.answer({{"CertificateArn", c.arn}});
    }
  }
  Certificate c;
  c.arn = fmt::format("arn:{}:acm:{}:{}:certificate/{}", call.partition,
                      call.request.region.empty() ? "us-east-1" : call.request.region, call.account, uuid());
  c.accountId = call.account;
  c.domainName = domain;
  // The main domain is the first alternative name, which lets later code look at this list alone.
  c.subjectAlternativeNames.push_back(domain);
  if (body.contains("SubjectAlternativeNames")) {
    if (!body["SubjectAlternativeNames"].is_array() || body["SubjectAlternativeNames"].empty())
      return call.failure(400, "ValidationException", "SubjectAlternativeNames must be a non-empty list.");
    for (const auto& name : body["SubjectAlternativeNames"]) {
      std::string n = name.is_string() ? name.get<std::string>() : "";
      if (!validDomain(n))
        return call.failure(400, "ValidationException", "A subject alternative name is not valid.");
      // Names are compared without case and the first spelling stays. DomainName "example.com"
      // with the list ["Example.com", "*.example.com"] ends as ["example.com", "*.example.com"].
      if (std::find_if(c.subjectAlternativeNames.begin(), c.subjectAlternativeNames.end(), [&](auto& x) {
            return vorlis::text::lowerAscii(x) == vorlis::text::lowerAscii(n);
          }) == c.subjectAlternativeNames.end())
        c.subjectAlternativeNames.push_back(n);
    }
  }
  c.idempotencyToken = token;
  c.created = call.now;
  // The moment is fixed at request time, so a later change of the delay does not move it for this
  // certificate. A negative delay counts as zero.
  c.recordsVisibleAt = call.now + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(
                                      std::max(0.0, call.store.recordDelaySeconds)));
  // One record per name, created once and stored, so repeated describes return the same values.
  // For "*.example.com" the record name is an underscore, random hex digits and ".example.com.";
  // the closing dot marks the name as absolute in DNS.
  for (const auto& name : c.subjectAlternativeNames) {
    std::string base = validatedName(name);
    std::string nameHex = randomHexDigits(16);
    std::string valueHex = randomHexDigits(16);
    c.records.push_back(
        {name, fmt::format("_{}.{}.", nameHex, base),
         fmt::format("_{}.{}.acm-validations.aws.", valueHex, vorlis::text::lowerAscii(newAwsId("", 10)))});
  }
  addTags(c.tags, body.value("Tags", json::array()));
  // When this is off, the status keeps its initial value until a control action changes it.
  if (call.store.issueOnRequest) {
    c.status = "ISSUED";
    c.issued = call.now;
  }
  // Stored as a copy, since the answer on the next line still reads the ARN from c.
  call.store.certificates.push_back(c);
  return call.answer({{"CertificateArn", c.arn}});
}

Response listCertificates(Acm::Call& call) {
  const json& body = call.body;
  std::vector<std::string> statuses;
  if (body.contains("CertificateStatuses") && body["CertificateStatuses"].is_array()) {
    for (const auto& s : body["CertificateStatuses"])
      statuses.push_back(s.get<std::string>());
  }
  // Pointers into the store are enough here: the caller holds the lock and the vector does not
  // change while the page is built.
  std::vector<const Certificate*> mine;
  for (const auto& c : call.store.certificates) {
    if (c.accountId != call.account) continue;
    if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), c.status) == statuses.end())
      continue;
    mine.push_back(&c);
  }
  // The token is the decimal index of the next entry in the filtered list. With five matches and
  // MaxItems 2, the pages start at 0, 2 and 4, and the last carries no token. Text that is not a
  // number reads as 0, and an index past the end is clamped and gives an empty page. Because it is
  // a position, the caller must repeat the same filter for the pages to join up.
  std::size_t start = static_cast<std::size_t>(std::atoll(body.value("NextToken", std::string("0")).c_str()));
  start = std::min(start, mine.size());
  int max = body.value("MaxItems", 1000);
  // A negative value would become huge when converted to size_t below, so zero and negatives take
  // the default.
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
  return call.answer(out);
}

// The certificate pointer can be used unchecked because the table marks this operation as
// kCertificate, and Acm::handle then answers itself when the lookup fails.
Response describeCertificate(Acm::Call& call) {
  const Certificate& c = *call.certificate;
  // An issued certificate shows its records even if the delay has not run out.
  bool visible = c.status == "ISSUED" || call.now >= c.recordsVisibleAt;
  json options = json::array();
  for (const auto& r : c.records) {
    json o = {{"DomainName", r.domainName},
              {"ValidationDomain", r.domainName},
              {"ValidationStatus", c.status == "ISSUED" ? "SUCCESS" : "PENDING_VALIDATION"},
              {"ValidationMethod", "DNS"}};
    // Until the records are visible the option is listed without ResourceRecord, so a client has
    // to poll for it.
    if (visible) o["ResourceRecord"] = {{"Name", r.recordName}, {"Type", "CNAME"}, {"Value", r.recordValue}};
    options.push_back(std::move(o));
  }
  json detail = {{"CertificateArn", c.arn},
                 {"DomainName", c.domainName},
                 {"SubjectAlternativeNames", c.subjectAlternativeNames},
                 {"DomainValidationOptions", options},
                 {"Subject", "CN=" + c.domainName},
                 {"Issuer", "Amazon"},
                 {"CreatedAt", epochSeconds(c.created)},
                 {"Status", c.status},
                 {"KeyAlgorithm", "RSA-2048"},
                 {"SignatureAlgorithm", "SHA256WITHRSA"},
                 {"InUseBy", call.inUse},
                 {"Type", "AMAZON_ISSUED"},
                 {"RenewalEligibility", call.inUse.empty() ? "INELIGIBLE" : "ELIGIBLE"}};
  // Depends on the stored issue time, not on the status: a certificate that was issued and later
  // set to another status keeps its dates. Validity runs for 395 days from issue, not from the
  // request.
  if (c.issued) {
    detail["IssuedAt"] = epochSeconds(*c.issued);
    detail["NotBefore"] = epochSeconds(*c.issued);
    detail["NotAfter"] = epochSeconds(*c.issued + std::chrono::hours(24 * 395));
  }
  return call.answer({{"Certificate", detail}});
}

Response listTagsForCertificate(Acm::Call& call) {
  return call.answer({{"Tags", tagsJson(call.certificate->tags)}});
}

Response addTagsToCertificate(Acm::Call& call) {
  // The pointer leads into the store, so this changes the stored certificate directly.
  addTags(call.certificate->tags, call.body.value("Tags", json::array()));
  return call.answer(json::object());
}

// Tags are matched by key alone, and a key the certificate does not have is passed over without an
// error.
Response removeTagsFromCertificate(Acm::Call& call) {
  auto& tags = call.certificate->tags;
  for (const auto& t : call.body.value("Tags", json::array())) {
    std::string key = t.value("Key", "");
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](auto& p) { return p.first == key; }), tags.end());
  }
  return call.answer(json::object());
}

Response deleteCertificate(Acm::Call& call) {
  if (!call.inUse.empty())
    return call.failure(400, "ResourceInUseException", fmt::format("Certificate {} is in use.", call.arn));
  auto& certificates = call.store.certificates;
  certificates.erase(std::remove_if(certificates.begin(), certificates.end(),
                                    [&](const Certificate& x) { return x.arn == call.arn; }),
                     certificates.end());
  return call.answer(json::object());
}

// The subject tells Acm::handle to look the certificate up first, and the flag tells it to ask for
// usage. A handler that dereferences call.certificate needs kCertificate; one that reads
// call.inUse needs true, or it sees an empty list.
constexpr std::array kOperations = {
    Operation{"RequestCertificate", Subject::kNone, false, requestCertificate},
    Operation{"DescribeCertificate", Subject::kCertificate, true, describeCertificate},
    Operation{"ListCertificates", Subject::kNone, false, listCertificates},
    Operation{"ListTagsForCertificate", Subject::kCertificate, false, listTagsForCertificate},
    Operation{"AddTagsToCertificate", Subject::kCertificate, false, addTagsToCertificate},
    Operation{"RemoveTagsFromCertificate", Subject::kCertificate, false, removeTagsFromCertificate},
    Operation{"DeleteCertificate", Subject::kCertificate, true, deleteCertificate},
};

}  // namespace

// Matches the exact, case-sensitive name. The pointer leads into a constant table and stays valid
// for the whole run; null means unknown.
const Operation* findOperation(std::string_view name) {
  auto it = std::find_if(kOperations.begin(), kOperations.end(),
                         [&](const Operation& o) { return o.name == name; });
  return it == kOperations.end() ? nullptr : &*it;
}

}  // namespace awsemu::acm
