/*
 * Routes CloudFront's REST-XML requests to operation handlers and holds the parts those handlers
 * share. A request's path and method become an operation name in operationName; handle builds a
 * Call from the request, checks IAM permission, then takes the service lock and lets route pick
 * the handler by that same name. The lookups, the ETag check and the time helpers below serve
 * those handlers and work on the lists guarded by mutex_. Control actions change the timing and
 * behaviour switches or finish pending deployments and invalidations. Saving and loading put the
 * switches and the four resource lists into one JSON object.
 */
#include "awsemu/services/cloudfront/cloudfront_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/cloudfront/call.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/text.hpp"

namespace awsemu::cloudfront {
namespace {

using nlohmann::json;

constexpr std::string_view kVersionPrefix = "/2020-05-31/";

// Cuts the path below the version prefix at its slashes, so "/2020-05-31/distribution/E1/config"
// gives {"distribution", "E1", "config"}. A path without the prefix gives an empty list. One
// trailing slash adds no segment, because the loop ends once nothing is left, but a doubled slash
// in the middle gives an empty segment.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.substr(0, kVersionPrefix.size()) != kVersionPrefix) return out;
  path.remove_prefix(kVersionPrefix.size());
  while (!path.empty()) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

// Both directions of the name mapping read this table, so a treatment written by settingsJson can
// be read back by applySettings. A new treatment needs an entry here: without one, nameOf would
// report it as "apply" and a reload would turn it into that.
constexpr std::array<std::pair<CreateFunctionTags, std::string_view>, 3> kCreateFunctionTagsNames = {{
    {CreateFunctionTags::kApply, "apply"},
    {CreateFunctionTags::kIgnore, "ignore"},
    {CreateFunctionTags::kRefuse, "refuse"},
}};

std::string_view nameOf(CreateFunctionTags treatment) {
  for (const auto& [value, name] : kCreateFunctionTagsNames) {
    if (value == treatment) return name;
  }
  return "apply";
}

// The match is exact, letter case included; nullopt lets control refuse an unknown name and lets
// applySettings keep the current treatment.
std::optional<CreateFunctionTags> createFunctionTagsNamed(std::string_view name) {
  for (const auto& [value, known] : kCreateFunctionTagsNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string newResourceId() {
  return newAwsId("E", 14);
}

std::string newDomainName() {
  return vorlis::text::lowerAscii(newAwsId("d", 14)) + ".cloudfront.net";
}

Response CloudFront::Call::error(int status, std::string_view code, std::string_view message) const {
  return errorResponse({Protocol::kRestXml, kXmlNamespace},
                       ApiFailure{status, std::string(code), std::string(message), {}}, request.requestId);
}

Response CloudFront::Call::xml(int status, pugi::xml_document& doc) const {
  // The namespace goes in as the root's first attribute at answer time, so handlers build their
  // documents without it. The view is copied into a string because pugixml wants a null-terminated
  // value.
  doc.document_element().prepend_attribute("xmlns").set_value(std::string(kXmlNamespace).c_str());
  Response r = Response::xml(status, xml::document(doc));
  r.headers["x-amz-request-id"] = request.requestId;
  return r;
}

namespace {

// An ETag as this service hands them out: "E" and 13 upper-case letters and digits.
bool looksLikeETag(std::string_view value) {
  // The length is tested first, so front() is not called on an empty value. The casts keep
  // negative char values away from the cctype functions, whose behaviour is undefined for them.
  return value.size() == 14 && value.front() == 'E' && std::all_of(value.begin(), value.end(), [](char c) {
           return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
         });
}

}  // namespace

// A missing header is 400 whatever the settings say. A header that differs from the current ETag
// is normally 412; only when malformedIfMatch is "InvalidIfMatchVersion" does a value that is not
// shaped like an ETag become 400. With that setting "abc" answers 400, while a well-formed but
// outdated ETag still answers 412; with "PreconditionFailed" both answer 412.
std::optional<Response> CloudFront::Call::ifMatch(std::string_view etag) const {
  const std::string_view given = request.header("If-Match");
  const bool invalidVersion =
      !request.hasHeader("If-Match") ||
      (given != etag && behaviour.malformedIfMatch == "InvalidIfMatchVersion" && !looksLikeETag(given));
  // This test has to come before the plain mismatch below, which would otherwise answer 412 for
  // the malformed values too.
  if (invalidVersion)
    return error(400, "InvalidIfMatchVersion",
                 "The If-Match version is missing or not valid for the resource.");
  if (given != etag)
    return error(
        412, "PreconditionFailed",
        "The request failed because it didn't meet the preconditions in one or more request-header fields.");
  return std::nullopt;
}

// The emulator's options only give the starting values here; the settings action can change both
// switches later, and loadState applies the options again.
CloudFront::CloudFront(Runtime& runtime) : runtime_(runtime) {
  behaviour_.serviceDefaults = runtime.realism();
  behaviour_.createFunctionTags = runtime.createFunctionTags();
}

// Decides by the first segment, the number of segments and the method: PUT on
// "distribution/E1/config" has three segments and gives UpdateDistribution. The names returned
// must be spelled as route compares them, so a new operation needs a line in both. The empty
// string means that no operation matches.
std::string CloudFront::operationName(const Request& request) const {
  auto s = splitPath(request.path);
  const std::string& m = request.method;
  if (s.empty()) return "";
  const std::string& kind = s[0];
  if (kind == "distribution") {
    if (s.size() == 1) {
      if (m == "GET") return "ListDistributions";
      // Only the presence of WithTags counts, not its value.
      if (m == "POST")
        return request.hasQuery("WithTags") ? "CreateDistributionWithTags" : "CreateDistribution";
    }
    if (s.size() == 2) {
      if (m == "GET") return "GetDistribution";
      if (m == "DELETE") return "DeleteDistribution";
    }
    if (s.size() == 3 && s[2] == "config") {
      if (m == "GET") return "GetDistributionConfig";
      if (m == "PUT") return "UpdateDistribution";
    }
    if (s.size() == 3 && s[2] == "invalidation") {
      if (m == "GET") return "ListInvalidations";
      if (m == "POST") return "CreateInvalidation";
    }
    if (s.size() == 4 && s[2] == "invalidation" && m == "GET") return "GetInvalidation";
  } else if (kind == "tagging" && s.size() == 1) {
    if (m == "GET") return "ListTagsForResource";
    // Tagging and untagging share one path and method, so the Operation query parameter tells them
    // apart; other values fall through to the empty name.
    auto op = request.queryParam("Operation");
    if (m == "POST" && op == "Tag") return "TagResource";
    if (m == "POST" && op == "Untag") return "UntagResource";
  } else if (kind == "origin-access-control") {
    if (s.size() == 1 && m == "GET") return "ListOriginAccessControls";
    if (s.size() == 1 && m == "POST") return "CreateOriginAccessControl";
    if (s.size() == 2 && m == "GET") return "GetOriginAccessControl";
    if (s.size() == 2 && m == "DELETE") return "DeleteOriginAccessControl";
    if (s.size() == 3 && s[2] == "config" && m == "GET") return "GetOriginAccessControlConfig";
    if (s.size() == 3 && s[2] == "config" && m == "PUT") return "UpdateOriginAccessControl";
  } else if (kind == "function") {
    if (s.size() == 1 && m == "GET") return "ListFunctions";
    if (s.size() == 1 && m == "POST") return "CreateFunction";
    if (s.size() == 2 && m == "GET") return "GetFunction";
    if (s.size() == 2 && m == "PUT") return "UpdateFunction";
    if (s.size() == 2 && m == "DELETE") return "DeleteFunction";
    if (s.size() == 3 && s[2] == "describe" && m == "GET") return "DescribeFunction";
    if (s.size() == 3 && s[2] == "publish" && m == "POST") return "PublishFunction";
  }
  return "";
}

// The key is the id or name in the second segment, so "function/f1/publish" gives "f1" and
// requests on one resource share a key. Collection and tagging paths have no second segment and
// use the whole path.
std::string CloudFront::faultKey(const Request& request) const {
  auto s = splitPath(request.path);
  return s.size() >= 2 ? s[1] : request.path;
}

// Takes the lock twice: briefly to copy the switches, then for the handler. Authorization runs
// between the two without the lock. The Call keeps its copy of the switches and one reading of the
// clock, so a settings change arriving in between does not alter how this request is answered.
Response CloudFront::handle(const Request& request) {
  Behaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    behaviour = behaviour_;
  }
  Call call{request,
            request.caller.accountId,
            runtime_.partition(),
            splitPath(request.path),
            runtime_.clock().now(),
            std::move(behaviour)};
  const std::string& op = request.operation;
  // The IAM action and resource of the request.
  std::string action =
      "cloudfront:" + (op == "CreateDistributionWithTags" ? std::string("CreateDistribution") : op);
  std::string base = fmt::format("arn:{}:cloudfront::{}:", call.partition, call.account);
  // Requests that name no single resource, such as the list and create operations, are authorized
  // against "*".
  std::string resource = "*";
  const auto& s = call.segments;
  // Only the second segment enters the ARN, so a request on "distribution/E1/invalidation/I1" is
  // authorized against distribution E1.
  if (s[0] == "distribution" && s.size() >= 2) resource = base + "distribution/" + s[1];
  if (s[0] == "origin-access-control" && s.size() >= 2) resource = base + "origin-access-control/" + s[1];
  if (s[0] == "function" && s.size() >= 2) resource = base + "function/" + s[1];
  // Tagging requests carry the ARN in a query parameter, which is used here as sent; tagsOf later
  // checks that it belongs to the caller's account.
  if (s[0] == "tagging") resource = request.queryParam("Resource").value_or("*");
  AccessRequest access = accessRequest(request, action, resource, call.partition);
  if (!authorize(runtime_.policy(), access, std::nullopt, call.account)) {
    ApiFailure denied = accessDeniedFailure(
        Protocol::kRestXml, fmt::format("User: {} is not authorized to perform: {} on resource: {}",
                                        request.caller.arn(call.partition), action, resource));
    return errorResponse(errorStyle(), denied, request.requestId);
  }
  // Held until the handler has returned, since handlers work through pointers into the resource
  // vectors that another request's insertion could invalidate.
  std::lock_guard lock(mutex_);
  return route(call);
}

// Runs with mutex_ held, so the handlers must not lock it again. The flags let one handler serve
// two operations: creation with or without tags, and an access control in full or as its
// configuration only.
Response CloudFront::route(Call& call) {
  const std::string& op = call.request.operation;
  if (op == "CreateDistribution") return createDistribution(call, false);
  if (op == "CreateDistributionWithTags") return createDistribution(call, true);
  if (op == "GetDistribution") return getDistribution(call);
  if (op == "GetDistributionConfig") return getDistributionConfig(call);
  if (op == "UpdateDistribution") return updateDistribution(call);
  if (op == "DeleteDistribution") return deleteDistribution(call);
  if (op == "ListDistributions") return listDistributions(call);
  if (op == "CreateInvalidation") return createInvalidation(call);
  if (op == "GetInvalidation") return getInvalidation(call);
  if (op == "ListInvalidations") return listInvalidations(call);
  if (op == "ListTagsForResource") return listTags(call);
  if (op == "TagResource") return tagResource(call);
  if (op == "UntagResource") return untagResource(call);
  if (op == "CreateOriginAccessControl") return createOriginAccessControl(call);
  if (op == "GetOriginAccessControl") return getOriginAccessControl(call, false);
  if (op == "GetOriginAccessControlConfig") return getOriginAccessControl(call, true);
  if (op == "UpdateOriginAccessControl") return updateOriginAccessControl(call);
  if (op == "DeleteOriginAccessControl") return deleteOriginAccessControl(call);
  if (op == "ListOriginAccessControls") return listOriginAccessControls(call);
  if (op == "CreateFunction") return createFunction(call);
  if (op == "DescribeFunction") return describeFunction(call);
  if (op == "GetFunction") return getFunction(call);
  if (op == "UpdateFunction") return updateFunction(call);
  if (op == "PublishFunction") return publishFunction(call);
  if (op == "DeleteFunction") return deleteFunction(call);
  if (op == "ListFunctions") return listFunctions(call);
  return call.error(400, "InvalidArgument", "unsupported operation");
}

// A distribution marked deleted, or owned by another account, looks the same as one that does not
// exist. The pointer refers into the vector, so it must not be kept past the lock or used after
// the vector grows.
Distribution* CloudFront::findDistribution(std::string_view id, std::string_view account) {
  for (auto& d : distributions_) {
    if (d.id == id && d.accountId == account && !d.deleted) return &d;
  }
  return nullptr;
}

// Names are looked up per account, so two accounts can each have a function of the same name.
Function* CloudFront::findFunction(std::string_view name, std::string_view account) {
  for (auto& f : functions_) {
    if (f.name == name && f.accountId == account) return &f;
  }
  return nullptr;
}

OriginAccessControl* CloudFront::findOriginAccessControl(std::string_view id, std::string_view account) {
  for (auto& o : accessControls_) {
    if (o.id == id && o.accountId == account) return &o;
  }
  return nullptr;
}

// The expected prefix holds the caller's partition and account, so an ARN from another account
// ends in the same 404 as an unknown id, as do a missing Resource parameter and other resource
// types.
vorlis::expected<Tags*, Response> CloudFront::tagsOf(const Call& call) {
  const std::string arn = call.request.queryParam("Resource").value_or("");
  const std::string base = fmt::format("arn:{}:cloudfront::{}:", call.partition, call.account);
  // The min keeps substr from throwing when the ARN is shorter than the prefix. The rest means
  // something only once the rfind tests below have confirmed that the ARN starts with the prefix.
  std::string_view rest = std::string_view(arn).substr(std::min(arn.size(), base.size()));
  Tags* tags = nullptr;
  // 13 is the length of "distribution/" and 9, further down, that of "function/"; what follows is
  // the id or the name.
  if (arn.rfind(base, 0) == 0 && rest.substr(0, 13) == "distribution/") {
    if (Distribution* d = findDistribution(rest.substr(13), call.account)) tags = &d->tags;
  } else if (arn.rfind(base, 0) == 0 && rest.substr(0, 9) == "function/") {
    // Tested before the lookup, so with function tagging off even the ARN of an unknown function
    // answers 400 rather than 404.
    if (!call.behaviour.functionTags)
      return vorlis::unexpected<Response>(
          call.error(400, "InvalidArgument", "The specified resource type cannot be tagged: " + arn));
    if (Function* f = findFunction(rest.substr(9), call.account)) tags = &f->tags;
  }
  if (tags == nullptr) return vorlis::unexpected<Response>(call.missing(kNoSuchResource));
  return tags;
}

// The state is worked out from the clock at each call, so no timer has to flip it. Without a
// deployedAt the distribution stays in progress until the deploy action sets one.
bool CloudFront::deployed(const Distribution& d) const {
  return d.deployedAt && runtime_.clock().now() >= *d.deployedAt;
}

bool CloudFront::completed(const Invalidation& i) const {
  return i.completedAt && runtime_.clock().now() >= *i.completedAt;
}

// A negative delay gives no time at all, which deployed and completed read as still pending until
// a control action steps in. A delay of 0 gives the present moment, and because they compare with
// >=, the change counts as finished at once.
std::optional<Clock::TimePoint> CloudFront::after(double seconds) const {
  if (seconds < 0) return std::nullopt;
  return runtime_.clock().now() +
         std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// The shape must stay in step with the prefix that tagsOf and handle build; otherwise an ARN
// handed out here could not be used for tagging or matched by a policy.
std::string CloudFront::distributionArn(const Distribution& d) const {
  return fmt::format("arn:{}:cloudfront::{}:distribution/{}", runtime_.partition(), d.accountId, d.id);
}

std::string CloudFront::functionArn(const Function& f) const {
  return fmt::format("arn:{}:cloudfront::{}:function/{}", runtime_.partition(), f.accountId, f.name);
}

std::optional<Response> CloudFront::control(std::string_view action, const Request& request) {
  // An empty body counts as {}, so actions can be sent without one. Parsing with exceptions off
  // gives a discarded value for malformed JSON, which the next test answers with 400.
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  // Absent or empty means every distribution, across all accounts.
  std::string only = body.value("distribution_id", "");
  if (action == "settings" && request.method == "POST") {
    // The body is laid over the current settings and the result is checked before applySettings
    // runs, so a value refused below leaves all settings as they were. Sending {"deploy_seconds":
    // 5} changes that delay alone.
    json merged = settingsJson();
    merged.update(body);
    std::string ifMatch = merged.value("malformed_if_match", "");
    std::string stage = merged.value("describe_function_default_stage", "");
    if (ifMatch != "PreconditionFailed" && ifMatch != "InvalidIfMatchVersion")
      return controlAnswer(400,
                           {{"error", "malformed_if_match is PreconditionFailed or InvalidIfMatchVersion"}});
    if (stage != "DEVELOPMENT" && stage != "LIVE")
      return controlAnswer(400, {{"error", "describe_function_default_stage is DEVELOPMENT or LIVE"}});
    // The type is tested first because get<std::string> throws on a value that is not a string.
    const json& tags = merged["create_function_tags"];
    if (!tags.is_string() || !createFunctionTagsNamed(tags.get<std::string>()))
      return controlAnswer(400, {{"error", "create_function_tags is apply, ignore or refuse"}});
    applySettings(merged);
    return controlAnswer(200, settingsJson());
  }
  if (action == "deploy" && request.method == "POST") {
    json done = json::array();
    for (auto& d : distributions_) {
      // Those already deployed keep their time and are left out of the answer; a pending one,
      // whether its time lies ahead or was never set, is finished now.
      if (d.deleted || (!only.empty() && d.id != only) || deployed(d)) continue;
      d.deployedAt = runtime_.clock().now();
      done.push_back(d.id);
    }
    // An empty result alone is no error: naming a distribution that is already deployed answers
    // 200 with an empty list, and only an id that matches no live distribution answers 404.
    if (!only.empty() && done.empty() &&
        !std::any_of(distributions_.begin(), distributions_.end(),
                     [&](auto& d) { return d.id == only && !d.deleted; }))
      return controlAnswer(404, {{"error", "no such distribution"}});
    return controlAnswer(200, {{"deployed", done}});
  }
  if (action == "complete-invalidations" && request.method == "POST") {
    json done = json::array();
    for (auto& i : invalidations_) {
      // Filters by the owning distribution without checking that it exists, so an unknown id
      // answers 200 with an empty list, unlike deploy.
      if ((!only.empty() && i.distributionId != only) || completed(i)) continue;
      i.completedAt = runtime_.clock().now();
      done.push_back(i.id);
    }
    return controlAnswer(200, {{"completed", done}});
  }
  if (action == "state" && request.method == "GET") {
    json out = saveState();
    return controlAnswer(200, out);
  }
  // Reached for an unknown action and for a known one sent with the wrong method.
  return std::nullopt;
}

// The keys must match those that applySettings reads, since the settings action merges into this
// object and saveState uses it as the base of the saved state.
json CloudFront::settingsJson() const {
  return {{"deploy_seconds", timing_.deploySeconds},
          {"invalidation_seconds", timing_.invalidationSeconds},
          {"service_defaults", behaviour_.serviceDefaults},
          {"malformed_if_match", behaviour_.malformedIfMatch},
          {"describe_function_default_stage", behaviour_.describeDefaultStage},
          {"function_tags", behaviour_.functionTags},
          {"create_function_tags", nameOf(behaviour_.createFunctionTags)}};
}

// A key that is absent keeps its current value, so a saved state without some of the settings
// still loads.
void CloudFront::applySettings(const json& settings) {
  timing_.deploySeconds = settings.value("deploy_seconds", timing_.deploySeconds);
  timing_.invalidationSeconds = settings.value("invalidation_seconds", timing_.invalidationSeconds);
  behaviour_.serviceDefaults = settings.value("service_defaults", behaviour_.serviceDefaults);
  behaviour_.malformedIfMatch = settings.value("malformed_if_match", behaviour_.malformedIfMatch);
  behaviour_.describeDefaultStage =
      settings.value("describe_function_default_stage", behaviour_.describeDefaultStage);
  behaviour_.functionTags = settings.value("function_tags", behaviour_.functionTags);
  if (auto tags = createFunctionTagsNamed(settings.value("create_function_tags", "")))
    behaviour_.createFunctionTags = *tags;
}

json CloudFront::saveState() const {
  std::lock_guard lock(mutex_);
  json out = settingsJson();
  // The arrays are created up front so that an empty list is saved as [] instead of being left
  // out.
  for (const char* list : {"distributions", "invalidations", "origin_access_controls", "functions"})
    out[list] = json::array();
  for (const auto& d : distributions_)
    out["distributions"].push_back(toJson(d));
  for (const auto& i : invalidations_)
    out["invalidations"].push_back(toJson(i));
  for (const auto& o : accessControls_)
    out["origin_access_controls"].push_back(toJson(o));
  for (const auto& f : functions_)
    out["functions"].push_back(toJson(f));
  return out;
}

// Replaces the lists rather than merging: a list missing from the state ends up empty. A state
// that is not an object changes nothing.
void CloudFront::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  // One generic lambda serves all four lists; the element type comes from the vector passed in,
  // which selects the matching fromJson overload.
  auto load = [&](const char* key, auto& list) {
    list.clear();
    for (const auto& item : state.value(key, json::array())) {
      typename std::remove_reference_t<decltype(list)>::value_type value;
      fromJson(item, value);
      list.push_back(std::move(value));
    }
  };
  load("distributions", distributions_);
  load("invalidations", invalidations_);
  load("origin_access_controls", accessControls_);
  load("functions", functions_);
  applySettings(state);
  // The emulator's options hold whatever the saved state says.
  behaviour_.serviceDefaults = behaviour_.serviceDefaults || runtime_.realism();
  // kApply as the option leaves the saved treatment alone, so a saved "refuse" survives it, while
  // an option of kIgnore or kRefuse replaces whatever was saved.
  if (runtime_.createFunctionTags() != CreateFunctionTags::kApply)
    behaviour_.createFunctionTags = runtime_.createFunctionTags();
}

}  // namespace awsemu::cloudfront
