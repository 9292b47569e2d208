/*
 * Answers IAM requests by authorizing them, finding the user or key they concern and passing them
 * to an operation handler. Users and settings live in one directory behind a single mutex, which
 * is held from the lookup until the handler has finished. Authorization has to come before that
 * lock, because the evaluator defined here reads the same directory through inlinePolicies, which
 * takes the mutex itself. Control actions shape users and failures for tests, and the state
 * functions save and restore the directory as JSON.
 */
#include "awsemu/services/iam/iam_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/iam/call.hpp"
#include "awsemu/services/iam_policy.hpp"

namespace awsemu::iam {

namespace {

using nlohmann::json;

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

// Identity policies of IAM users, and resource policies, evaluated with the policy evaluator.
class Evaluator : public PolicyEvaluator {
 public:
  // Shares ownership of the service, so the users it reads exist as long as the evaluator does.
  explicit Evaluator(std::shared_ptr<const Iam> iam) : iam_(std::move(iam)) {}
  // Judges only callers that are IAM users, by their inline policies; for other kinds it has no
  // opinion. The decisions are merged with combine, so a Deny in one document beats an Allow in
  // another, whatever their order. A user without policies, or an unknown one, gives
  // kNotApplicable.
  Decision identityDecision(const AccessRequest& request) const override {
    const Caller& c = request.caller;
    if (c.kind != PrincipalKind::kUser) return Decision::kNotApplicable;
    Decision decision = Decision::kNotApplicable;
    for (const auto& doc : iam_->inlinePolicies(c.accountId, c.name)) {
      decision = combine(decision, evaluateText(doc, request, PolicyKind::kIdentity));
    }
    return decision;
  }
  Decision resourceDecision(std::string_view policyDocument, const AccessRequest& request) const override {
    return evaluateText(policyDocument, request, PolicyKind::kResource);
  }

 private:
  std::shared_ptr<const Iam> iam_;
};

}  // namespace

Iam::Iam(Runtime& runtime) : runtime_(runtime) {}

// The service must already be owned by a shared_ptr, since shared_from_this throws otherwise; do
// not call this from the constructor.
std::shared_ptr<const PolicyEvaluator> Iam::evaluator() {
  return std::make_shared<Evaluator>(std::static_pointer_cast<const Iam>(shared_from_this()));
}

// An action that is not in the table gives an empty name, which route() then answers with
// InvalidAction.
std::string Iam::operationName(const Request& request) const {
  std::string action = query::param(query::params(request), "Action").value_or("");
  return findOperation(action) != nullptr ? action : "";
}

// Uses the UserName only as sent; unlike Call::userName it does not fall back to the caller.
std::string Iam::faultKey(const Request& request) const {
  return query::param(query::params(request), "UserName").value_or("");
}

// Returns copies, so policies can be evaluated after the lock is released. The mutex is not
// recursive: calling this with the lock held would deadlock.
std::vector<std::string> Iam::inlinePolicies(std::string_view accountId, std::string_view userName) const {
  std::lock_guard lock(mutex_);
  for (const auto& u : directory_.users) {
    if (u.accountId == accountId && u.name == userName) {
      std::vector<std::string> out;
      for (const auto& [name, doc] : u.inlinePolicies)
        out.push_back(doc);
      return out;
    }
  }
  return {};
}

// The caller holds the service's lock. The pointer leads into the vector, so adding or removing
// users makes it invalid.
User* Directory::findUser(std::string_view account, std::string_view name) {
  for (auto& u : users) {
    if (u.accountId == account && u.name == name) return &u;
  }
  return nullptr;
}

Response Iam::handle(const Request& request) {
  Call call{request,
            query::params(request),
            request.caller.accountId,
            runtime_.partition(),
            runtime_.clock().now(),
            runtime_,
            directory_};
  // Listing users, or naming none, is authorized against "*". Otherwise the resource is the user's
  // ARN, for example "arn:aws:iam::123456789012:user/dev/ann".
  std::string resource = "*";
  std::string subject = call.userName();
  if (!subject.empty() && request.operation != "ListUsers") {
    std::string path = "/";
    {
      // The lock covers only this lookup and is released before authorize. A user that does not
      // exist keeps the path "/", so a caller without permission is denied before learning that
      // the user is missing.
      std::lock_guard lock(mutex_);
      if (User* u = directory_.findUser(call.account, subject)) path = u->path;
    }
    // The user to be created has no stored path yet, so the requested one is what policies are
    // matched against.
    if (request.operation == "CreateUser" && !call.param("Path").empty()) path = call.param("Path");
    resource = fmt::format("arn:{}:iam::{}:user{}{}", call.partition, call.account, path, subject);
  }
  std::string action = "iam:" + request.operation;
  // Authorization runs before the lock: the evaluator reads this service's users.
  if (!authorize(runtime_.policy(), accessRequest(request, action, resource, call.partition), std::nullopt,
                 call.account)) {
    ApiFailure denied = accessDeniedFailure(
        Protocol::kQuery, fmt::format("User: {} is not authorized to perform: {} on resource: {}",
                                      request.caller.arn(call.partition), action, resource));
    return errorResponse(errorStyle(), denied, request.requestId);
  }
  // Held until the handler returns. The user is looked up again in route(), because the directory
  // may have changed since the lookup above.
  std::lock_guard lock(mutex_);
  return route(call);
}

// Checks go from general to specific: operation, then user, then key, so a request wrong in
// several ways gets the first of these errors.
Response Iam::route(Call& call) {
  const Operation* operation = findOperation(call.request.operation);
  if (operation == nullptr)
    return call.error(400, "InvalidAction", "The action or operation requested is invalid.");
  if (operation->subject != Subject::kNone) {
    std::string name = call.userName();
    call.user = directory_.findUser(call.account, name);
    if (call.user == nullptr) return call.noSuchUser(name);
  }
  if (operation->subject == Subject::kUserAccessKey) {
    std::string keyId = call.param("AccessKeyId");
    auto keys = runtime_.accounts().keysOfUser(call.account, call.user->name);
    // Searching only this user's keys means that a key of another user is answered as missing.
    if (std::none_of(keys.begin(), keys.end(), [&](const Credential& c) { return c.accessKeyId == keyId; }))
      return call.error(404, "NoSuchEntity",
                        fmt::format("The Access Key with id {} cannot be found.", keyId));
  }
  return operation->handler(call);
}

std::optional<Response> Iam::control(std::string_view action, const Request& request) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next test
  // turns into a 400. An empty body counts as an empty object, so omit-secret without a body uses
  // its default count of 1.
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  if (action == "settings" && request.method == "POST") {
    // Without the field nothing changes and the answer reports the current delay.
    if (body.contains("key_propagation_seconds"))
      directory_.keyPropagationSeconds = body["key_propagation_seconds"].get<double>();
    return controlAnswer(200, {{"key_propagation_seconds", directory_.keyPropagationSeconds}});
  }
  if (action == "omit-secret" && request.method == "POST") {
    // Replaces the remaining count instead of adding to it; 0 switches the effect off.
    directory_.omitSecret = body.value("count", 1);
    return controlAnswer(200, {{"count", directory_.omitSecret}});
  }
  if (action == "user-shape" && request.method == "POST") {
    std::string account = body.value("account_id", std::string(defaults::kAccountId));
    User* u = directory_.findUser(account, body.value("user_name", ""));
    if (u == nullptr) return controlAnswer(404, {{"error", "no such user"}});
    // Only fields present in the body change. Groups and attached policies are replaced as whole
    // lists, so an empty list clears them.
    if (body.contains("groups")) u->groups = body["groups"].get<std::vector<std::string>>();
    if (body.contains("attached_policies"))
      u->attachedPolicies = body["attached_policies"].get<std::vector<std::string>>();
    if (body.contains("permissions_boundary"))
      u->permissionsBoundary = body["permissions_boundary"].get<std::string>();
    // Inline policies are merged by name, and those not mentioned stay. Neither syntax nor size is
    // checked here, unlike in putUserPolicy; a malformed document simply grants nothing when
    // evaluated.
    if (body.contains("inline_policies") && body["inline_policies"].is_object()) {
      for (const auto& item : body["inline_policies"].items()) {
        const std::string name = item.key();
        const json& document = item.value();
        // A document may be given as text or directly as JSON, which is then stored in its
        // serialized form.
        std::string text = document.is_string() ? document.get<std::string>() : document.dump();
        auto existing = std::find_if(u->inlinePolicies.begin(), u->inlinePolicies.end(),
                                     [&](auto& p) { return p.first == name; });
        if (existing != u->inlinePolicies.end()) {
          existing->second = text;
        } else {
          u->inlinePolicies.emplace_back(name, text);
        }
      }
    }
    return controlAnswer(200, {{"user_name", u->name}});
  }
  return std::nullopt;
}

