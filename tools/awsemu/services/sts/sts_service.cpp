/*
 * Answers two STS actions, GetCallerIdentity and AssumeRoleWithWebIdentity, and offers control
 * actions that prepare what they return. The action name is read from the request parameters, and
 * handle() then branches on the operation stored in the request. For web identity the control
 * actions build on each other: a provider is registered first, then a role that trusts it and a
 * token it issues, and assumeRoleWithWebIdentity() hands role and token to webIdentity_ for a
 * session. Separately, blankAccountKeys_, guarded by mutex_, lists access keys whose identity
 * answer leaves the account empty.
 */
#include "awsemu/services/sts/sts_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "awsemu/core/accounts.hpp"

namespace awsemu {

namespace {

constexpr std::string_view kNamespace = "https://sts.amazonaws.com/doc/2011-06-15/";

// The parameters of a Query request: the form body (POST) or the query string (GET).
std::vector<std::pair<std::string, std::string>> parametersOf(const Request& request) {
  // The presence of Action in the URL decides, not the method. A POST with Action in its URL
  // therefore has its body ignored, and parameters are never merged from both places.
  if (request.queryParam("Action")) return request.query;
  return parseForm(request.body);
}

std::string actionOf(const Request& request) {
  // The value is copied into a string within this expression, while the temporary parameter list
  // is still alive.
  return std::string(formValue(parametersOf(request), "Action"));
}

// Returns an optional so that control() can pass it straight on; a filled value means "handled,
// with an error", unlike nullopt.
std::optional<Response> badControl(std::string_view message) {
  return Response::json(400, nlohmann::json{{"error", message}}.dump());
}

}  // namespace

// Names are matched exactly, and any other action yields an empty string.
std::string StsService::operationName(const Request& request) const {
  std::string action = actionOf(request);
  return action == "GetCallerIdentity" || action == "AssumeRoleWithWebIdentity" ? action : std::string();
}

// Callers of this action have no AWS credentials yet; the web identity token in the parameters is
// their proof, so a signature cannot be demanded.
bool StsService::acceptsUnsigned(const Request& request) const {
  return actionOf(request) == "AssumeRoleWithWebIdentity";
}

// Everything but the web identity action ends in getCallerIdentity(), so a further action needs
// its own branch here as well as a place in operationName().
Response StsService::handle(const Request& request) {
  if (request.operation == "AssumeRoleWithWebIdentity") return assumeRoleWithWebIdentity(request);
  return getCallerIdentity(request);
}

Response StsService::getCallerIdentity(const Request& request) {
  // GetCallerIdentity needs no permission: AWS answers it even under an explicit Deny.
  const Caller& c = request.caller;
  // A copy, so that blanking affects only the Account element; Arn and UserId are still taken from
  // the unchanged caller.
  std::string account = c.accountId;
  {
    // The inner scope releases the lock before the answer is built.
    std::lock_guard lock(mutex_);
    if (blankAccountKeys_.contains(c.accessKeyId)) account.clear();
  }
  return Response::xml(
      200,
      fmt::format("<GetCallerIdentityResponse xmlns=\"{}\">"
                  "<GetCallerIdentityResult><Arn>{}</Arn><UserId>{}</UserId><Account>{}</Account>"
                  "</GetCallerIdentityResult><ResponseMetadata><RequestId>{}</RequestId></ResponseMetadata>"
                  "</GetCallerIdentityResponse>",
                  kNamespace, xmlEscape(c.arn(runtime_.partition())), xmlEscape(c.userId), xmlEscape(account),
                  request.requestId));
}

Response StsService::assumeRoleWithWebIdentity(const Request& request) {
  const auto params = parametersOf(request);
  // Tells an absent parameter from an empty one: "RoleArn=" gives an empty roleArn with hasRoleArn
  // true, while leaving it out gives false. The value alone could not show the difference.
  auto has = [&](std::string_view name) {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
  };
  WebIdentityRequest input{.roleArn = std::string(formValue(params, "RoleArn")),
                           .roleSessionName = std::string(formValue(params, "RoleSessionName")),
                           .webIdentityToken = std::string(formValue(params, "WebIdentityToken")),
                           .durationSeconds = std::string(formValue(params, "DurationSeconds")),
                           .hasRoleArn = has("RoleArn"),
                           .hasRoleSessionName = has("RoleSessionName"),
                           .hasWebIdentityToken = has("WebIdentityToken")};
  auto session = webIdentity_.assume(input, runtime_.clock().now(), runtime_.accounts());
  if (!session) return errorResponse(errorStyle(), session.error(), request.requestId);
  // Refers into `session`, which must outlive the formatting. The answer dereferences c.expires,
  // so a successful assume() has to have set it.
  const Credential& c = session->credential;
  return Response::xml(
      200, fmt::format("<AssumeRoleWithWebIdentityResponse xmlns=\"{}\"><AssumeRoleWithWebIdentityResult>"
                       "<SubjectFromWebIdentityToken>{}</SubjectFromWebIdentityToken><Audience>{}</Audience>"
                       "<AssumedRoleUser><Arn>{}</Arn><AssumedRoleId>{}</AssumedRoleId></AssumedRoleUser>"
                       "<Credentials><SessionToken>{}</SessionToken><SecretAccessKey>{}</SecretAccessKey>"
                       "<Expiration>{}</Expiration><AccessKeyId>{}</AccessKeyId></Credentials>"
                       "<Provider>{}</Provider></AssumeRoleWithWebIdentityResult>"
                       "<ResponseMetadata><RequestId>{}</RequestId></ResponseMetadata>"
                       "</AssumeRoleWithWebIdentityResponse>",
                       kNamespace, xmlEscape(session->subject), xmlEscape(session->audience),
                       xmlEscape(c.caller.arn(runtime_.partition())), xmlEscape(c.caller.userId),
                       xmlEscape(c.sessionToken), xmlEscape(c.secretAccessKey), iso8601(*c.expires),
                       xmlEscape(c.accessKeyId), xmlEscape(session->provider), request.requestId));
}

// Returns nullopt for a method other than POST or an unknown action, and a 400 for a known action
// with bad input. The body is checked before the action is matched, so a malformed body gives 400
// for any action name.
std::optional<Response> StsService::control(std::string_view action, const Request& request) {
  if (request.method != "POST") return std::nullopt;
  // With exceptions turned off, a syntax error gives a discarded value, which is not an object and
  // so fails the next test. An empty body counts as {}, leaving each action to its defaults or its
  // own checks.
  auto body = nlohmann::json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
  if (!body.is_object()) return badControl("the body must be a JSON object");
  try {
    if (action == "blank-account") {
      if (!body.contains("access_key_id") || !body["access_key_id"].is_string())
        return badControl("access_key_id is required");
      std::string key = body["access_key_id"].get<std::string>();
      std::lock_guard lock(mutex_);
      // Leaving out "blank" means true; false takes the key off the list again. Repeating either
      // request changes nothing further.
      if (body.value("blank", true)) {
        blankAccountKeys_.insert(key);
      } else {
        blankAccountKeys_.erase(key);
      }
      return Response::json(
          200, nlohmann::json{{"access_key_id", key}, {"blank", body.value("blank", true)}}.dump());
    }
    const std::string account = body.value("account_id", std::string(defaults::kAccountId));
    if (action == "oidc-provider") {
      const std::string url = body.value("url", "");
      if (!url.starts_with("https://")) return badControl("url must be the provider's https:// URL");
      const std::string arn = webIdentity_.addProvider(
          account, url, body.value("client_ids", std::vector<std::string>{"sts.amazonaws.com"}),
          runtime_.partition());
      runtime_.accounts().addAccount(account);
      return Response::json(200, nlohmann::json{{"arn", arn}}.dump());
    }
    if (action == "web-identity-role") {
      // Fields left out of the body give a permissive role: any subject ("*"), privileged, with
      // sessions of up to 3600 seconds.
      WebIdentityRole role{.accountId = account,
                           .roleName = body.value("role_name", ""),
                           .issuer = body.value("provider", ""),
                           .audience = body.value("audience", "sts.amazonaws.com"),
                           .subjectPattern = body.value("subject", "*"),
                           .maxSessionSeconds = body.value("max_session_duration", 3600),
                           .privileged = body.value("privileged", true)};
      if (role.roleName.empty()) return badControl("role_name is required");
      // Copied before `role` is moved into addRole(), because the ARN in the answer still needs
      // it.
      const std::string name = role.roleName;
      // Fails unless the provider is already registered in the same account, so the oidc-provider
      // action has to come first with a matching account_id.
      if (!webIdentity_.addRole(std::move(role)))
        return badControl("provider is not registered in the account");
      return Response::json(
          200, nlohmann::json{{"role_arn",
                               fmt::format("arn:{}:iam::{}:role/{}", runtime_.partition(), account, name)}}
                   .dump());
    }
    if (action == "web-identity-token") {
      // One reading of the clock serves as issue time and as base of the expiry, so the two lie
      // exactly expires_in seconds apart. A negative value such as -10 gives an expiry ten seconds
      // in the past.
      const Clock::TimePoint now = runtime_.clock().now();
      auto token = webIdentity_.issueToken(
          body.value("issuer", ""), body.value("audience", "sts.amazonaws.com"), body.value("subject", ""),
          now, now + std::chrono::seconds(body.value("expires_in", 300)));
      if (!token) return badControl("issuer is not a registered provider");
      return Response::json(200, nlohmann::json{{"token", *token}}.dump());
    }
  } catch (const nlohmann::json::exception& e) {
    // Reached when a field has the wrong type, such as "expires_in": "300", since value() throws
    // instead of using the default.
    return badControl(fmt::format("malformed control request: {}", e.what()));
  }
  return std::nullopt;
}

// Holds only the web identity data; blankAccountKeys_ is not part of it, and loadState() leaves
// that set as it is.
nlohmann::json StsService::saveState() const {
  return {{"web_identity", webIdentity_.save()}};
}

void StsService::loadState(const nlohmann::json& state) {
  // A state without this key leaves the current web identity data untouched.
  if (state.is_object() && state.contains("web_identity")) webIdentity_.load(state["web_identity"]);
}

}  // namespace awsemu
