#pragma once
// What the read-only survey of the site finds (`status`, `doctor`) and the lines of the deployment
// plan (`plan`, and the destroy plan, which shares the row type).

#include <string>
#include <vector>

#include "site/api/plan_action.hpp"

namespace vorlis::site {

// One configured host name as DNS and HTTPS see it.
struct DomainInspection {
  std::string Domain{};                  // as configured
  std::vector<std::string> Addresses{};  // from the resolver; empty on failure
  std::string CNAME{};                   // the canonical name the resolver answered; empty on failure
  bool DNSMatches = false;               // DNS sends the name to the managed distribution
  bool DNSMatchKnown = false;            // the DNS test could decide; when false DNSMatches means nothing
  std::string DNSError{};                // "CNAME: %v; address: %v", only when both lookups failed
  int HTTPSStatus = 0;                   // of the HTTPS probe; 0 when not probed or failed
  std::string HTTPSError{};              // why the HTTPS probe failed

  friend bool operator==(const DomainInspection&, const DomainInspection&) = default;
};

// How far the site's provisioning got, as the advice after a failed command needs it: whether the
// bucket and the distribution exist, and the certificate's ACM status while there is no distribution
// (empty when none was found, or not looked for).
struct ProvisioningStage {
  bool BucketExists = false;
  bool DistributionExists = false;
  std::string CertificateStatus{};

  friend bool operator==(const ProvisioningStage&, const ProvisioningStage&) = default;
};

struct Inspection {
  std::string AccountID{};
  std::string Bucket{};
  bool BucketExists = false;
  bool VersioningEnabled = false;
  std::string CertificateARN{};  // empty when none was found
  std::string CertificateStatus{};
  std::string DistributionID{};  // empty when there is none
  std::string DistributionDomain{};
  std::string DistributionStatus{};
  std::string ActiveReleasePrefix{};        // the origin path served; empty for none
  std::string ActiveReleaseID{};            // empty unless the prefix lies below the bucket's releases root
  std::vector<DomainInspection> Domains{};  // the domain, then the aliases in configured order
  std::string ConfigurationFile{};
  double Requests24Hours = 0;
  double Error4xxRate24Hours = 0;  // percent
  double Error5xxRate24Hours = 0;  // percent
  std::string MetricsError{};      // the first failed metric query; the others were not made

  friend bool operator==(const Inspection&, const Inspection&) = default;
};

}  // namespace vorlis::site
