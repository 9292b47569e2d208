#pragma once
// The standard credential chain, in the order the official SDKs follow:
//   1. the profile named by AWS_PROFILE, when it is set (it wins over keys in the environment);
//   2. AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN);
//   3. web identity: AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN (or the profile's role_arn);
//   4. the default profile of the shared files;
//   5. container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI / _FULL_URI);
//   6. instance metadata, unless AWS_EC2_METADATA_DISABLED.
// Within a profile: role_arn (assumed with the credentials of source_profile, of
// credential_source, or of web_identity_token_file), then static keys, then single sign-on, then
// credential_process; a profile with none of them falls back to the container and the instance.
//
// The source is chosen once, from the environment and the files, when the chain is built; its
// credentials are fetched when first resolved. Temporary credentials are cached and fetched again
// 5 minutes before they expire, one fetch at a time, so the provider may be shared by any number
// of threads. Errors name the source and the profile, never a key, token or secret.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "aws/credentials/container.hpp"
#include "aws/credentials/credentials.hpp"
#include "aws/credentials/imds.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

struct CredentialsChainOptions {
  EnvLookup env;                            // null: the process environment
  std::shared_ptr<http::Client> transport;  // null: a transport of the chain's own
  // The region of the STS calls when the product names one; else AWS_REGION, AWS_DEFAULT_REGION,
  // the profile's region, and finally us-east-1.
  std::string region;
  std::function<Time()> now;  // null: the system clock
  std::chrono::minutes refreshMargin{5};
  RetryOptions retry;  // of the STS calls
  Sleeper sleeper;     // of the STS calls' retries; null: sleep on the Context
  // Where a relative container URI points and how long each instance-metadata request may take.
  std::string containerBase{kContainerCredentialsHost};
  std::chrono::milliseconds imdsTimeout{1000};
};

struct CredentialsChain {
  std::shared_ptr<CredentialsProvider> provider;
  // The chosen source, for messages: "environment", "profile \"dev\" (assume role)", ...
  std::string source;
};

// What the failure wraps when no credential source exists at all.
extern const Error ErrNoCredentialSource;

// Chooses the source. Fails when the configuration is invalid (AWS_PROFILE names a missing profile,
// a source_profile loop, a role without a source, a disallowed container URI) or when no source
// exists at all (ErrNoCredentialSource).
Result<CredentialsChain> buildCredentialsChain(const CredentialsChainOptions& options = {});

}  // namespace vorlis::aws
