#pragma once
// The STS client (Query protocol, version 2011-06-15, regional): the caller's identity, and role
// credentials for a profile's `role_arn`. Shapes are named as in AWS's STS model, with only the
// members the product uses. AssumeRoleWithWebIdentity is not here: it is sent unsigned, which the
// signed service client base does not do.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "aws/client.hpp"
#include "aws/credentials/credentials.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::sts {

struct GetCallerIdentityInput {};
struct GetCallerIdentityOutput {
  std::string UserId{};
  std::string Account{};
  std::string Arn{};
};

struct AssumeRoleInput {
  std::string RoleArn{};
  std::string RoleSessionName{};
  std::optional<int> DurationSeconds{};
  std::string ExternalId{};
};
struct AssumedRoleUser {
  std::string AssumedRoleId{};
  std::string Arn{};
};
struct AssumeRoleOutput {
  // The role's temporary credentials with their expiry. Never logged: the formatter of
  // aws::Credentials redacts the secret and the token.
  aws::Credentials Credentials{};
  sts::AssumedRoleUser AssumedRoleUser{};
};

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  // An STS client in `region` with the given dependencies.
  Client(std::string region, ClientDependencies deps);

  Result<GetCallerIdentityOutput> GetCallerIdentity(const Context& ctx,
                                                    const GetCallerIdentityInput& input = {});
  Result<AssumeRoleOutput> AssumeRole(const Context& ctx, const AssumeRoleInput& input);

 private:
  std::shared_ptr<ServiceClient> service_;
};

}  // namespace vorlis::aws::sts
