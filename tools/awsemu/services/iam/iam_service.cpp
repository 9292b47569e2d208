#include "awsemu/services/iam/iam_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/iam_policy.hpp"
#include "awsemu/services/query.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/crypto.hpp"

namespace awsemu::iam {

struct Iam::Call {
  const Request& request;
  query::Params params;
  std::string account;
  std::string partition;
  Clock::TimePoint now;

  std::string param(std::string_view name) const { return query::param(params, name).value_or(""); }
  Response error(int status, std::string_view code, std::string_view message) const {
    return errorResponse({Protocol::kQuery, kXmlNamespace},
                         ApiFailure{status, std::string(code), std::string(message), {}}, request.requestId);
  }
  Response noSuchUser(std::string_view name) const {
    return error(404, "NoSuchEntity", fmt::format("The user with name {} cannot be found.", name));
  }
  // The user a request names, or the calling IAM user when it names none.
  std::string userName() const {
    std::string name = param("UserName");
    if (name.empty() &&
        (request.caller.kind == PrincipalKind::kUser || request.caller.kind == PrincipalKind::kAdministrator))
      name = request.caller.name;
    return name;
  }
};

namespace {

using nlohmann::json;

const std::vector<std::string_view> kOperations = {
    "CreateUser",       "GetUser",           "DeleteUser",
    "ListUsers",        "TagUser",           "UntagUser",
    "ListUserTags",     "ListGroupsForUser", "ListAttachedUserPolicies",
    "ListUserPolicies", "GetUserPolicy",     "PutUserPolicy",
    "DeleteUserPolicy", "CreateAccessKey",   "ListAccessKeys",
    "DeleteAccessKey",  "UpdateAccessKey",
};

constexpr std::size_t kMaxInlinePolicy = 2048;
constexpr std::size_t kMaxKeysPerUser = 2;

bool validName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("+=,.@_-").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool validPath(std::string_view path) {
  return !path.empty() && path.size() <= 512 && path.front() == '/' && path.back() == '/';
}

std::string userArn(std::string_view partition, const User& u) {
  return fmt::format("arn:{}:iam::{}:user{}{}", partition, u.accountId, u.path, u.name);
}

void appendUser(pugi::xml_node parent, std::string_view partition, const User& u, bool withBoundary) {
  pugi::xml_node node = xml::add(parent, "User");
  xml::add(node, "Path", u.path);
  xml::add(node, "UserName", u.name);
  xml::add(node, "UserId", u.userId);
  xml::add(node, "Arn", userArn(partition, u));
  xml::add(node, "CreateDate", iso8601(u.created));
  if (withBoundary && !u.permissionsBoundary.empty()) {
    pugi::xml_node b = xml::add(node, "PermissionsBoundary");
    xml::add(b, "PermissionsBoundaryType", "PermissionsBoundaryPolicy");
    xml::add(b, "PermissionsBoundaryArn", u.permissionsBoundary);
  }
  if (!u.tags.empty()) {
    pugi::xml_node tags = xml::add(node, "Tags");
    for (const auto& [k, v] : u.tags) {
      pugi::xml_node m = xml::add(tags, "member");
      xml::add(m, "Key", k);
      xml::add(m, "Value", v);
    }
  }
}

// One page of `count` items from the request's Marker and MaxItems: [start, end) and the next marker.
struct Page {
  std::size_t start = 0;
  std::size_t end = 0;
  bool truncated = false;
};

Page page(const Iam::Call& call, std::size_t count) {
  Page p;
  p.start = std::min<std::size_t>(count, static_cast<std::size_t>(std::atoll(call.param("Marker").c_str())));
  long long max = std::atoll(call.param("MaxItems").c_str());
  if (max <= 0) max = 100;
  p.end = std::min(count, p.start + static_cast<std::size_t>(max));
  p.truncated = p.end < count;
  return p;
}

void finishPage(pugi::xml_node result, const Page& p) {
  xml::add(result, "IsTruncated", p.truncated ? "true" : "false");
  if (p.truncated) xml::add(result, "Marker", std::to_string(p.end));
}

std::vector<std::pair<std::string, std::string>> tagParams(const query::Params& params) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1;; ++i) {
    auto key = query::param(params, fmt::format("Tags.member.{}.Key", i));
    if (!key) break;
    out.emplace_back(*key, query::param(params, fmt::format("Tags.member.{}.Value", i)).value_or(""));
  }
  return out;
}

void setTag(std::vector<std::pair<std::string, std::string>>& tags, const std::string& key,
            const std::string& value) {
  for (auto& [k, v] : tags) {
    if (k == key) {
      v = value;
      return;
    }
  }
  tags.emplace_back(key, value);
}

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

