#pragma once
// What the site manager needs from the AWS layer to build its service clients: the credential
// source, the shared transport, the endpoint resolver, the retry settings and the sleeper between
// retries. `New` loads it from the process environment; tests and callers with their own
// transport or endpoints pass a loader of their own.

#include <functional>
#include <memory>
#include <string_view>

#include "aws/client.hpp"
#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::site {

struct AwsSetup {
  std::shared_ptr<aws::CredentialsProvider> credentials;
  std::shared_ptr<aws::http::Client> transport;
  aws::EndpointResolver endpoints;
  aws::RetryOptions retry;
  aws::Sleeper sleeper;  // null: wait on the request's Context

  // The dependencies of one service client; every client gets its own retryer from `retry`.
  aws::ClientDependencies clientDependencies() const;
};

// Loads the AWS configuration for clients in `region`.
using AwsSetupLoader = std::function<Result<AwsSetup>(const Context& ctx, std::string_view region)>;

// The configuration of the process environment and the shared AWS files, as the official tools
// read it: credentials from the standard chain (aws/credentials/chain.hpp: environment keys, the
// profile of AWS_PROFILE, web identity, single sign-on, container and instance roles), endpoint
// overrides from AWS_ENDPOINT_URL_<SERVICE>, the profile's `services` section, AWS_ENDPOINT_URL and
// the profile's `endpoint_url`, extra trust roots from AWS_CA_BUNDLE, and the retry mode and
// attempts from AWS_RETRY_MODE and AWS_MAX_ATTEMPTS. Role assumption calls STS in `region`. A
// credential source that cannot be chosen fails when credentials are first resolved.
Result<AwsSetup> loadEnvironmentAwsSetup(const Context& ctx, std::string_view region,
                                         const aws::EnvLookup& env = aws::processEnvironment());

}  // namespace vorlis::site
