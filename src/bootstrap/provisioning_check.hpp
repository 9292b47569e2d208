#pragma once
// The check of credentials pasted at `vorlis login`: they must name an administrator identity of the
// commercial partition (not the account's root) before anything is saved.

#include <string_view>

#include "aws/setup.hpp"
#include "bootstrap/service.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::bootstrap {

// Asks STS who the credentials belong to and validates the answer as an administrator identity.
// `loadAws` gives the transport and endpoints (null: the process environment); its credential source
// is replaced by the given keys.
Result<AdministratorIdentity> VerifyProvisioningCredentials(const Context& ctx, std::string_view region,
                                                            std::string_view accessKeyID,
                                                            std::string_view secretAccessKey,
                                                            std::string_view sessionToken,
                                                            const site::AwsSetupLoader& loadAws = nullptr);

}  // namespace vorlis::bootstrap