// Identity policies of IAM users, and resource policies, evaluated with the policy evaluator.
class Evaluator : public PolicyEvaluator {
 public:
  explicit Evaluator(std::shared_ptr<const Iam> iam) : iam_(std::move(iam)) {}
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

std::shared_ptr<const PolicyEvaluator> Iam::evaluator() {
  return std::make_shared<Evaluator>(std::static_pointer_cast<const Iam>(shared_from_this()));
}

std::string Iam::operationName(const Request& request) const {
  std::string action = query::param(query::params(request), "Action").value_or("");
  return std::find(kOperations.begin(), kOperations.end(), action) != kOperations.end() ? action : "";
}

std::string Iam::faultKey(const Request& request) const {
  return query::param(query::params(request), "UserName").value_or("");
}

std::vector<std::string> Iam::inlinePolicies(std::string_view accountId, std::string_view userName) const {
  std::lock_guard lock(mutex_);
  for (const auto& u : users_) {
    if (u.accountId == accountId && u.name == userName) {
      std::vector<std::string> out;
      for (const auto& [name, doc] : u.inlinePolicies)
        out.push_back(doc);
      return out;
    }
  }
  return {};
}

User* Iam::findUser(std::string_view account, std::string_view name) {
  for (auto& u : users_) {
    if (u.accountId == account && u.name == name) return &u;
  }
  return nullptr;
}

Response Iam::handle(const Request& request) {
  Call call{request, query::params(request), request.caller.accountId, runtime_.partition(),
            runtime_.clock().now()};
  std::string resource = "*";
  std::string subject = call.userName();
  if (!subject.empty() && request.operation != "ListUsers") {
    std::string path = "/";
    {
      std::lock_guard lock(mutex_);
      if (User* u = findUser(call.account, subject)) path = u->path;
    }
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
  std::lock_guard lock(mutex_);
  return route(call);
}

Response Iam::route(Call& call) {
  const std::string& op = call.request.operation;
  pugi::xml_document doc;
  std::string name = call.userName();
  if (op == "CreateUser") {
    if (!validName(name)) return call.error(400, "ValidationError", "The user name is not valid.");
    std::string path = call.param("Path").empty() ? "/" : call.param("Path");
    if (!validPath(path)) return call.error(400, "ValidationError", "The path must begin and end with /.");
    if (findUser(call.account, name) != nullptr)
      return call.error(409, "EntityAlreadyExists", fmt::format("User with name {} already exists.", name));
    User u;
    u.name = name;
    u.accountId = call.account;
    u.path = path;
    u.userId = newAwsId("AIDA", 21);
    u.created = call.now;
    for (auto& [k, v] : tagParams(call.params))
      setTag(u.tags, k, v);
    u.permissionsBoundary = call.param("PermissionsBoundary");
    users_.push_back(u);
    appendUser(query::begin(doc, op, kXmlNamespace), call.partition, u, true);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListUsers") {
    std::vector<const User*> mine;
    for (const auto& u : users_) {
      if (u.accountId == call.account &&
          u.path.rfind(call.param("PathPrefix").empty() ? "/" : call.param("PathPrefix"), 0) == 0)
        mine.push_back(&u);
    }
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, mine.size());
    pugi::xml_node list = xml::add(result, "Users");
    for (std::size_t i = p.start; i < p.end; ++i) {
      appendUser(list, call.partition, *mine[i], false);
      list.last_child().set_name("member");
    }
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  User* u = findUser(call.account, name);
  if (u == nullptr) return call.noSuchUser(name);
  if (op == "GetUser") {
    appendUser(query::begin(doc, op, kXmlNamespace), call.partition, *u, true);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "DeleteUser") {
    if (!u->inlinePolicies.empty() || !u->groups.empty() || !u->attachedPolicies.empty() ||
        !runtime_.accounts().keysOfUser(call.account, name).empty())
      return call.error(409, "DeleteConflict", "Cannot delete entity, must delete policies and keys first.");
    users_.erase(std::remove_if(users_.begin(), users_.end(),
                                [&](const User& x) { return x.accountId == call.account && x.name == name; }),
                 users_.end());
    query::begin(doc, op, kXmlNamespace);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "TagUser") {
    for (auto& [k, v] : tagParams(call.params))
      setTag(u->tags, k, v);
    query::begin(doc, op, kXmlNamespace);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "UntagUser") {
    for (const auto& key : query::members(call.params, "TagKeys")) {
      u->tags.erase(std::remove_if(u->tags.begin(), u->tags.end(), [&](auto& t) { return t.first == key; }),
                    u->tags.end());
    }
    query::begin(doc, op, kXmlNamespace);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListUserTags") {
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, u->tags.size());
    pugi::xml_node tags = xml::add(result, "Tags");
    for (std::size_t i = p.start; i < p.end; ++i) {
      pugi::xml_node m = xml::add(tags, "member");
      xml::add(m, "Key", u->tags[i].first);
      xml::add(m, "Value", u->tags[i].second);
    }
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListGroupsForUser") {
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, u->groups.size());
    pugi::xml_node groups = xml::add(result, "Groups");
    for (std::size_t i = p.start; i < p.end; ++i) {
      pugi::xml_node m = xml::add(groups, "member");
      xml::add(m, "Path", "/");
      xml::add(m, "GroupName", u->groups[i]);
      xml::add(m, "GroupId", "AGPA" + u->userId.substr(4));
      xml::add(m, "Arn", fmt::format("arn:{}:iam::{}:group/{}", call.partition, call.account, u->groups[i]));
      xml::add(m, "CreateDate", iso8601(u->created));
    }
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListAttachedUserPolicies") {
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, u->attachedPolicies.size());
    pugi::xml_node list = xml::add(result, "AttachedPolicies");
    for (std::size_t i = p.start; i < p.end; ++i) {
      const std::string& arn = u->attachedPolicies[i];
      pugi::xml_node m = xml::add(list, "member");
      xml::add(m, "PolicyName", arn.substr(arn.rfind('/') + 1));
      xml::add(m, "PolicyArn", arn);
    }
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListUserPolicies") {
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, u->inlinePolicies.size());
    pugi::xml_node names = xml::add(result, "PolicyNames");
    for (std::size_t i = p.start; i < p.end; ++i)
      xml::add(names, "member", u->inlinePolicies[i].first);
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  std::string policyName = call.param("PolicyName");
  auto policy = std::find_if(u->inlinePolicies.begin(), u->inlinePolicies.end(),
                             [&](auto& p) { return p.first == policyName; });
  if (op == "GetUserPolicy" || op == "DeleteUserPolicy") {
    if (policy == u->inlinePolicies.end())
      return call.error(404, "NoSuchEntity",
                        fmt::format("The user policy with name {} cannot be found.", policyName));
    if (op == "DeleteUserPolicy") {
      u->inlinePolicies.erase(policy);
      query::begin(doc, op, kXmlNamespace);
      return query::finish(doc, call.request.requestId);
    }
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    xml::add(result, "UserName", u->name);
    xml::add(result, "PolicyName", policy->first);
    xml::add(result, "PolicyDocument", query::urlEncode(policy->second));
    return query::finish(doc, call.request.requestId);
  }
  if (op == "PutUserPolicy") {
    if (!validName(policyName) || policyName.size() > 128)
      return call.error(400, "ValidationError", "The policy name is not valid.");
    std::string document = call.param("PolicyDocument");
    auto parsed = parsePolicy(document, PolicyKind::kIdentity);
    if (!parsed) return call.error(400, "MalformedPolicyDocument", parsed.error().message());
    std::size_t size = 0;
    for (const auto& [n, d] : u->inlinePolicies) {
      if (n != policyName) size += policySizeWithoutWhitespace(d);
    }
    size += policySizeWithoutWhitespace(document);
    if (size > kMaxInlinePolicy)
      return call.error(
          409, "LimitExceeded",
          fmt::format("Maximum policy size of {} bytes exceeded for user {}", kMaxInlinePolicy, u->name));
    if (policy != u->inlinePolicies.end()) {
      policy->second = document;
    } else {
      u->inlinePolicies.emplace_back(policyName, document);
    }
    query::begin(doc, op, kXmlNamespace);
    return query::finish(doc, call.request.requestId);
  }
  auto keys = runtime_.accounts().keysOfUser(call.account, u->name);
  if (op == "CreateAccessKey") {
    if (keys.size() >= kMaxKeysPerUser)
      return call.error(409, "LimitExceeded", "Cannot exceed quota for AccessKeysPerUser: 2");
    std::vector<std::uint8_t> secret(30);
    (void)vorlis::crypto::randomBytes(secret);
    Credential c;
    c.accessKeyId = newAwsId("AKIA", 20);
    c.secretAccessKey = vorlis::crypto::base64Encode(secret);
    c.caller.kind = PrincipalKind::kUser;
    c.caller.accountId = call.account;
    c.caller.accessKeyId = c.accessKeyId;
    c.caller.path = u->path;
    c.caller.name = u->name;
    c.caller.userId = u->userId;
    c.created = call.now;
    c.validFrom = call.now + std::chrono::duration_cast<Clock::Duration>(
                                 std::chrono::duration<double>(std::max(0.0, keyPropagationSeconds_)));
    runtime_.accounts().put(c);
    pugi::xml_node key = xml::add(query::begin(doc, op, kXmlNamespace), "AccessKey");
    xml::add(key, "UserName", u->name);
    xml::add(key, "AccessKeyId", c.accessKeyId);
    xml::add(key, "Status", "Active");
    if (omitSecret_ > 0) {
      --omitSecret_;
    } else {
      xml::add(key, "SecretAccessKey", c.secretAccessKey);
    }
    xml::add(key, "CreateDate", iso8601(c.created));
    return query::finish(doc, call.request.requestId);
  }
  if (op == "ListAccessKeys") {
    pugi::xml_node result = query::begin(doc, op, kXmlNamespace);
    Page p = page(call, keys.size());
    pugi::xml_node list = xml::add(result, "AccessKeyMetadata");
    for (std::size_t i = p.start; i < p.end; ++i) {
      pugi::xml_node m = xml::add(list, "member");
      xml::add(m, "UserName", u->name);
      xml::add(m, "AccessKeyId", keys[i].accessKeyId);
      xml::add(m, "Status", keys[i].active ? "Active" : "Inactive");
      xml::add(m, "CreateDate", iso8601(keys[i].created));
    }
    finishPage(result, p);
    return query::finish(doc, call.request.requestId);
  }
  std::string keyId = call.param("AccessKeyId");
  bool owned =
      std::any_of(keys.begin(), keys.end(), [&](const Credential& c) { return c.accessKeyId == keyId; });
  if (!owned)
    return call.error(404, "NoSuchEntity", fmt::format("The Access Key with id {} cannot be found.", keyId));
  if (op == "DeleteAccessKey") {
    runtime_.accounts().remove(keyId);
  } else if (op == "UpdateAccessKey") {
    std::string status = call.param("Status");
    if (status != "Active" && status != "Inactive")
      return call.error(400, "ValidationError", "Status must be Active or Inactive.");
    runtime_.accounts().setActive(keyId, status == "Active");
  }
  query::begin(doc, op, kXmlNamespace);
  return query::finish(doc, call.request.requestId);
}

