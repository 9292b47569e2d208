#pragma once
// The ACM client (JSON 1.1, `X-Amz-Target: CertificateManager.<Operation>`): every ACM operation the
// product calls, with the members it uses, named as in AWS's model. ACM is regional; the product
// keeps its certificates in us-east-1, where CloudFront looks for them. Strings left empty are not
// sent. Thread-safe.
//
//   acm::Client acm("us-east-1", deps);
//   VORLIS_ASSIGN(auto req, acm.RequestCertificate(ctx, {.DomainName = domain, .ValidationMethod = "DNS",
//                                                        .IdempotencyToken = token}));

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::acm {

struct Tag {
  std::string Key{};
  std::string Value{};
  bool operator==(const Tag&) const = default;
};

struct ResourceRecord {
  std::string Name{};
  std::string Type{};  // "CNAME"
  std::string Value{};
  bool operator==(const ResourceRecord&) const = default;
};

struct DomainValidation {
  std::string DomainName{};
  std::string ValidationDomain{};
  std::string ValidationStatus{};  // "PENDING_VALIDATION", "SUCCESS", "FAILED"
  std::string ValidationMethod{};
  // Absent until ACM has published the record.
  std::optional<acm::ResourceRecord> ResourceRecord{};
};

struct CertificateDetail {
  std::string CertificateArn{};
  std::string DomainName{};
  std::vector<std::string> SubjectAlternativeNames{};
  std::vector<DomainValidation> DomainValidationOptions{};
  std::string Status{};  // "PENDING_VALIDATION", "ISSUED", ...
  std::string Type{};
  std::string FailureReason{};
  std::vector<std::string> InUseBy{};
  std::optional<Time> CreatedAt{};
  std::optional<Time> IssuedAt{};
  std::optional<Time> NotAfter{};
};

struct CertificateSummary {
  std::string CertificateArn{};
  std::string DomainName{};
  std::string Status{};
  std::string Type{};
  std::optional<bool> InUse{};
};

struct RequestCertificateInput {
  std::string DomainName{};
  std::string ValidationMethod{};                      // "DNS"
  std::vector<std::string> SubjectAlternativeNames{};  // omitted when empty
  std::string IdempotencyToken{};
  std::vector<Tag> Tags{};  // omitted when empty
};
struct RequestCertificateOutput {
  std::string CertificateArn{};  // may be empty: callers treat that as an uncertain create
};

struct DescribeCertificateInput {
  std::string CertificateArn{};
};
struct DescribeCertificateOutput {
  std::optional<CertificateDetail> Certificate{};
};

// The Includes filters of ListCertificates (only the key types are used).
struct Filters {
  std::vector<std::string> keyTypes{};  // "RSA_2048", "EC_prime256v1", ...; the model's spelling
};

struct ListCertificatesInput {
  std::vector<std::string> CertificateStatuses{};
  std::optional<acm::Filters> Includes{};
  std::string NextToken{};
  std::optional<int> MaxItems{};
};
struct ListCertificatesOutput {
  std::vector<CertificateSummary> CertificateSummaryList{};
  std::string NextToken{};
};

struct ListTagsForCertificateInput {
  std::string CertificateArn{};
};
struct ListTagsForCertificateOutput {
  std::vector<Tag> Tags{};
};

struct DeleteCertificateInput {
  std::string CertificateArn{};
};

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  Client(std::string region, ClientDependencies deps);

  Result<RequestCertificateOutput> RequestCertificate(const Context& ctx,
                                                      const RequestCertificateInput& input);
  Result<DescribeCertificateOutput> DescribeCertificate(const Context& ctx,
                                                        const DescribeCertificateInput& input);
  // One page; ListAllCertificates follows NextToken to the end (with the input's statuses, filters
  // and page size).
  Result<ListCertificatesOutput> ListCertificates(const Context& ctx, const ListCertificatesInput& input);
  Result<std::vector<CertificateSummary>> ListAllCertificates(const Context& ctx,
                                                              ListCertificatesInput input);
  Result<ListTagsForCertificateOutput> ListTagsForCertificate(const Context& ctx,
                                                              const ListTagsForCertificateInput& input);
  Status DeleteCertificate(const Context& ctx, const DeleteCertificateInput& input);

 private:
  std::shared_ptr<ServiceClient> service_;
};

}  // namespace vorlis::aws::acm
