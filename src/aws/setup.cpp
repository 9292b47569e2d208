#include "aws/setup.hpp"

#include <utility>

#include "aws/credentials/chain.hpp"
#include "aws/credentials/files.hpp"
#include "aws/credentials/region.hpp"

namespace vorlis::site {

namespace {

// A credential source that could not be chosen. The failure is kept until credentials are asked
// for, so that the manager reports it as the credential failure it is.
class UnavailableCredentialsProvider final : public aws::CredentialsProvider {
 public:
  explicit UnavailableCredentialsProvider(Error error) : error_(std::move(error)) {}

  Result<aws::Credentials> resolve(const Context& ctx) override {
    VORLIS_TRY(ctx.check());
    return fail(error_);
  }

 private:
  Error error_;
};

}  // namespace

aws::ClientDependencies AwsSetup::clientDependencies() const {
  aws::ClientDependencies deps;
  deps.credentials = credentials;
  deps.transport = transport;
  deps.endpoints = endpoints;
  deps.retry = retry;
  deps.sleeper = sleeper;
  return deps;
}

Result<AwsSetup> loadEnvironmentAwsSetup(const Context& ctx, std::string_view region,
                                         const aws::EnvLookup& env) {
  VORLIS_TRY(ctx.check());
  VORLIS_ASSIGN(aws::SharedConfig shared, aws::loadSharedConfig(env));
  AwsSetup setup;
  setup.endpoints = aws::EndpointResolver(env, aws::configEndpoints(shared, aws::selectedProfileName(env)));
  // Resolving one endpoint validates the region and the overrides before any client is built.
  VORLIS_TRY(setup.endpoints.resolve(aws::Service::kSts, region));
  VORLIS_ASSIGN(setup.retry, aws::retryOptionsFromEnvironment(env));
  setup.transport = std::make_shared<aws::http::Client>(aws::http::withCaBundleFromEnvironment({}, env));
  aws::CredentialsChainOptions options;
  options.env = env;
  options.transport = setup.transport;
  options.region = std::string(region);
  options.retry = setup.retry;
  auto chain = aws::buildCredentialsChain(options);
  if (chain) {
    setup.credentials = chain->provider;
  } else {
    setup.credentials = std::make_shared<UnavailableCredentialsProvider>(chain.error());
  }
  return setup;
}

}  // namespace vorlis::site
