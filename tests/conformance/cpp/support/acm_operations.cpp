// The ACM operations of the conformance tables.
#include "aws/acm.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

aws::acm::Client client(const ClientFactory& clients) {
  return aws::acm::Client(clients.client(aws::Service::kAcm));
}

// Reads an optional list of strings from a case's input. A missing member gives an empty vector,
// while an element that is not a string makes get throw.
std::vector<std::string> strings(const json& j, const char* name) {
  std::vector<std::string> out;
  if (j.contains(name))
    for (const auto& v : j.at(name))
      out.push_back(v.get<std::string>());
  return out;
}

// The keys must be spelled as in the SDK's output, because the answer comparison walks vorlis's
// members and looks each one up there by name. A member left out here is therefore not compared at
// all, and a misspelled one counts as absent on the SDK's side.
json detail(const aws::acm::CertificateDetail& d) {
  return json{{"CertificateArn", d.CertificateArn},
              {"DomainName", d.DomainName},
              {"SubjectAlternativeNames", d.SubjectAlternativeNames},
              {"DomainValidationOptions", out::list(d.DomainValidationOptions,
                                                    [](const auto& v) {
                                                      // Stays null when there is no record. The comparison
                                                      // accepts null only against a member the SDK leaves
                                                      // out or gives as null, so a record that vorlis
                                                      // failed to decode shows up as a difference.
                                                      json record = nullptr;
                                                      // The braced list of pairs becomes a JSON object,
                                                      // not an array, because each pair starts with a
                                                      // string.
                                                      if (v.ResourceRecord)
                                                        record = {{"Name", v.ResourceRecord->Name},
                                                                  {"Type", v.ResourceRecord->Type},
                                                                  {"Value", v.ResourceRecord->Value}};
                                                      return json{{"DomainName", v.DomainName},
                                                                  {"ValidationDomain", v.ValidationDomain},
                                                                  {"ValidationStatus", v.ValidationStatus},
                                                                  {"ValidationMethod", v.ValidationMethod},
                                                                  {"ResourceRecord", record}};
                                                    })},
              {"Status", d.Status},
              {"Type", d.Type},
              {"FailureReason", d.FailureReason},
              {"InUseBy", d.InUseBy},
              {"CreatedAt", out::time(d.CreatedAt)},
              {"IssuedAt", out::time(d.IssuedAt)},
              {"NotAfter", out::time(d.NotAfter)}};
}

}  // namespace

// Registers one runner per operation; the conformance tests look it up by service and operation
// name. A runner builds the typed input from the case's JSON, calls the client and turns the
// output back into JSON. An operation added here also needs an "as-recorded" line in the table of
// expected answers, or the coverage test fails.
void addAcmOperations(Registry& r) {
  r.add("acm", "RequestCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::acm::RequestCertificateInput in{
        .DomainName = str(c.input, "DomainName"),
        .ValidationMethod = str(c.input, "ValidationMethod"),
        .SubjectAlternativeNames = strings(c.input, "SubjectAlternativeNames"),
        .IdempotencyToken = str(c.input, "IdempotencyToken"),
        .Tags = {}};
    // The default empty array makes a case without Tags run the loop zero times. Tags keep the
    // order of the case, which matters because request bodies are compared as exact text.
    for (const auto& t : c.input.value("Tags", json::array()))
      in.Tags.push_back({str(t, "Key"), str(t, "Value")});
    return out::of(client(f).RequestCertificate(ctx, in), [](const auto& o) {
      return json{{"CertificateArn", o.CertificateArn}};
    });
  });
  r.add("acm", "DescribeCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).DescribeCertificate(ctx, {str(c.input, "CertificateArn")}), [](const auto& o) {
      // An absent certificate is written as null, so it differs from any certificate the SDK
      // decodes.
      return json{{"Certificate", o.Certificate ? detail(*o.Certificate) : json(nullptr)}};
    });
  });
  r.add("acm", "ListCertificates", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::acm::ListCertificatesInput in{.CertificateStatuses = strings(c.input, "CertificateStatuses"),
                                       .Includes = std::nullopt,
                                       .NextToken = str(c.input, "NextToken"),
                                       .MaxItems = std::nullopt};
    // Set only when the case names it, so that an absent limit stays distinct from a limit of 0.
    if (c.input.contains("MaxItems")) in.MaxItems = c.input.at("MaxItems").get<int>();
    // On the last page an empty NextToken is written as "", which the comparison treats as equal
    // to a token the SDK leaves out.
    return out::of(client(f).ListCertificates(ctx, in), [](const auto& o) {
      return json{{"CertificateSummaryList", out::list(o.CertificateSummaryList,
                                                       [](const auto& s) {
                                                         return json{{"CertificateArn", s.CertificateArn},
                                                                     {"DomainName", s.DomainName},
                                                                     {"Status", s.Status},
                                                                     {"Type", s.Type},
                                                                     {"InUse", out::opt(s.InUse)}};
                                                       })},
                  {"NextToken", o.NextToken}};
    });
  });
  r.add("acm", "ListTagsForCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListTagsForCertificate(ctx, {str(c.input, "CertificateArn")}),
                   [](const auto& o) {
                     // Lists are compared by position and must have equal sizes, so the tags have
                     // to stay in the order of the answer.
                     return json{{"Tags", out::list(o.Tags, [](const auto& t) {
                                    return json{{"Key", t.Key}, {"Value", t.Value}};
                                  })}};
                   });
  });
  r.add("acm", "DeleteCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // No conversion function is passed, as there are no output members to compare.
    return out::of(client(f).DeleteCertificate(ctx, {str(c.input, "CertificateArn")}));
  });
  // The request test drops this header from both lists of signed names before comparing them.
  // Since the full lists still differ, it does not expect equal signatures but derives each one
  // again from its own request, and it records the reason given here as a test property.
  r.knownDifference(
      "acm", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. ACM does not need it.");
}

}  // namespace vorlis::conformance
