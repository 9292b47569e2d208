/*
 * Answers GetCallerIdentity from the caller already attached to the request, and lets a control
 * action blank the Account for chosen access keys. operationName picks out the one supported
 * action; handle does not look at the action again. handle and control share the key set under a
 * mutex, so a change shows in later answers until it is undone.
 */
#include "awsemu/sts/sts_service.hpp"

#include <fmt/format.h>

namespace awsemu {

namespace {

// The Action of a Query request: in the form body (POST) or the query string (GET).
std::string actionOf(const Request& request) {
  // The query string wins; the body is parsed only when it has no Action.
  if (auto action = request.queryParam("Action")) return *action;
  return std::string(formValue(parseForm(request.body), "Action"));
}

}  // namespace

std::string StsService::operationName(const Request& request) const {
  std::string action = actionOf(request);
  // Any other action yields an empty name.
  return action == "GetCallerIdentity" ? action : std::string();
}

Response StsService::handle(const Request& request) {
  // GetCallerIdentity needs no permission: AWS answers it even under an explicit Deny.
  const Caller& c = request.caller;
  // A copy, so that blanking changes this answer and leaves the request's caller as it was.
  std::string account = c.accountId;
  {
    std::lock_guard lock(mutex_);
    if (blankAccountKeys_.contains(c.accessKeyId)) account.clear();
  }
  return Response::xml(
      200,
      fmt::format("<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
                  "<GetCallerIdentityResult><Arn>{}</Arn><UserId>{}</UserId><Account>{}</Account>"
                  "</GetCallerIdentityResult><ResponseMetadata><RequestId>{}</RequestId></ResponseMetadata>"
                  "</GetCallerIdentityResponse>",
                  xmlEscape(c.arn(runtime_.partition())), xmlEscape(c.userId), xmlEscape(account),
                  request.requestId));
}

std::optional<Response> StsService::control(std::string_view action, const Request& request) {
  if (action != "blank-account" || request.method != "POST") return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which fails
  // is_object() and gets the same 400 as a missing key.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("access_key_id") || !body["access_key_id"].is_string())
    return Response::json(400, R"({"error":"access_key_id is required"})");
  std::string key = body["access_key_id"].get<std::string>();
  std::lock_guard lock(mutex_);
  // Leaving out "blank" means true. Repeating a request is harmless: inserting a present key or
  // erasing an absent one changes nothing.
  if (body.value("blank", true)) {
    blankAccountKeys_.insert(key);
  } else {
    blankAccountKeys_.erase(key);
  }
  return Response::json(200,
                        nlohmann::json{{"access_key_id", key}, {"blank", body.value("blank", true)}}.dump());
}

}  // namespace awsemu
