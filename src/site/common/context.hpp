#pragma once
// What every feature of the site manager shares during one command: the resolved configuration, one
// client per AWS service (S3, CloudFront and STS in the configured region; ACM and CloudWatch in
// us-east-1, where CloudFront's certificates and metrics live), the clock that bounded waits
// measure, the resolver and HTTPS probe that reach the live site, the progress writer, the
// provisioning right, and the identity state learnt from AWS.
//
// The clients are reached only by the feature objects (site/infra, site/releases, site/verify,
// site/deploy), which own the rules around them: ownership proofs, the lease, the provisioning gate.
// Nothing outside src/site sees a context; the command layer holds the `Manager` facade.
//
// One context serves one command of one process and is driven by one thread at a time, except for
// the lease heartbeat, which issues S3 requests through it concurrently; the identity state is
// therefore guarded (site/common/identity.hpp).

#include <fmt/core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/setup.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"
#include "site/api/errors.hpp"
#include "site/api/manager_options.hpp"
#include "site/common/identity.hpp"
#include "site/common/site_target.hpp"
#include "site/common/uncertain_create.hpp"

namespace vorlis::aws {
namespace s3 {
class Client;
}
namespace cloudfront {
class Client;
}
namespace acm {
class Client;
}
namespace cloudwatch {
class Client;
}
namespace sts {
class Client;
}
}  // namespace vorlis::aws

namespace vorlis::site {

struct AccountIdentity {
  std::string accountID;
  std::string partition;
};

class SiteContext {
 public:
  // A context for content work: infrastructure that is absent or has drifted is refused, not
  // repaired. The AWS configuration is loaded for `cfg.Region` and its credentials are resolved
  // once, at once, so that missing credentials fail here. Without a progress writer, progress is
  // discarded.
  static Result<std::unique_ptr<SiteContext>> New(const Context& ctx, std::shared_ptr<Progress> progress,
                                                  const config::Config& cfg, ManagerOptions options = {});
  // Like `New`, and allowed to create and repair the site's infrastructure (administrator flows).
  static Result<std::unique_ptr<SiteContext>> NewProvisioning(const Context& ctx,
                                                              std::shared_ptr<Progress> progress,
                                                              const config::Config& cfg,
                                                              ManagerOptions options = {});
  // Like `New`, with the given static credentials in place of the configured credential source.
  static Result<std::unique_ptr<SiteContext>> NewWithCredentials(const Context& ctx,
                                                                 const config::Config& cfg,
                                                                 std::shared_ptr<Progress> progress,
                                                                 aws::Credentials credentials,
                                                                 ManagerOptions options = {});

  SiteContext(const SiteContext&) = delete;
  SiteContext& operator=(const SiteContext&) = delete;
  ~SiteContext();

  const config::Config& config() const { return cfg_; }
  // The error document for the rest of this command (a recovery serves the retained 404 page); the
  // caller restores the configured value when its run ends.
  void setErrorDocument(std::string document) { cfg_.ErrorDocument = std::move(document); }
  const Clock& clock() const { return *clock_; }
  bool infrastructureProvisioning() const { return infrastructureProvisioning_; }

  aws::s3::Client& s3() const { return *s3_; }
  aws::cloudfront::Client& cloudfront() const { return *cf_; }
  aws::acm::Client& acm() const { return *acm_; }
  aws::cloudwatch::Client& cloudwatch() const { return *cw_; }
  // The DNS look-ups and the HTTPS requests of verification and inspection.
  Resolver& resolver() const { return *resolver_; }
  HttpsProbe& https() const { return *https_; }

  // --- Identity ------------------------------------------------------------------------------

  // Reads the caller identity from STS (every time; nothing is cached) and refuses an empty
  // account, an unparsable caller ARN, a partition other than "aws" and root credentials; on
  // success records account and partition for the rest of the command.
  Result<AccountIdentity> accountIdentity(const Context& ctx);
  // The site this command works on: the account identity, read as `accountIdentity` reads it, and
  // the site bucket named for it. Every operation resolves it once, first.
  Result<SiteTarget> resolveTarget(const Context& ctx);
  // The recorded account id; empty before the first identity read. Requests take theirs from the
  // resolved site (SiteTarget), not from here.
  std::string expectedBucketOwner() const;
  // The recorded partition and account id; empty before the first identity read.
  std::pair<std::string, std::string> expectedCloudFrontIdentity() const;
  // Remembers the validated ownership id of a bucket; a different id for a bucket already
  // remembered is refused.
  Status rememberBucketOwnership(std::string_view bucket, std::string_view ownershipID);
  // The ownership id remembered for the bucket, empty when none.
  std::string rememberedBucketOwnership(std::string_view bucket) const;

  // --- Names, progress, the provisioning gate ------------------------------------------------

  // The configured bucket, or the current namespace's name for the account and domain; derived once
  // per command, by `resolveTarget`.
  BucketName bucketName(const AccountID& account) const;
  // The primary domain followed by the aliases in configured order.
  std::vector<std::string> allDomains() const;
  // Writes one progress line (the line feed is added).
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) const {
    progress_->write(fmt::format(format, std::forward<Args>(args)...) + "\n");
  }
  // The progress writer itself, for the reports of a batch of file writes (core/progress.hpp).
  Progress& progress() const { return *progress_; }
  // Succeeds only for a context made by `NewProvisioning`; otherwise fails with
  // ErrInfrastructureProvisioningRequired. Applied before anything is created or repaired.
  Status assertInfrastructureProvisioningAllowed() const;

  // After a create whose outcome is in doubt: looks for the resource again for up to 10 seconds of
  // this context's clock, asserting the held lease before every lookup (site/common/uncertain_create.hpp).
  template <class T>
  Result<std::optional<T>> reconcileUncertainCreate(
      Mutation& mutation, const std::function<Result<std::optional<T>>(const Context&)>& discover) const {
    return site::reconcileUncertainCreate<T>(mutation, *clock_, discover);
  }

 private:
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  SiteContext(ConstructionKey, config::Config cfg, std::shared_ptr<Progress> progress, const AwsSetup& setup,
              ManagerOptions options, bool provisioning);

 private:
  static Result<std::unique_ptr<SiteContext>> build(const Context& ctx, std::shared_ptr<Progress> progress,
                                                    const config::Config& cfg, ManagerOptions options,
                                                    std::optional<aws::Credentials> credentials,
                                                    bool provisioning);

  config::Config cfg_;
  std::unique_ptr<aws::s3::Client> s3_;
  std::unique_ptr<aws::acm::Client> acm_;
  std::unique_ptr<aws::cloudfront::Client> cf_;
  std::unique_ptr<aws::cloudwatch::Client> cw_;
  std::unique_ptr<aws::sts::Client> sts_;
  std::shared_ptr<Progress> progress_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<Resolver> resolver_;
  std::shared_ptr<HttpsProbe> https_;
  IdentityState identity_;
  bool infrastructureProvisioning_ = false;
};

}  // namespace vorlis::site
