/*
 * Makes the unsigned web identity call to STS and names sessions that have no name of their own.
 * The call is a form-encoded POST whose XML answer is decoded into credentials. Transport
 * failures, error statuses and unusable answers each come back as a different error.
 */
#include "aws/credentials/sts.hpp"

#include "aws/errors.hpp"
#include "aws/protocol/errors.hpp"
#include "aws/protocol/query.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::credential_sts {

Result<Credentials> assumeRoleWithWebIdentity(const Context& ctx, http::Client& transport,
                                              const Endpoint& endpoint, const WebIdentityRequest& input) {
  constexpr std::string_view kAction = "AssumeRoleWithWebIdentity";
  const ServiceInfo& info = serviceInfo(Service::kSts);
  query::Form form(kAction, info.apiVersion);
  form.add("RoleArn", input.roleArn)
      .add("RoleSessionName", input.roleSessionName)
      .add("WebIdentityToken", input.webIdentityToken);
  // Left out when unset, so that STS applies its own default duration.
  if (input.durationSeconds) form.add("DurationSeconds", std::to_string(*input.durationSeconds));
  http::Request request;
  request.method = "POST";
  request.url = endpoint.baseUrl() + "/";
  // Uses the endpoint's authority, so a port that belongs in the Host header is kept.
  request.headers.add("Host", endpoint.authority());
  request.headers.add("Content-Type", std::string(query::kContentType));
  request.body = http::Body::bytes(form.encode());
  auto response = transport.send(ctx, request);
  if (!response) return fail(wrap("STS AssumeRoleWithWebIdentity", response.error()));
  // The transport reports any status as a success, so error answers have to be turned into an
  // ApiError here, before the body is parsed as a result.
  if (response->status < 200 || response->status >= 300)
    return fail(apiError(protocol::parseErrorResponse(Protocol::kQuery, info, kAction, *response)));
  VORLIS_ASSIGN(query::Response parsed, query::parseResponse(response->body, kAction));
  // A pugixml node is a handle into the parsed document, so `parsed` must outlive the reads below.
  pugi::xml_node c = xml::child(parsed.result, "Credentials");
  Credentials creds;
  // Missing elements become empty strings, leaving the check at the end to reject an answer
  // without keys.
  creds.accessKeyId = xml::childText(c, "AccessKeyId").value_or("");
  creds.secretAccessKey = xml::childText(c, "SecretAccessKey").value_or("");
  creds.sessionToken = xml::childText(c, "SessionToken").value_or("");
  if (auto exp = xml::childText(c, "Expiration")) {
    auto when = parseIso8601(*exp);
    if (!when) return fail("STS AssumeRoleWithWebIdentity: decode response: Expiration is malformed");
    creds.expiration = *when;
  }
  if (creds.empty()) return fail("STS AssumeRoleWithWebIdentity: the response carries no credentials");
  return creds;
}

// One second after the epoch gives "vorlis-1000000000". Two calls with the same time give the same
// name.
std::string defaultRoleSessionName(Time now) {
  return fmt::format("vorlis-{}", now.sub(Time::fromUnix(0)).count());
}

}  // namespace vorlis::aws::credential_sts
