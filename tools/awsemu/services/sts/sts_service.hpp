#pragma once
// STS in the Query protocol: GetCallerIdentity for every kind of caller, in the configured
// partition, and AssumeRoleWithWebIdentity, which AWS answers without a signature, for roles that
// trust an OpenID Connect provider (web_identity.hpp). Temporary credentials of other assumed roles
// are minted through the control API.
//
// Control actions (POST /_awsemu/sts/<action>, JSON body):
//   blank-account      {"access_key_id": "AKIA…", "blank": true}: GetCallerIdentity answers this key
//                      with an empty Account, so that a client's refusal of such an answer can be
//                      tested; "blank": false undoes it.
//   oidc-provider      {"url": "https://token.example", "client_ids": ["sts.amazonaws.com"],
//                      "account_id": "…"}: registers the identity provider in the account (default:
//                      the main account); answers {"arn": …}.
//   web-identity-role  {"role_name": "deployer", "provider": "https://token.example",
//                      "audience": "sts.amazonaws.com", "subject": "repo:org/site:*",
//                      "max_session_duration": 3600, "privileged": true, "account_id": "…"}: a role
//                      that trusts the provider for tokens with that audience and a matching subject;
//                      answers {"role_arn": …}.
//   web-identity-token {"issuer": "https://token.example", "audience": "sts.amazonaws.com",
//                      "subject": "repo:org/site:ref:refs/heads/main", "expires_in": 300}: an ID token
//                      signed by the issuer, valid from the emulator's now; answers {"token": …}.

#include <mutex>
#include <set>
#include <string>

#include "awsemu/core/service.hpp"
#include "awsemu/services/sts/web_identity.hpp"

namespace awsemu {

class StsService final : public Service {
 public:
  explicit StsService(Runtime& runtime) : runtime_(runtime) {}

  std::string_view signingName() const override { return "sts"; }
  ErrorStyle errorStyle() const override {
    return {Protocol::kQuery, "https://sts.amazonaws.com/doc/2011-06-15/"};
  }
  std::string operationName(const Request& request) const override;
  bool acceptsUnsigned(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

 private:
  Response getCallerIdentity(const Request& request);
  Response assumeRoleWithWebIdentity(const Request& request);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> blankAccountKeys_;
  WebIdentity webIdentity_;
};

}  // namespace awsemu
