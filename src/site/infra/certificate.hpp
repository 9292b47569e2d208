#pragma once
// The site's TLS certificate: one DNS-validated ACM certificate in us-east-1 for the primary domain
// and every alias. A deploy finds it (or requests it once per lifecycle generation), records it in
// the generation, waits briefly for ACM to publish the DNS validation records, and goes on only when
// it is issued; otherwise the records are shown for the operator to publish, and the next deploy
// picks up the same certificate.
//
// The steps that call AWS are steps of `Infrastructure` (certificate.cpp):
// `ensureCertificate` and `waitForCertificateDetails`. The pure parts are here.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "aws/acm.hpp"
#include "config/config.hpp"
#include "dns/records.hpp"
#include "model/ids.hpp"

namespace vorlis::site {

// How often and how long a deploy asks ACM for the validation records of a new certificate.
inline constexpr std::chrono::seconds kCertificateDetailsInterval{1};
inline constexpr std::chrono::seconds kCertificateDetailsLimit{30};

// The TTL of a validation record as the DNS host accepts it.
inline constexpr std::string_view kValidationRecordTTL = "Automatic";

// What `ensureCertificate` answers: the ARN, the status as ACM reports it ("ISSUED",
// "PENDING_VALIDATION", ...) and the validation records ACM has published so far.
struct EnsuredCertificate {
  std::string ARN;
  std::string Status;
  std::vector<DNSRecord> ValidationRecords;
};

// The request for the site's certificate: the primary domain, the aliases in configured order as
// subject alternative names (none without aliases: ACM adds the domain itself), DNS validation, the
// generation's idempotency token, and the ownership tags (ManagedBy of the bucket's namespace, Domain).
aws::acm::RequestCertificateInput siteCertificateRequest(const config::Config& cfg, const BucketName& bucket,
                                                         std::string_view idempotencyToken);

// Whether a description is worth returning before the wait ends: the certificate is issued, or at
// least one validation option already carries its record.
bool certificateDetailsReady(const aws::acm::DescribeCertificateOutput& description);

// One record per validation option that carries a resource record, in ACM's order: the type ACM
// names, the host relative to the zone of the validated domain, the value without one trailing dot,
// TTL "Automatic", and the validated domain. Options without a record yet are skipped.
std::vector<DNSRecord> certificateValidationRecords(const aws::acm::CertificateDetail& certificate);

}  // namespace vorlis::site
