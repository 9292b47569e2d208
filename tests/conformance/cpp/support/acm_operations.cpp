// The ACM operations of the conformance table.
#include "aws/acm.hpp"
#include "harness.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

aws::acm::Client client(const ClientFactory& clients) {
  return aws::acm::Client(clients.client(aws::Service::kAcm));
}

std::vector<std::string> strings(const json& j, const char* name) {
  std::vector<std::string> out;
  if (j.contains(name))
    for (const auto& v : j.at(name))
      out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

void addAcmOperations(Registry& r) {
  r.add("acm", "RequestCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::acm::RequestCertificateInput in{
        .DomainName = str(c.input, "DomainName"),
        .ValidationMethod = str(c.input, "ValidationMethod"),
        .SubjectAlternativeNames = strings(c.input, "SubjectAlternativeNames"),
        .IdempotencyToken = str(c.input, "IdempotencyToken"),
        .Tags = {}};
    for (const auto& t : c.input.value("Tags", json::array()))
      in.Tags.push_back({str(t, "Key"), str(t, "Value")});
    (void)client(f).RequestCertificate(ctx, in);
  });
  r.add("acm", "DescribeCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DescribeCertificate(ctx, {str(c.input, "CertificateArn")});
  });
  r.add("acm", "ListCertificates", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::acm::ListCertificatesInput in{.CertificateStatuses = strings(c.input, "CertificateStatuses"),
                                       .Includes = std::nullopt,
                                       .NextToken = str(c.input, "NextToken"),
                                       .MaxItems = std::nullopt};
    if (c.input.contains("MaxItems")) in.MaxItems = c.input.at("MaxItems").get<int>();
    (void)client(f).ListCertificates(ctx, in);
  });
  r.add("acm", "ListTagsForCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListTagsForCertificate(ctx, {str(c.input, "CertificateArn")});
  });
  r.add("acm", "DeleteCertificate", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DeleteCertificate(ctx, {str(c.input, "CertificateArn")});
  });
  r.knownDifference(
      "acm", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. ACM does not need it.");
}

}  // namespace vorlis::conformance