// Times are written as nanoseconds since the clock's epoch. Access keys and the omit-secret count
// are not part of this state.
json Iam::saveState() const {
  std::lock_guard lock(mutex_);
  json users = json::array();
  for (const auto& u : directory_.users) {
    users.push_back(
        {{"name", u.name},
         {"account", u.accountId},
         {"path", u.path},
         {"user_id", u.userId},
         {"created",
          std::chrono::duration_cast<std::chrono::nanoseconds>(u.created.time_since_epoch()).count()},
         {"tags", u.tags},
         {"inline_policies", u.inlinePolicies},
         {"groups", u.groups},
         {"attached_policies", u.attachedPolicies},
         {"permissions_boundary", u.permissionsBoundary}});
  }
  return {{"users", users}, {"key_propagation_seconds", directory_.keyPropagationSeconds}};
}

void Iam::loadState(const json& state) {
  // Anything but an object is ignored and the present users stay; an object replaces them all.
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  directory_.users.clear();
  for (const auto& j : state.value("users", json::array())) {
    User u;
    u.name = j.value("name", "");
    u.accountId = j.value("account", "");
    u.path = j.value("path", "/");
    u.userId = j.value("user_id", "");
    // Converts back from nanoseconds to the clock's own unit; a missing time becomes the epoch.
    u.created = Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(
        std::chrono::nanoseconds(j.value("created", std::int64_t{0}))));
    u.tags = j.value("tags", std::vector<std::pair<std::string, std::string>>{});
    u.inlinePolicies = j.value("inline_policies", std::vector<std::pair<std::string, std::string>>{});
    u.groups = j.value("groups", std::vector<std::string>{});
    u.attachedPolicies = j.value("attached_policies", std::vector<std::string>{});
    u.permissionsBoundary = j.value("permissions_boundary", "");
    directory_.users.push_back(std::move(u));
  }
  directory_.keyPropagationSeconds = state.value("key_propagation_seconds", 0.0);
}

}  // namespace awsemu::iam
