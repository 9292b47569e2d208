#include "sts/sts_service.hpp"

#include <fmt/format.h>

namespace awsemu {

namespace {

// The Action of a Query request: in the form body (POST) or the query string (GET).
std::string actionOf(const Request& request) {
  if (auto action = request.queryParam("Action")) return *action;
  return std::string(formValue(parseForm(request.body), "Action"));
}

}  // namespace

std::string StsService::operationName(const Request& request) const {
  std::string action = actionOf(request);
  return action == "GetCallerIdentity" ? action : std::string();
}

Response StsService::handle(const Request& request) {
  // GetCallerIdentity needs no permission: AWS answers it even under an explicit Deny.
  const Caller& c = request.caller;
  return Response::xml(
      200,
      fmt::format("<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
                  "<GetCallerIdentityResult><Arn>{}</Arn><UserId>{}</UserId><Account>{}</Account>"
                  "</GetCallerIdentityResult><ResponseMetadata><RequestId>{}</RequestId></ResponseMetadata>"
                  "</GetCallerIdentityResponse>",
                  xmlEscape(c.arn(runtime_.partition())), xmlEscape(c.userId), xmlEscape(c.accountId),
                  request.requestId));
}

}  // namespace awsemu
