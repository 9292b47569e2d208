// The advice under a failure line (see repair_hints.hpp).

#include "cli/repair_hints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "aws/credentials/chain.hpp"
#include "aws/errors.hpp"

namespace vorlis::cli {

namespace {

// Codes of a request whose temporary credentials have run out.
constexpr std::array<std::string_view, 3> kExpiredCodes = {"ExpiredToken", "ExpiredTokenException",
                                                           "TokenRefreshRequired"};
// Codes of a request signed with credentials the service does not accept: an access key it does not
// know, a secret that does not match it, or a signature dated by a wrong clock. Some of them come
// with status 403, so they are told apart before the refusals of a known identity.
constexpr std::array<std::string_view, 6> kRejectedCodes = {
    "InvalidClientTokenId",  "InvalidAccessKeyId",        "UnrecognizedClientException",
    "SignatureDoesNotMatch", "InvalidSignatureException", "RequestTimeTooSkewed"};

constexpr std::string_view kAdministratorSources =
    "exported, from an AWS profile, or saved by `vorlis login`";

bool oneOf(std::string_view code, std::span<const std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The site bucket is missing: S3 names the bucket absent, or a HeadBucket (whose answer has no
// body) found nothing. Every S3 request of the commands is one on the site bucket.
bool siteBucketMissing(const aws::ApiError& api) {
  if (api.service != "S3") return false;
  return api.code == "NoSuchBucket" || (api.operation == "HeadBucket" && api.httpStatus == 404);
}

std::string undeployed() {
  return "the site has not been deployed (its S3 bucket does not exist): run `vorlis bootstrap-user "
         "--deploy` with administrator credentials";
}

std::string commandName(const FailedCommand& failed) {
  return failed.command.empty() ? std::string("this command") : fmt::format("`{}`", failed.command);
}

}  // namespace

std::optional<std::string> causeHint(const Error& err, const FailedCommand& failed) {
  if (is(err, aws::ErrNoCredentialSource)) {
    return fmt::format(
        "no AWS credentials were found: use administrator credentials ({}), or, for the site's own "
        "commands, `source` the credentials file that `vorlis bootstrap-user` saved",
        kAdministratorSources);
  }
  const aws::ApiError* api = as<aws::ApiError>(err);
  if (api == nullptr) return std::nullopt;
  if (oneOf(api->code, kExpiredCodes)) {
    return "the AWS credentials in use have expired: renew the session, or use current credentials, and "
           "run the command again";
  }
  if (oneOf(api->code, kRejectedCodes)) {
    return "AWS does not accept the credentials in use (an unknown, deleted or rotated access key, a "
           "secret that does not match it, or a wrong system clock): `source` the credentials file that "
           "`vorlis bootstrap-user` saved last, or export current credentials, and run the command again";
  }
  if (siteBucketMissing(*api)) return undeployed();
  // The identity read needs no permission, so a refusal of it says nothing about what the
  // credentials may do.
  const bool identityRead = api->service == "STS" && api->operation == "GetCallerIdentity";
  if (site::isAccessDeniedError(err) && !identityRead) {
    if (failed.needs == CommandCredentials::kAdministrator) {
      return fmt::format(
          "AWS denied this to the credentials in use: {} needs administrator credentials, which the "
          "site's runtime user does not have; run it with administrator credentials ({})",
          commandName(failed), kAdministratorSources);
    }
    return "AWS denied this to the credentials in use: the site's runtime user may only publish to the "
           "infrastructure as it was provisioned; for a changed configuration or new infrastructure, run "
           "`vorlis bootstrap-user --provision` with administrator credentials";
  }
  return std::nullopt;
}

std::optional<std::string> stageHint(const site::ProvisioningStage& stage) {
  if (!stage.BucketExists) return undeployed();
  if (!stage.DistributionExists && stage.CertificateStatus == site::kCertificatePendingValidation) {
    return "the site's TLS certificate is still waiting for DNS validation, so its CloudFront distribution "
           "does not exist yet: `vorlis doctor` shows the validation record to publish; once the "
           "certificate is issued, run `vorlis bootstrap-user --deploy` again";
  }
  return std::nullopt;
}

void printRepairHint(std::ostream& out, const Context& ctx, const Error& err, const FailedCommand& failed,
                     const ProvisioningProbe& probe) {
  std::optional<std::string> hint = causeHint(err, failed);
  if (!hint && probe && as<aws::ApiError>(err) == nullptr && !ctx.done()) {
    if (auto stage = probe(ctx)) hint = stageHint(*stage);
  }
  if (hint) out << *hint << "\n";
}

}  // namespace vorlis::cli
