/*
 * Loads what AWS clients need from environment variables: endpoints, retry options, an HTTP
 * transport and a credentials provider, gathered in one AwsSetup. clientDependencies then hands
 * the same parts to each client built from it. Missing access keys do not fail the load, since the
 * provider looks at them only when resolve is called.
 */
#include "site/aws_setup.hpp"

#include <utility>

namespace vorlis::site {

namespace {

// The access keys of the environment, read when credentials are first asked for.
class EnvironmentCredentialsProvider final : public aws::CredentialsProvider {
 public:
  explicit EnvironmentCredentialsProvider(aws::EnvLookup env) : env_(std::move(env)) {}

  Result<aws::Credentials> resolve(const Context& ctx) override {
    VORLIS_TRY(ctx.check());
    aws::Credentials c;
    c.accessKeyId = env_("AWS_ACCESS_KEY_ID").value_or("");
    c.secretAccessKey = env_("AWS_SECRET_ACCESS_KEY").value_or("");
    c.sessionToken = env_("AWS_SESSION_TOKEN").value_or("");
    // The ID and the secret are required, and an empty value counts as unset. The session token
    // may stay empty, as long-term keys have none.
    if (c.accessKeyId.empty()) return fail("AWS_ACCESS_KEY_ID is not set");
    if (c.secretAccessKey.empty()) return fail("AWS_SECRET_ACCESS_KEY is not set");
    return c;
  }

 private:
  aws::EnvLookup env_;
};

}  // namespace

aws::ClientDependencies AwsSetup::clientDependencies() const {
  aws::ClientDependencies deps;
  deps.credentials = credentials;
  deps.transport = transport;
  deps.endpoints = endpoints;
  deps.retry = retry;
  // Keeps its default after loadEnvironmentAwsSetup, which does not set it.
  deps.sleeper = sleeper;
  return deps;
}

Result<AwsSetup> loadEnvironmentAwsSetup(const Context& ctx, std::string_view region,
                                         const aws::EnvLookup& env) {
  VORLIS_TRY(ctx.check());
  AwsSetup setup;
  setup.endpoints = aws::EndpointResolver(env);
  // Resolving one endpoint validates the region and the overrides before any client is built.
  VORLIS_TRY(setup.endpoints.resolve(aws::Service::kSts, region));
  VORLIS_ASSIGN(setup.retry, aws::retryOptionsFromEnvironment(env));
  setup.transport = std::make_shared<aws::http::Client>(aws::http::withCaBundleFromEnvironment({}, env));
  setup.credentials = std::make_shared<EnvironmentCredentialsProvider>(env);
  return setup;
}

}  // namespace vorlis::site
