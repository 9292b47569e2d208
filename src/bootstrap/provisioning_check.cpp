/*
 * Asks STS, with the pasted keys themselves, which identity they belong to and accepts only an
 * administrator; blank input is refused before the loader or the network is used, and the first
 * failing step ends the check.
 */
#include "bootstrap/provisioning_check.hpp"

#include "aws/sts.hpp"
#include "bootstrap/administrator.hpp"
#include "core/text.hpp"

namespace vorlis::bootstrap {

Result<AdministratorIdentity> VerifyProvisioningCredentials(const Context& ctx, std::string_view region,
                                                            std::string_view accessKeyID,
                                                            std::string_view secretAccessKey,
                                                            std::string_view sessionToken,
                                                            const site::AwsSetupLoader& loadAws) {
  // Trimming serves this test only: the keys go on exactly as given. The session token is not
  // required, since long-term keys have none.
  if (text::trimSpace(accessKeyID).empty() || text::trimSpace(secretAccessKey).empty()) {
    return fail("both an access key ID and a secret access key are required");
  }
  if (text::trimSpace(region).empty()) return fail("an AWS region is required to verify credentials");

  auto setup = loadAws ? loadAws(ctx, region) : site::loadEnvironmentAwsSetup(ctx, region);
  if (!setup) return fail("configure pasted credentials: {}", setup.error());
  // This must come before the client is built from the setup; otherwise STS would answer for the
  // loader's own credentials.
  setup->credentials = aws::staticCredentials(
      {std::string(accessKeyID), std::string(secretAccessKey), std::string(sessionToken), std::nullopt});
  aws::sts::Client sts(std::string(region), setup->clientDependencies());

  auto identity = sts.GetCallerIdentity(ctx);
  if (!identity) return fail("verify pasted credentials: {}", identity.error());
  VORLIS_TRY(validateAdministratorIdentity(identity->Account, identity->Arn));
  return AdministratorIdentity{identity->Account, identity->Arn, arnPartition(identity->Arn)};
}

}  // namespace vorlis::bootstrap
