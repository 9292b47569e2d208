/*
 * Gives tests an administrator's AWS setup that points at a running emulator, and uses it to build
 * an IAM user for one site. The distribution's configuration is read first and turned into
 * resource identifiers, these go into a policy text, and only then are the user, its inline policy
 * and its access key created, in that order. Bucket, IAM path and policy name derive from the
 * account and domain, so the domain has to be the one the site was provisioned with.
 */
#include "support/runtime_user.hpp"

#include "aws/cloudfront/client.hpp"
#include "aws/credentials/credentials.hpp"
#include "aws/http.hpp"
#include "aws/iam.hpp"
#include "awsemu/core/accounts.hpp"
#include "bootstrap/runtime_policy.hpp"
#include "core/context.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"

namespace vorlis::e2e {

site::AwsSetup emulatorAdminSetup(const awsemu::Emulator& emulator) {
  site::AwsSetup setup;
  setup.credentials =
      aws::staticCredentials({std::string(awsemu::defaults::kAdminAccessKeyId),
                              std::string(awsemu::defaults::kAdminSecretAccessKey), "", std::nullopt});
  setup.transport =
      std::make_shared<aws::http::Client>(aws::http::ClientOptions{.caFile = emulator.caFile().string()});
  // Copied into the lookup below, which therefore holds no reference to the emulator object. The
  // address is still this emulator's, so a setup has to be made again after a restart.
  const std::string endpoint = emulator.httpsEndpoint();
  setup.endpoints = aws::EndpointResolver([endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return endpoint;
    return std::nullopt;
  });
  return setup;
}

namespace {

// The site's resources as its distribution uses them.
Result<bootstrap::RuntimeResources> siteResources(const Context& ctx, aws::cloudfront::Client& cf,
                                                  std::string_view distributionID) {
  VORLIS_ASSIGN(auto current, cf.GetDistributionConfig(ctx, {.Id = std::string(distributionID)}));
  if (!current.DistributionConfig) return fail("distribution {} has no configuration", distributionID);
  const auto& config = *current.DistributionConfig;
  // The certificate, access control and function stay unset when the configuration does not name
  // them; that is not an error here.
  bootstrap::RuntimeResources resources{.AccountID = std::string(awsemu::defaults::kAccountId),
                                        .DistributionID = std::string(distributionID)};
  if (auto viewer = config.viewerCertificate(); viewer && viewer->ACMCertificateArn) {
    resources.CertificateARN = *viewer->ACMCertificateArn;
  }
  // The loop does not stop at a match, so among several origins with an access control the last
  // one counts.
  for (const auto& origin : config.origins()) {
    if (auto oac = origin.originAccessControlId(); oac && !oac->empty()) resources.OACID = *oac;
  }
  if (auto behavior = config.defaultCacheBehavior()) {
    for (const auto& association : behavior->functionAssociations()) {
      if (association.EventType == "viewer-request") resources.FunctionARN = association.FunctionARN;
    }
  }
  return resources;
}

}  // namespace

Result<RuntimeUser> createRuntimeUser(const awsemu::Emulator& emulator, std::string_view domain,
                                      std::string_view distributionID, std::string_view userName) {
  const Context ctx = Context::background();
  const site::AwsSetup setup = emulatorAdminSetup(emulator);
  aws::cloudfront::Client cf(setup.clientDependencies());
  aws::iam::Client iam(setup.clientDependencies());

  // Reading and rendering come before the first IAM call, so a distribution that cannot be read
  // leaves no half-made user behind.
  VORLIS_ASSIGN(const auto resources, siteResources(ctx, cf, distributionID));
  const std::string account(awsemu::defaults::kAccountId);
  const std::string bucket = naming::bucketName("", account, domain);
  RuntimeUser user;
  VORLIS_ASSIGN(user.policy,
                bootstrap::RuntimeSitePolicy("aws", account, bucket, "", {std::string(domain)}, resources));

  const naming::Namespace& ns = naming::ForBucket(bucket);
  const std::string name(userName);
  VORLIS_TRY(iam.CreateUser(ctx, {.Path = ns.IAMPath(), .UserName = name}));
  VORLIS_TRY(iam.PutUserPolicy(
      ctx, {.UserName = name, .PolicyName = ns.InlinePolicyName(), .PolicyDocument = user.policy}));
  // IAM gives out the secret only in the answer to this call, so it has to be kept from here.
  VORLIS_ASSIGN(const auto created, iam.CreateAccessKey(ctx, {.UserName = name}));
  user.key = {created.AccessKey.AccessKeyId, created.AccessKey.SecretAccessKey};
  return user;
}

}  // namespace vorlis::e2e
