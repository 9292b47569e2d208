#pragma once
// What a deploy (or the recovery of a retained release) reports, filled as far as the run got.

#include <string>
#include <vector>

#include "dns/records.hpp"

namespace vorlis::site {

struct DeployResult {
  std::string Bucket;
  std::string CertificateARN;
  std::string CertificateStatus;  // as ACM reports it: "ISSUED", "PENDING_VALIDATION", ...
  std::vector<DNSRecord> ValidationRecords;
  std::string DistributionID;
  std::string DistributionDomain;
  std::string DistributionStatus;
  DNSRecord SiteRecord;                // the first of SiteRecords
  std::vector<DNSRecord> SiteRecords;  // the primary domain first, then the aliases in order
  std::string ReleaseID;
  std::string ReleasePrefix;
  std::string InvalidationID;
};

}  // namespace vorlis::site