std::optional<Response> Iam::control(std::string_view action, const Request& request) {
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  if (action == "settings" && request.method == "POST") {
    if (body.contains("key_propagation_seconds"))
      keyPropagationSeconds_ = body["key_propagation_seconds"].get<double>();
    return controlAnswer(200, {{"key_propagation_seconds", keyPropagationSeconds_}});
  }
  if (action == "omit-secret" && request.method == "POST") {
    omitSecret_ = body.value("count", 1);
    return controlAnswer(200, {{"count", omitSecret_}});
  }
  if (action == "user-shape" && request.method == "POST") {
    std::string account = body.value("account_id", std::string(defaults::kAccountId));
    User* u = findUser(account, body.value("user_name", ""));
    if (u == nullptr) return controlAnswer(404, {{"error", "no such user"}});
    if (body.contains("groups")) u->groups = body["groups"].get<std::vector<std::string>>();
    if (body.contains("attached_policies"))
      u->attachedPolicies = body["attached_policies"].get<std::vector<std::string>>();
    if (body.contains("permissions_boundary"))
      u->permissionsBoundary = body["permissions_boundary"].get<std::string>();
    if (body.contains("inline_policies") && body["inline_policies"].is_object()) {
      for (const auto& item : body["inline_policies"].items()) {
        const std::string name = item.key();
        const json& document = item.value();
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

json Iam::saveState() const {
  std::lock_guard lock(mutex_);
  json users = json::array();
  for (const auto& u : users_) {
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
  return {{"users", users}, {"key_propagation_seconds", keyPropagationSeconds_}};
}

void Iam::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  users_.clear();
  for (const auto& j : state.value("users", json::array())) {
    User u;
    u.name = j.value("name", "");
    u.accountId = j.value("account", "");
    u.path = j.value("path", "/");
    u.userId = j.value("user_id", "");
    u.created = Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(
        std::chrono::nanoseconds(j.value("created", std::int64_t{0}))));
    u.tags = j.value("tags", std::vector<std::pair<std::string, std::string>>{});
    u.inlinePolicies = j.value("inline_policies", std::vector<std::pair<std::string, std::string>>{});
    u.groups = j.value("groups", std::vector<std::string>{});
    u.attachedPolicies = j.value("attached_policies", std::vector<std::string>{});
    u.permissionsBoundary = j.value("permissions_boundary", "");
    users_.push_back(std::move(u));
  }
  keyPropagationSeconds_ = state.value("key_propagation_seconds", 0.0);
}

}  // namespace awsemu::iam
