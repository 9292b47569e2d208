/*
 * Fetches the credentials of an instance's role in three requests that build on each other: the
 * first yields a session token, the second uses it to get a role name, and the third uses both.
 * Each request goes through send, which bounds its time and turns a transport failure or an
 * unsuccessful status into an error, so a failed step ends the fetch.
 */
#include "aws/credentials/imds.hpp"

#include "aws/credentials/remote.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::aws {
namespace {

constexpr std::string_view kSource = "instance metadata credentials";
constexpr std::string_view kCredentialsPath = "/latest/meta-data/iam/security-credentials/";

Result<http::Response> send(const Context& ctx, http::Client& transport, const ImdsSettings& settings,
                            http::Request request, std::string_view what) {
  // The timeout starts anew for each request, so at 1000 ms a whole fetch may take about 3
  // seconds.
  Context bounded = ctx.withTimeout(settings.timeout);
  auto response = transport.send(bounded, request, credentialReceiveOptions());
  if (!response) return fail(wrap(fmt::format("{}: {}", kSource, what), response.error()));
  VORLIS_TRY(requireSuccess(*response, fmt::format("{}: {}", kSource, what)));
  return response;
}

}  // namespace

std::optional<ImdsSettings> imdsSettingsFromEnvironment(const EnvLookup& env) {
  if (auto disabled = env("AWS_EC2_METADATA_DISABLED"); disabled && text::lowerAscii(*disabled) == "true")
    return std::nullopt;
  ImdsSettings settings;
  if (auto endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT"); endpoint && !endpoint->empty()) {
    settings.endpoint = *endpoint;
    // The request paths begin with '/', so a slash left here would be doubled.
    while (!settings.endpoint.empty() && settings.endpoint.back() == '/')
      settings.endpoint.pop_back();
  }
  return settings;
}

Result<Credentials> fetchImdsCredentials(const Context& ctx, http::Client& transport,
                                         const ImdsSettings& settings) {
  http::Request tokenRequest;
  tokenRequest.method = "PUT";
  tokenRequest.url = settings.endpoint + "/latest/api/token";
  tokenRequest.headers.add("X-aws-ec2-metadata-token-ttl-seconds", std::to_string(settings.tokenTtlSeconds));
  VORLIS_ASSIGN(http::Response token, send(ctx, transport, settings, tokenRequest, "get a session token"));
  // The token is copied into a header of the next two requests, where a line break would end the
  // header early.
  if (token.body.empty() || token.body.find_first_of("\r\n") != std::string::npos)
    return fail("{}: the session token is malformed", kSource);

  http::Request roleRequest;
  roleRequest.method = "GET";
  roleRequest.url = settings.endpoint + std::string(kCredentialsPath);
  roleRequest.headers.add("X-aws-ec2-metadata-token", token.body);
  VORLIS_ASSIGN(http::Response roles, send(ctx, transport, settings, roleRequest, "list the instance role"));
  // Only the first line is used: "a\nb" gives the role "a".
  std::string role = roles.body.substr(0, roles.body.find_first_of("\r\n"));
  if (role.empty()) return fail("{}: the instance has no role", kSource);
  // The name is appended to the URL path unescaped, so characters that would change the path or
  // start a query are refused.
  if (role.find_first_of("/?#% ") != std::string::npos)
    return fail("{}: the role name is malformed", kSource);

  http::Request credsRequest;
  credsRequest.method = "GET";
  credsRequest.url = settings.endpoint + std::string(kCredentialsPath) + role;
  credsRequest.headers.add("X-aws-ec2-metadata-token", token.body);
  VORLIS_ASSIGN(http::Response creds, send(ctx, transport, settings, credsRequest,
                                           fmt::format("get the credentials of role {}", quote(role))));
  return parseCredentialDocument(creds.body, kSource);
}

}  // namespace vorlis::aws
