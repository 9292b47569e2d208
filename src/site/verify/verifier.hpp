#pragma once
// HTTPS verification of the live site: the distribution proved to be the site's and reached by every
// host name's DNS, each file (a sample, or all) fetched from every host name and compared by SHA-256,
// and the target proved unchanged once the checks are done.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/verify_result.hpp"
#include "site/common/context.hpp"
#include "site/verify/snapshot.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class Infrastructure;
class ReleaseStore;

class Verifier {
 public:
  Verifier(SiteContext& site, Infrastructure& infra, ReleaseStore& releases)
      : site_(site), cfg_(site.config()), infra_(infra), releases_(releases) {}
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Fetches the local site files (a sample of at most two per host name unless `all`) over HTTPS
  // from every configured host name and compares their SHA-256; `wait` first waits for the
  // distribution. When the final revalidation fails, `result` holds the checks made beside the error.
  Status Verify(const Context& ctx, bool all, bool wait, VerifyResult& result);
  // The same for the release the lifecycle record names as active, without reading local files.
  Status VerifyRetained(const Context& ctx, bool all, bool wait, VerifyResult& result);

 private:
  // The distribution found, owned, carrying every host name and reached by each one's DNS, with its
  // configuration, ETag and active prefix; `wait` first waits for it and its invalidations.
  Result<httpsVerificationSnapshot> prepareHTTPSVerification(const Context& ctx, const SiteTarget& site,
                                                             bool wait);
  Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                           std::string_view distributionDomain);
  // The checks of `files` (the sample unless `all`) on every host name; fails only without a file.
  Result<std::vector<VerifyCheck>> verifyFilesOverHTTPS(const Context& ctx,
                                                        std::span<const sitefiles::File> files, bool all);
  // After the checks: the same distribution, configuration ETag, ownership and active prefix; and
  // (retained) the same lifecycle record.
  Status revalidateHTTPSVerificationTarget(const Context& ctx, const SiteTarget& site,
                                           const httpsVerificationSnapshot& snapshot);
  Status revalidateRetainedVerificationState(const Context& ctx, const ProvenSite& site,
                                             const httpsVerificationSnapshot& snapshot);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  ReleaseStore& releases_;
};

}  // namespace vorlis::site
