/*
 * Turns typed certificate operations into JSON requests and reads the answers back into structs.
 * Apart from ListAllCertificates, which repeats ListCertificates, each operation builds an ordered
 * body, passes it to call to be encoded, sent and parsed, and picks members from the returned
 * object. Reading is lenient: a missing or wrongly typed member becomes an empty string, list or
 * optional, while an answer that is not a JSON object fails. The operations share just the
 * ServiceClient.
 */
#include "aws/acm.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "aws/pagination.hpp"
#include "aws/protocol/json.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::acm {
namespace {

using nlohmann::json;
// Request bodies keep their members in the order written (required ones first, then model order,
// as the official SDKs send them).
using ordered = nlohmann::ordered_json;

// Gives an empty string for a missing, null or non-string member, so callers cannot tell absent
// from empty.
std::string str(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Entries that are not strings are skipped, so the result can be shorter than the array: ["a", 1,
// "b"] gives a and b.
std::vector<std::string> strings(const json& obj, std::string_view key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// JSON 1.1 timestamps are epoch seconds, possibly fractional; the official SDKs also read them from
// a string holding the number.
std::optional<Time> timestamp(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // Numbers and strings take separate parsers, and other types get an explicit failure so that the
  // three branches share one type. Either kind of failure ends as nullopt below, so a bad date
  // does not lose the rest of the certificate.
  Result<Time> t = it->is_number()   ? timeFromEpochSeconds(it->get<double>())
                   : it->is_string() ? parseEpochSeconds(it->get<std::string>())
                                     : Result<Time>(fail("not a timestamp"));
  if (!t) return std::nullopt;
  return *t;
}

// Counterpart of tagsJson: a tag sent without Value comes back here with an empty one. Entries
// that are not objects are skipped.
std::vector<Tag> tags(const json& obj, std::string_view key) {
  std::vector<Tag> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& t : *it)
    if (t.is_object()) out.push_back({str(t, "Key"), str(t, "Value")});
  return out;
}

// An empty Value is left out of its object, so a tag env with no value is sent as {"Key":"env"}.
// An empty list gives [], not null, because out starts as an array.
ordered tagsJson(const std::vector<Tag>& list) {
  ordered out = ordered::array();
  for (const auto& t : list) {
    ordered tag = {{"Key", t.Key}};
    if (!t.Value.empty()) tag["Value"] = t.Value;
    out.push_back(std::move(tag));
  }
  return out;
}

// Fills what the answer holds and leaves the rest empty, so a certificate with no IssuedAt yet
// reads without error.
CertificateDetail detail(const json& c) {
  CertificateDetail d;
  d.CertificateArn = str(c, "CertificateArn");
  d.DomainName = str(c, "DomainName");
  d.SubjectAlternativeNames = strings(c, "SubjectAlternativeNames");
  d.Status = str(c, "Status");
  d.Type = str(c, "Type");
  d.FailureReason = str(c, "FailureReason");
  d.InUseBy = strings(c, "InUseBy");
  d.CreatedAt = timestamp(c, "CreatedAt");
  d.IssuedAt = timestamp(c, "IssuedAt");
  d.NotAfter = timestamp(c, "NotAfter");
  if (auto it = c.find("DomainValidationOptions"); it != c.end() && it->is_array()) {
    for (const auto& o : *it) {
      if (!o.is_object()) continue;
      DomainValidation v{str(o, "DomainName"), str(o, "ValidationDomain"), str(o, "ValidationStatus"),
                         str(o, "ValidationMethod"), std::nullopt};
      // The record stays nullopt unless the answer carries an object for it, so callers must test
      // it before use.
      if (auto r = o.find("ResourceRecord"); r != o.end() && r->is_object())
        v.ResourceRecord = ResourceRecord{str(*r, "Name"), str(*r, "Type"), str(*r, "Value")};
      d.DomainValidationOptions.push_back(std::move(v));
    }
  }
  return d;
}

// The body of a request; fails on text that is not valid UTF-8.
Result<std::string> encode(const ordered& body) {
  try {
    // -1 writes compact text on one line, false keeps non-ASCII characters as UTF-8 bytes, and
    // strict throws on invalid UTF-8 where the other handlers would replace or drop bytes.
    return body.dump(-1, ' ', false, ordered::error_handler_t::strict);
  } catch (const ordered::exception& e) {
    return fail("encode JSON request: {}", e.what());
  }
}

// Sends one operation with its JSON body and returns the answer's JSON object.
Result<json> call(ServiceClient& service, const Context& ctx, std::string_view operation,
                  const ordered& body) {
  OperationRequest req;
  req.operation = std::string(operation);
  req.method = "POST";
  json11::setHeaders(req.headers, service.info().jsonTargetPrefix, operation);
  Result<std::string> encoded = encode(body);
  if (!encoded) return fail(wrap(fmt::format("ACM {}: encode request", operation), encoded.error()));
  std::string text = std::move(*encoded);
  // The length is read before the text is moved into the body; the other way round it would
  // describe a moved-from string.
  req.headers.set("Content-Length", std::to_string(text.size()));
  req.body = http::Body::bytes(std::move(text));
  VORLIS_ASSIGN(http::Response resp, service.call(ctx, req));
  Result<json> parsed = json11::parse(resp.body);
  if (!parsed) return fail(wrap(fmt::format("ACM {}: decode response", operation), parsed.error()));
  if (!parsed->is_object()) return fail("ACM {}: decode response: not a JSON object", operation);
  return parsed;
}

}  // namespace

Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

Client::Client(std::string region, ClientDependencies deps)
    : service_(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kAcm, std::move(region)},
                                               std::move(deps))) {}

