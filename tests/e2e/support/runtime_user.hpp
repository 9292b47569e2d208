#pragma once
// The runtime identity of a provisioned site in the emulator, made the way an operator's runtime
// user is: an IAM user whose only permission is the runtime site policy rendered from the site's
// real resources, and one access key of it. Everything is read and created with the emulator's
// administrator through the product's own AWS clients.

#include <memory>
#include <string>
#include <string_view>

#include "aws/setup.hpp"
#include "awsemu/core/emulator.hpp"
#include "core/error.hpp"

namespace vorlis::e2e {

struct RuntimeUserKey {
  std::string accessKeyId;
  std::string secretAccessKey;  // secret: never print it
};

// The administrator's clients set up against the emulator's HTTPS endpoint.
site::AwsSetup emulatorAdminSetup(const awsemu::Emulator& emulator);

// Renders the runtime policy of the site `domain` served by `distributionID` (certificate, origin
// access control and routing function read from the distribution's configuration, the bucket from
// the account and domain), creates `userName` under the site's IAM path with that policy as its
// only inline policy, and returns a new access key. The returned policy text is the one installed.
struct RuntimeUser {
  RuntimeUserKey key;
  std::string policy;
};
Result<RuntimeUser> createRuntimeUser(const awsemu::Emulator& emulator, std::string_view domain,
                                      std::string_view distributionID, std::string_view userName);

}  // namespace vorlis::e2e
