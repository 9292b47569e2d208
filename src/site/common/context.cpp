/*
 * Builds and holds what the site's steps share: the configuration, the AWS clients, the progress
 * writer, clock, resolver and HTTPS probe, and the account and bucket identity learned during a
 * run. The three factories go through build, which loads the AWS setup, checks that credentials
 * resolve and only then constructs the context. accountIdentity asks STS and records the answer,
 * which the expected-owner and CloudFront identity getters read back without a call, so it or
 * resolveTarget has to run before them.
 */
#include "site/common/context.hpp"

#include <utility>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "aws/cloudwatch.hpp"
#include "aws/s3/client.hpp"
#include "aws/sts.hpp"
#include "core/quote.hpp"
#include "naming/site_names.hpp"

namespace vorlis::site {

namespace {

// The region of the services that CloudFront depends on: its certificates and its metrics.
constexpr std::string_view kCloudFrontHomeRegion = "us-east-1";

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// cfg_ has to be declared before s3_ and sts_, which read cfg_.Region. Options left unset get
// their defaults here.
SiteContext::SiteContext(ConstructionKey, config::Config cfg, std::shared_ptr<Progress> progress,
                         const AwsSetup& setup, ManagerOptions options, bool provisioning)
    : cfg_(std::move(cfg)),
      s3_(std::make_unique<aws::s3::Client>(cfg_.Region, setup.clientDependencies())),
      acm_(
          std::make_unique<aws::acm::Client>(std::string(kCloudFrontHomeRegion), setup.clientDependencies())),
      cf_(std::make_unique<aws::cloudfront::Client>(setup.clientDependencies())),
      cw_(std::make_unique<aws::cloudwatch::Client>(std::string(kCloudFrontHomeRegion),
                                                    setup.clientDependencies())),
      sts_(std::make_unique<aws::sts::Client>(cfg_.Region, setup.clientDependencies())),
      progress_(progressOrDiscard(std::move(progress))),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      resolver_(options.resolver ? std::move(options.resolver) : systemResolver()),
      https_(options.https ? std::move(options.https) : systemHttpsProbe()),
      infrastructureProvisioning_(provisioning) {}

// Defaulted here, where the client headers are included, because a unique_ptr needs the complete
// type of its client to delete it.
SiteContext::~SiteContext() = default;

Result<std::unique_ptr<SiteContext>> SiteContext::build(const Context& ctx,
                                                        std::shared_ptr<Progress> progress,
                                                        const config::Config& cfg, ManagerOptions options,
                                                        std::optional<aws::Credentials> credentials,
                                                        bool provisioning) {
  AwsSetupLoader load = options.loadAws ? std::move(options.loadAws)
                                        : AwsSetupLoader([](const Context& c, std::string_view region) {
                                            return loadEnvironmentAwsSetup(c, region);
                                          });
  auto setup = load(ctx, cfg.Region);
  if (!setup) return fail(wrap("load AWS configuration", setup.error()));
  // Given credentials replace the loaded provider, but the loader still supplies the endpoints,
  // retry options and transport. With loadEnvironmentAwsSetup this works without access keys in
  // the environment, because its provider has not read them yet.
  if (credentials) setup->credentials = aws::staticCredentials(std::move(*credentials));
  if (!setup->credentials) return fail("load AWS credentials from environment: no credential source");
  // Resolved once now, with the value dropped, so that missing keys fail the construction instead
  // of the first AWS call.
  if (auto resolved = setup->credentials->resolve(ctx); !resolved) {
    return fail(wrap("load AWS credentials from environment", resolved.error()));
  }
  return std::make_unique<SiteContext>(ConstructionKey{}, cfg, std::move(progress), *setup,
                                       std::move(options), provisioning);
}

Result<std::unique_ptr<SiteContext>> SiteContext::New(const Context& ctx, std::shared_ptr<Progress> progress,
                                                      const config::Config& cfg, ManagerOptions options) {
  return build(ctx, std::move(progress), cfg, std::move(options), std::nullopt, false);
}

Result<std::unique_ptr<SiteContext>> SiteContext::NewProvisioning(const Context& ctx,
                                                                  std::shared_ptr<Progress> progress,
                                                                  const config::Config& cfg,
                                                                  ManagerOptions options) {
  return build(ctx, std::move(progress), cfg, std::move(options), std::nullopt, true);
}

// A context made this way may not provision: assertInfrastructureProvisioningAllowed refuses, as
// it does after New.
Result<std::unique_ptr<SiteContext>> SiteContext::NewWithCredentials(const Context& ctx,
                                                                     const config::Config& cfg,
                                                                     std::shared_ptr<Progress> progress,
                                                                     aws::Credentials credentials,
                                                                     ManagerOptions options) {
  return build(ctx, std::move(progress), cfg, std::move(options), std::move(credentials), false);
}

Result<AccountIdentity> SiteContext::accountIdentity(const Context& ctx) {
  auto answer = sts_->GetCallerIdentity(ctx);
  if (!answer) return fail(wrap("read AWS account identity", answer.error()));
  VORLIS_ASSIGN(CallerIdentity identity, validateCallerIdentity(*answer));
  // Recorded only after validation, so a failed call or an invalid answer does not touch the
  // identity recorded earlier.
  identity_.record(identity);
  return AccountIdentity{identity.accountID, identity.partition};
}

Result<SiteTarget> SiteContext::resolveTarget(const Context& ctx) {
  VORLIS_ASSIGN(AccountIdentity identity, accountIdentity(ctx));
  AccountID account(std::move(identity.accountID));
  // Derived before the return statement, which moves account away.
  BucketName bucket = bucketName(account);
  return SiteTarget(std::move(account), Partition(std::move(identity.partition)), std::move(bucket));
}

std::string SiteContext::expectedBucketOwner() const {
  return identity_.account();
}

std::pair<std::string, std::string> SiteContext::expectedCloudFrontIdentity() const {
  return identity_.cloudFrontIdentity();
}

Status SiteContext::rememberBucketOwnership(std::string_view bucket, std::string_view ownershipID) {
  if (bucket.empty() || ownershipID.empty()) return fail("validated S3 bucket ownership is incomplete");
  // A returned value is the ID remembered earlier for this bucket and is treated as a conflict: if
  // one ID was remembered and a different one arrives, the call fails and names both.
  if (std::optional<std::string> earlier = identity_.rememberOwnershipID(bucket, ownershipID)) {
    return fail("refusing S3 bucket {} because its ownership ID changed from {} to {}", quote(bucket),
                quote(*earlier), quote(ownershipID));
  }
  return {};
}

std::string SiteContext::rememberedBucketOwnership(std::string_view bucket) const {
  return identity_.ownershipID(bucket);
}

BucketName SiteContext::bucketName(const AccountID& account) const {
  return BucketName(naming::bucketName(cfg_.Bucket, account.view(), cfg_.Domain));
}

std::vector<std::string> SiteContext::allDomains() const {
  return config::allDomains(cfg_);
}

// A guard to call before creating or repairing infrastructure. It reports the flag fixed at
// construction and does not ask AWS what the credentials may do.
Status SiteContext::assertInfrastructureProvisioningAllowed() const {
  if (infrastructureProvisioning_) return {};
  return fail(ErrInfrastructureProvisioningRequired);
}

}  // namespace vorlis::site
