#pragma once
// Web identity federation as STS answers AssumeRoleWithWebIdentity: OpenID Connect providers
// registered in an account (IAM's CreateOpenIDConnectProvider: the issuer URL and its client ids),
// roles whose trust policy names one of them with conditions on the token's "aud" and "sub", and the
// checks of an ID token against both before a session of the role is handed out.
//
// The emulator also plays the identity provider: it holds an RSA key per issuer, publishes nothing,
// and signs ID tokens (RS256 JWTs) on request of the control API, as a CI system's OIDC issuer signs
// one for each job. AWS would fetch the issuer's keys from its JWKS document instead.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/core/accounts.hpp"
#include "awsemu/core/clock.hpp"
#include "awsemu/core/wire_errors.hpp"
#include "core/expected.hpp"

namespace awsemu {

// A role that trusts one provider: Principal {"Federated": <provider ARN>}, Action
// sts:AssumeRoleWithWebIdentity, Condition StringEquals "<host>:aud" and StringLike "<host>:sub".
struct WebIdentityRole {
  std::string accountId;
  std::string roleName;
  std::string issuer;                // the trusted provider's URL: "https://token.example"
  std::string audience;              // the "aud" it requires
  std::string subjectPattern = "*";  // matched against "sub" with * and ? wildcards
  int maxSessionSeconds = 3600;      // the role's MaxSessionDuration
  bool privileged = true;            // its sessions skip identity-policy evaluation
};

// What AssumeRoleWithWebIdentity answers on success.
struct WebIdentitySession {
  Credential credential;
  std::string subject;   // SubjectFromWebIdentityToken
  std::string audience;  // Audience
  std::string provider;  // Provider: the token's "iss"
};

// The request's parameters, as the form carries them.
struct WebIdentityRequest {
  std::string roleArn;
  std::string roleSessionName;
  std::string webIdentityToken;
  std::string durationSeconds;  // empty when absent
  bool hasRoleArn = false;
  bool hasRoleSessionName = false;
  bool hasWebIdentityToken = false;
};

class WebIdentity {
 public:
  // Registers, or replaces, the provider for `issuer` in `accountId` and answers its ARN
  // ("arn:aws:iam::<account>:oidc-provider/<issuer without https://>"). The issuer's signing key is
  // made the first time any account registers it.
  std::string addProvider(std::string_view accountId, std::string_view issuer,
                          std::vector<std::string> clientIds, std::string_view partition);
  // Adds, or replaces, a role; its provider must be registered in its account (false otherwise).
  bool addRole(WebIdentityRole role);
  // A signed ID token of a registered issuer; nullopt for an issuer no account registered.
  std::optional<std::string> issueToken(std::string_view issuer, std::string_view audience,
                                        std::string_view subject, Clock::TimePoint issuedAt,
                                        Clock::TimePoint expires);

  // Every check of AssumeRoleWithWebIdentity, in AWS's order: the parameters, the token's form, its
  // issuer's provider in the role's account, its signature, its audience, its expiry, and the role's
  // trust; then a session from `accounts`.
  vorlis::expected<WebIdentitySession, ApiFailure> assume(const WebIdentityRequest& request,
                                                          Clock::TimePoint now, Accounts& accounts) const;

  nlohmann::json save() const;
  void load(const nlohmann::json& state);

 private:
  struct Provider {
    std::string accountId;
    std::string issuer;
    std::vector<std::string> clientIds;
  };

  std::string keyFor(std::string_view issuer);  // PEM of the issuer's private key, made when absent

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> signingKeys_;  // issuer → PEM private key
  std::vector<Provider> providers_;
  std::vector<WebIdentityRole> roles_;
};

}  // namespace awsemu
