// The DNS records the site needs at its DNS host (see dns_requirements.hpp).

#include "site/infra/dns_requirements.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dns/records.hpp"
#include "site/common/context.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/lookups.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

// Kept as text because DNSRecord carries its TTL as a string; validation records and site records
// share it.
constexpr std::string_view kRequirementTTL = "300";

// Removes one dot at most: "a.example." becomes "a.example" and "a.." becomes "a.". The empty
// check comes first because back() on an empty string is undefined.
std::string withoutTrailingDot(std::string value) {
  if (!value.empty() && value.back() == '.') value.pop_back();
  return value;
}

}  // namespace

// Each step relies on the one before: the bucket proof, then the distribution's configuration and
// its ownership, then the origin access control that configuration names. The ARN is handed out
// only at the end, so a distribution that fails one of these checks never supplies a certificate.
Result<std::string> DNSRequirements::certificateFromDistribution(const Context& ctx, const SiteTarget& site,
                                                                 const cf::DistributionSummary& summary) {
  const config::Config& cfg = site_.config();
  if (auto owned = infra_.bucket.prove(ctx, site); !owned) {
    return fail(wrap("validate site bucket before generating DNS records", owned.error()));
  }
  // The ownership check, the origin access control id and the certificate ARN all come from this
  // one answer, so they describe the same configuration.
  auto current = site_.cloudfront().GetDistributionConfig(ctx, {.Id = summary.Id});
  if (!current) return fail(wrap("inspect distribution before generating DNS records", current.error()));
  if (!current->DistributionConfig) return fail("CloudFront returned no distribution configuration");
  VORLIS_TRY(infra_.distribution.assertOwned(ctx, site, &summary, &*current->DistributionConfig));

  const std::string oacID = managedDistributionOACID(*current->DistributionConfig, site.bucket());
  if (oacID.empty()) return fail("managed CloudFront distribution has no origin access control");
  auto oac = site_.cloudfront().GetOriginAccessControl(ctx, {.Id = oacID});
  if (!oac)
    return fail(wrap("inspect managed origin access control before generating DNS records", oac.error()));
  if (!oac->OriginAccessControl) return fail("CloudFront returned no managed origin access control");
  // An id in the distribution's configuration is not enough; the control itself must also match
  // the bucket and domain.
  VORLIS_TRY(validateOriginAccessControl(oac->OriginAccessControl->OriginAccessControlConfig, site.bucket(),
                                         cfg.Domain));

  // An absent viewer certificate, an absent ARN and an empty ARN all fail here. Otherwise
  // records() would take an empty ARN for "no certificate yet" and silently leave out the
  // validation records.
  std::optional<cf::ViewerCertificate> viewer = current->DistributionConfig->viewerCertificate();
  if (!viewer || !viewer->ACMCertificateArn || viewer->ACMCertificateArn->empty()) {
    return fail("managed CloudFront distribution has no ACM certificate");
  }
  return *viewer->ACMCertificateArn;
}

// An answer without a certificate gives an empty list, not an error. The result may also be
// shorter than the configured names while ACM is still publishing, so a caller can need to ask
// again.
Result<std::vector<DNSRecord>> DNSRequirements::certificateValidation(const Context& ctx,
                                                                      std::string_view certificateARN) {
  auto described = site_.acm().DescribeCertificate(ctx, {.CertificateArn = std::string(certificateARN)});
  if (!described) return fail(wrap("describe ACM certificate DNS requirements", described.error()));
  std::vector<DNSRecord> records;
  if (!described->Certificate) return records;

  const std::vector<std::string> configured = site_.allDomains();
  // Checked before a record is built, so a certificate that lacks a configured name gives an error
  // instead of a list that looks complete.
  if (!certificateCovers(described->Certificate->SubjectAlternativeNames, configured)) {
    return fail("managed ACM certificate does not cover every configured domain");
  }
  // Both sides of the comparison below are normalised, so differences in spelling that
  // normalizeDNSName removes cannot hide a match.
  std::vector<std::string> names;
  for (const std::string& name : configured)
    names.push_back(normalizeDNSName(name));

  for (const aws::acm::DomainValidation& option : described->Certificate->DomainValidationOptions) {
    if (!option.ResourceRecord) continue;  // ACM has not published it yet
    const std::string domain = normalizeDNSName(option.DomainName);
    // The certificate may cover more names than are configured; validation options for those extra
    // names produce no record.
    if (std::find(names.begin(), names.end(), domain) == names.end()) continue;
    // One host that cannot be derived fails the whole call, even if earlier options already gave
    // records.
    VORLIS_ASSIGN(std::string host,
                  validatedNamecheapRecordHost(option.ResourceRecord->Name, option.DomainName));
    records.push_back({.Type = option.ResourceRecord->Type,
                       .Host = std::move(host),
                       .Value = withoutTrailingDot(option.ResourceRecord->Value),
                       .TTL = std::string(kRequirementTTL),
                       .Domain = domain});
  }
  return records;
}

// The certificate ARN has two sources: the distribution's own configuration when one exists,
// otherwise a lookup in ACM. With neither, the ARN stays empty and the result is an empty list,
// which is a success.
Result<std::vector<DNSRecord>> DNSRequirements::records(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  VORLIS_ASSIGN(std::optional<cf::DistributionSummary> distribution, infra_.distribution.find(ctx, site));

  std::string certificateARN;
  if (distribution) {
    VORLIS_ASSIGN(certificateARN, certificateFromDistribution(ctx, site, *distribution));
  } else {
    VORLIS_ASSIGN(std::optional<aws::acm::CertificateSummary> found, infra_.certificate.find(ctx));
    if (found) {
      // No distribution vouches for the certificate on this path, so its ownership is proved
      // directly before its validation records are given out.
      VORLIS_ASSIGN(bool owned, infra_.certificate.ownedBySite(ctx, found->CertificateArn));
      if (!owned) {
        return fail(
            "refusing to automate DNS for unowned ACM certificate {} before a managed distribution exists",
            found->CertificateArn);
      }
      certificateARN = found->CertificateArn;
    }
  }

  std::vector<DNSRecord> records;
  if (!certificateARN.empty()) {
    VORLIS_ASSIGN(records, certificateValidation(ctx, certificateARN));
  }
  // Before the distribution exists there is no host name to point at, so the first run can return
  // validation records alone.
  if (distribution) {
    for (const std::string& name : site_.allDomains()) {
      DNSRecord record = siteDNSRecord(name, distribution->DomainName);
      record.TTL = std::string(kRequirementTTL);
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace vorlis::site