Result<RequestCertificateOutput> Client::RequestCertificate(const Context& ctx,
                                                            const RequestCertificateInput& input) {
  // DomainName is sent even when empty, the other members only when set. The order of these lines
  // is their order in the JSON.
  ordered body = {{"DomainName", input.DomainName}};
  if (!input.ValidationMethod.empty()) body["ValidationMethod"] = input.ValidationMethod;
  if (!input.SubjectAlternativeNames.empty()) body["SubjectAlternativeNames"] = input.SubjectAlternativeNames;
  if (!input.IdempotencyToken.empty()) body["IdempotencyToken"] = input.IdempotencyToken;
  if (!input.Tags.empty()) body["Tags"] = tagsJson(input.Tags);
  VORLIS_ASSIGN(json out, call(*service_, ctx, "RequestCertificate", body));
  // An answer without an ARN is still returned as a success, with an empty CertificateArn, because
  // the service answered the request with a 2xx status.
  return RequestCertificateOutput{str(out, "CertificateArn")};
}

Result<DescribeCertificateOutput> Client::DescribeCertificate(const Context& ctx,
                                                              const DescribeCertificateInput& input) {
  VORLIS_ASSIGN(json out, call(*service_, ctx, "DescribeCertificate",
                               ordered{{"CertificateArn", input.CertificateArn}}));
  DescribeCertificateOutput result;
  // Without a Certificate object the call still succeeds and the optional stays empty.
  if (auto it = out.find("Certificate"); it != out.end() && it->is_object()) result.Certificate = detail(*it);
  return result;
}

Result<ListCertificatesOutput> Client::ListCertificates(const Context& ctx,
                                                        const ListCertificatesInput& input) {
  // Starts as an object because a default-constructed value is null: with no filters set the body
  // must be {}, not null.
  ordered body = ordered::object();
  if (!input.CertificateStatuses.empty()) body["CertificateStatuses"] = input.CertificateStatuses;
  if (input.Includes) {
    ordered includes = ordered::object();
    if (!input.Includes->keyTypes.empty()) includes["keyTypes"] = input.Includes->keyTypes;
    body["Includes"] = std::move(includes);
  }
  if (!input.NextToken.empty()) body["NextToken"] = input.NextToken;
  if (input.MaxItems) body["MaxItems"] = *input.MaxItems;
  VORLIS_ASSIGN(json out, call(*service_, ctx, "ListCertificates", body));
  ListCertificatesOutput result;
  result.NextToken = str(out, "NextToken");
  if (auto it = out.find("CertificateSummaryList"); it != out.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (!s.is_object()) continue;
      CertificateSummary summary{str(s, "CertificateArn"), str(s, "DomainName"), str(s, "Status"),
                                 str(s, "Type"), std::nullopt};
      // Three states: true, false, or unset when the answer does not say.
      if (auto u = s.find("InUse"); u != s.end() && u->is_boolean()) summary.InUse = u->get<bool>();
      result.CertificateSummaryList.push_back(std::move(summary));
    }
  }
  return result;
}

// Takes the input by value, since the callback writes the token of each page into it; a NextToken
// given by the caller is overwritten.
Result<std::vector<CertificateSummary>> Client::ListAllCertificates(const Context& ctx,
                                                                    ListCertificatesInput input) {
  return allPages<CertificateSummary>(
      "ACM ListCertificates", "NextToken", [&](const std::string& token) -> Result<Page<CertificateSummary>> {
        input.NextToken = token;
        VORLIS_ASSIGN(ListCertificatesOutput out, ListCertificates(ctx, input));
        return Page<CertificateSummary>{std::move(out.CertificateSummaryList), std::move(out.NextToken)};
      });
}

Result<ListTagsForCertificateOutput> Client::ListTagsForCertificate(
    const Context& ctx, const ListTagsForCertificateInput& input) {
  VORLIS_ASSIGN(json out, call(*service_, ctx, "ListTagsForCertificate",
                               ordered{{"CertificateArn", input.CertificateArn}}));
  return ListTagsForCertificateOutput{tags(out, "Tags")};
}

Status Client::DeleteCertificate(const Context& ctx, const DeleteCertificateInput& input) {
  // The answer must parse like the others, but its content is dropped.
  VORLIS_TRY(call(*service_, ctx, "DeleteCertificate", ordered{{"CertificateArn", input.CertificateArn}}));
  return {};
}

}  // namespace vorlis::aws::acm
