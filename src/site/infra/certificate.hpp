#pragma once
// The site's TLS certificate: one DNS-validated ACM certificate in us-east-1 for the primary domain
// and every alias. A deploy finds it (or requests it once per lifecycle generation), records it in
// the generation, waits briefly for ACM to publish the DNS validation records, and goes on only when
// it is issued; otherwise the records are shown for the operator to publish, and the next deploy
// picks up the same certificate.
//
// `Certificate` holds the steps that call AWS; `observe` and `diff` are what `plan` and a deploy
// share, so that the plan's certificate line is the deploy's decision.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "dns/records.hpp"
#include "model/ids.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/mutation.hpp"
#include "site/infra/lifecycle.hpp"

namespace vorlis::site {

// How often and how long a deploy asks ACM for the validation records of a new certificate.
inline constexpr std::chrono::seconds kCertificateDetailsInterval{1};
inline constexpr std::chrono::seconds kCertificateDetailsLimit{30};

// The TTL of a validation record as the DNS host accepts it.
inline constexpr std::string_view kValidationRecordTTL = "Automatic";

// What `Certificate::ensure` answers: the ARN, the status as ACM reports it ("ISSUED",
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

class Infrastructure;
class SiteContext;

// The site's certificate as it is live: the one a deploy would use (empty ARN: there is none) and
// its status as ACM reports it. `unserved` when the distribution it was observed for serves none.
struct CertificateObservation {
  std::string ARN;
  std::string Status;
  bool unserved = false;
};

// What a deploy does about the certificate: reuse the one observed, or request one (provisioning
// only); `repairsDistribution` when the distribution has to be pointed at it.
struct CertificateChange {
  std::string ARN;
  std::string Status;
  bool request = false;
  bool repairsDistribution = false;

  // The plan's line: "reuse <arn> <status>", or the create of a certificate for `hosts`.
  PlanAction planLine(std::string_view hosts) const;
};

class Certificate {
 public:
  Certificate(SiteContext& site, Infrastructure& infra);
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // The site's certificate for the configured domain (issued or pending validation, owned, covering
  // every configured host name; issued ones preferred), or nullopt.
  // The description of the certificate found goes to `description` when given.
  Result<std::optional<aws::acm::CertificateSummary>> find(
      const Context& ctx, std::optional<aws::acm::DescribeCertificateOutput>* description = nullptr);
  // Whether the certificate's tags are the site's.
  Result<bool> ownedBySite(const Context& ctx, std::string_view arn);
  // Read-only. Without `served`: the certificate `find` answers. With the configuration of the site's
  // distribution: the certificate it serves, proved the site's and covering every host name (an error
  // otherwise); when it serves none, the one `find` answers, marked `unserved`.
  Result<CertificateObservation> observe(const Context& ctx,
                                         const aws::cloudfront::DistributionConfig* served = nullptr);
  static CertificateChange diff(const CertificateObservation& observation);
  // The site's certificate: the one observed, or one requested with the lifecycle generation's token,
  // which only a provisioning run has (under the lease, found again when the answer is in doubt). The
  // generation then records it. Returns its ARN, status and the validation records ACM has published
  // within a short wait; a pending certificate is no error. `found`, when given, is what `find`
  // answered moments before in the same step (with the description it read, `described`), and is
  // not looked up again.
  Result<EnsuredCertificate> ensure(
      Mutation& mutation, lifecycleGenerationState* lifecycle,
      const std::optional<aws::acm::CertificateSummary>* found = nullptr,
      const std::optional<aws::acm::DescribeCertificateOutput>* described = nullptr);
  // Describes the certificate every `interval` (of the site context's clock) until it is issued or a
  // validation record is published, for at most `limit` (zero: no bound); then the latest answer.
  Result<aws::acm::DescribeCertificateOutput> waitForDetails(const Context& ctx, std::string_view arn,
                                                             Time::Duration interval, Time::Duration limit);

 private:
  Result<std::string> request(Mutation& mutation, const lifecycleGenerationState* lifecycle);
  // The certificate a distribution serves, proved the site's and covering every host name: its status.
  Result<std::string> servedStatus(const Context& ctx, const std::string& arn);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
};

}  // namespace vorlis::site
