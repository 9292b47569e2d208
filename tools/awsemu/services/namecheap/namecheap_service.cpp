/*
 * Emulates the two Namecheap DNS commands that read and replace a zone's host records, answering
 * in Namecheap's XML envelope. serve merges form and query parameters, logs the call, checks the
 * credentials, and then works on the zone stored under its lower-case domain. control is the JSON
 * side for tests: it seeds and shows zones, sets the account, plans failures and schedules an edit
 * that appears between two reads. saveState and loadState turn zones and most account settings
 * into JSON and back. All four take mutex_ for their whole work, so a read and the edit that
 * follows it cannot interleave with another request.
 */
#include "awsemu/services/namecheap/namecheap_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "awsemu/services/xml_util.hpp"
#include "core/text.hpp"

namespace awsemu::namecheap {
namespace {

using nlohmann::json;

constexpr std::string_view kNamespace = "http://api.namecheap.com/xml.response";
const std::vector<std::string_view> kTypes = {"A",   "AAAA", "ALIAS", "CAA", "CNAME",  "MX",
                                              "MXE", "NS",   "TXT",   "URL", "URL301", "FRAME"};
const std::vector<std::string_view> kEmailTypes = {"NONE", "MXE", "MX", "FWD", "OX", "GMAIL"};

// The unsigned char parameter matters: std::toupper is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// An XML answer under construction. root and errors are handles into doc, so they are usable only
// while this object lives; the helpers therefore take it by reference.
struct Envelope {
  pugi::xml_document doc;
  pugi::xml_node root;
  pugi::xml_node errors;
};

// Opens the answer with the elements that precede CommandResponse. Errors and Warnings are written
// for successful answers too, where they stay empty. The views are copied into std::string because
// set_value is given a null-terminated string.
void start(Envelope& e, std::string_view status, std::string_view command) {
  e.root = xml::add(e.doc, "ApiResponse");
  e.root.append_attribute("Status").set_value(std::string(status).c_str());
  e.root.append_attribute("xmlns").set_value(std::string(kNamespace).c_str());
  e.errors = xml::add(e.root, "Errors");
  xml::add(e.root, "Warnings");
  xml::add(e.root, "RequestedCommand", vorlis::text::lowerAscii(command));
}

// Has to come last, after CommandResponse was added, since it appends the closing elements and
// serializes the document. The HTTP status is 200 for failures as well: a client learns of an
// error from the Status attribute and the Errors element.
Response finish(Envelope& e) {
  xml::add(e.root, "Server", "AWSEMU");
  xml::add(e.root, "GMTTimeDifference", "--0:00");
  xml::add(e.root, "ExecutionTime", "0.001");
  Response r = Response::xml(200, xml::document(e.doc));
  r.headers["Content-Type"] = "text/xml; charset=utf-8";
  return r;
}

// Builds a complete answer in its own envelope, so serve can return it at any point and whatever
// it had already put into another envelope is dropped. An empty list still gives Status ERROR,
// with no Error element inside Errors.
Response apiErrors(std::string_view command, const std::vector<std::pair<std::string, std::string>>& errors) {
  Envelope e;
  start(e, "ERROR", command);
  for (const auto& [number, message] : errors) {
    pugi::xml_node err = xml::add(e.errors, "Error", message);
    err.append_attribute("Number").set_value(number.c_str());
  }
  xml::add(e.root, "CommandResponse");
  return finish(e);
}

Response apiError(std::string_view command, std::string_view number, std::string_view message) {
  return apiErrors(command, {{std::string(number), std::string(message)}});
}

// The command name as Namecheap documents it, for the call counts.
std::string countedCommand(std::string_view command) {
  // Folding the case makes "NAMECHEAP.DOMAINS.DNS.GETHOSTS" count as getHosts. The two short names
  // are also the keys that control's "calls" answer presets to 0, so they must stay the same in
  // both places. Other commands are counted exactly as sent.
  const std::string lowered = vorlis::text::lowerAscii(command);
  if (lowered == "namecheap.domains.dns.gethosts") return "getHosts";
  if (lowered == "namecheap.domains.dns.sethosts") return "setHosts";
  return std::string(command);
}

// The first match wins, and an absent parameter reads the same as an empty one; hasParam tells the
// two apart.
std::string param(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  // Namecheap's parameter names are case-insensitive.
  for (const auto& [k, v] : params) {
    if (vorlis::text::lowerAscii(k) == vorlis::text::lowerAscii(name)) return v;
  }
  return "";
}

bool hasParam(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  return std::any_of(params.begin(), params.end(), [&](auto& p) {
    return vorlis::text::lowerAscii(p.first) == vorlis::text::lowerAscii(name);
  });
}

// Writes the keys that hostFrom reads; the two must change together or saved zones lose members on
// loading.
json hostJson(const Host& h) {
  return {{"Name", h.name}, {"Type", h.type}, {"Address", h.address}, {"MXPref", h.mxPref},
          {"TTL", h.ttl},   {"Flag", h.flag}, {"Tag", h.tag}};
}

Host hostFrom(const json& j) {
  // Lets a test write numbers where the records hold text: "TTL": 1800 becomes "1800" through
  // dump(). A missing key gives an empty string; the contains check is needed because operator[]
  // on a const json must not be used with an absent key.
  auto text = [&](const char* key) {
    if (!j.contains(key)) return std::string();
    return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
  };
  // The values are matched by position, in the same order as the HostName, RecordType, Address,
  // MXPref, TTL, Flag and Tag parameters in serve.
  return {text("Name"), text("Type"), text("Address"), text("MXPref"),
          text("TTL"),  text("Flag"), text("Tag")};
}

// The mail setting of a zone seeded through the control API: as given, or what Namecheap would show
// for its hosts (MX records exist only under the MX setting).
std::string seededEmailType(const json& body, const std::vector<Host>& hosts) {
  if (body.contains("email_type") && body["email_type"].is_string()) {
    return upper(body["email_type"].get<std::string>());
  }
  // Reached also when email_type is present but not a string. Seeded types keep the case they were
  // given, hence upper: a host of type "mx" yields the setting "MX".
  const bool mx =
      std::any_of(hosts.begin(), hosts.end(), [](const Host& h) { return upper(h.type) == "MX"; });
  return mx ? "MX" : "NONE";
}

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

}  // namespace

Namecheap::Namecheap(Runtime& runtime) : runtime_(runtime) {}

Response Namecheap::serve(const Request& request) {
  // Body parameters come before those of the query string, and param takes the first match, so the
  // body wins when both carry the same name.
  std::vector<std::pair<std::string, std::string>> params = parseForm(request.body);
  for (const auto& q : request.query)
    params.push_back(q);
  std::string command = param(params, "Command");
  std::lock_guard lock(mutex_);
  // Counting and logging come before any check, so refused calls show up in control's "calls"
  // answer too.
  ++commandCounts_[countedCommand(command)];
  received_.push_back({command, std::string(request.header("Content-Type")), request.body});
  if (!hasParam(params, "ApiUser") || param(params, "ApiUser").empty())
    return apiError(command, "1010101", "Parameter APIUser is missing");
  if (!hasParam(params, "ApiKey") || param(params, "ApiKey").empty())
    return apiError(command, "1010102", "Parameter APIKey is missing");
  if (param(params, "UserName").empty()) return apiError(command, "1010103", "Parameter UserName is missing");
  if (param(params, "ClientIp").empty()) return apiError(command, "1010105", "Parameter ClientIp is missing");
  if (command.empty()) return apiError(command, "1010104", "Parameter Command is missing");
  if (param(params, "ApiUser") != apiUser_ || param(params, "ApiKey") != apiKey_ ||
      param(params, "UserName") != userName_)
    return apiError(command, "1011102", "API Key is invalid or API access has not been enabled");
  if (param(params, "ClientIp") != clientIp_)
    return apiError(command, "1011150", "Invalid request IP: " + param(params, "ClientIp"));
  // Planned failures are used up only by requests that passed the parameter, credential and
  // address checks. With a count of 2, the next two such requests get failErrors_ whatever their
  // command, and the third is handled normally. A failed read does not bring a pending edit
  // closer.
  if (failCount_ > 0) {
    --failCount_;
    return apiErrors(command, failErrors_);
  }
  std::string lowered = vorlis::text::lowerAscii(command);
  if (lowered != "namecheap.domains.dns.gethosts" && lowered != "namecheap.domains.dns.sethosts")
    return apiError(command, "1011106", "Command is not supported: " + command);
  std::string sld = vorlis::text::lowerAscii(param(params, "SLD"));
  std::string tld = vorlis::text::lowerAscii(param(params, "TLD"));
  if (sld.empty()) return apiError(command, "2010324", "Parameter SLD is missing");
  if (tld.empty()) return apiError(command, "2010323", "Parameter TLD is missing");
  // Both parts are already lower case, matching the keys control uses: "Example" and "co.uk" give
  // "example.co.uk".
  std::string domain = sld + "." + tld;
  auto zone = zones_.find(domain);
  if (zone == zones_.end()) {
    if (!autoCreateZones_) return apiError(command, "2019166", "Domain not found");
    // Happens before the rest of a setHosts request is validated, so the zone exists afterwards
    // even if that request is refused.
    zone = zones_.emplace(domain, Zone{}).first;
  }
  Envelope e;
  start(e, "OK", command);
  pugi::xml_node response = xml::add(e.root, "CommandResponse");
  if (lowered == "namecheap.domains.dns.gethosts") {
    response.append_attribute("Type").set_value("namecheap.domains.dns.getHosts");
    pugi::xml_node result = xml::add(response, "DomainDNSGetHostsResult");
    result.append_attribute("Domain").set_value(domain.c_str());
    result.append_attribute("EmailType").set_value(zone->second.emailType.c_str());
    result.append_attribute("IsUsingOurDNS").set_value("true");
    // Ids are just positions in the current list, counted from 1 in each answer; a record's id
    // changes when records before it are added or removed.
    int id = 1;
    for (const auto& h : zone->second.hosts) {
      pugi::xml_node host = xml::add(result, "host");
      host.append_attribute("HostId").set_value(std::to_string(id++).c_str());
      host.append_attribute("Name").set_value(h.name.c_str());
      host.append_attribute("Type").set_value(h.type.c_str());
      host.append_attribute("Address").set_value(h.address.c_str());
      // The defaults for preference and TTL are filled in only in the answer; the stored host
      // keeps its empty value.
      host.append_attribute("MXPref").set_value(h.mxPref.empty() ? "10" : h.mxPref.c_str());
      host.append_attribute("TTL").set_value(h.ttl.empty() ? "1800" : h.ttl.c_str());
      if (!h.flag.empty()) host.append_attribute("Flag").set_value(h.flag.c_str());
      if (!h.tag.empty()) host.append_attribute("Tag").set_value(h.tag.c_str());
      host.append_attribute("IsActive").set_value("true");
      host.append_attribute("IsDDNSEnabled").set_value("false");
    }
    // Another writer's edit lands right after this answer was made.
    if (auto edit = pendingEdits_.find(domain);
        edit != pendingEdits_.end() && --edit->second.readsLeft <= 0) {
      // The answer above already holds the old hosts. With after_reads 2, the first read lowers
      // readsLeft to 1, the second lowers it to 0 and still returns the old list, and the third
      // sees the new one.
      zone->second.hosts = std::move(edit->second.hosts);
      if (edit->second.emailType) zone->second.emailType = *edit->second.emailType;
      pendingEdits_.erase(edit);
      runtime_.markChanged();
    }
    return finish(e);
  }
  // Only an absent EmailType means NONE. One that is present but empty becomes "" and is refused
  // below.
  const std::string emailType = hasParam(params, "EmailType") ? upper(param(params, "EmailType")) : "NONE";
  if (std::find(kEmailTypes.begin(), kEmailTypes.end(), emailType) == kEmailTypes.end())
    return apiError(command, "2050900", "Invalid EmailType: " + param(params, "EmailType"));
  // Records are collected here first, and the zone is assigned only after the loop, so a request
  // refused at any record leaves the stored hosts as they were.
  std::vector<Host> hosts;
  for (int n = 1;; ++n) {
    std::string suffix = std::to_string(n);
    // Numbering has to be without gaps: given HostName1 and HostName3, only the first record is
    // read. An empty HostName still counts as present.
    if (!hasParam(params, "HostName" + suffix)) break;
    Host h{param(params, "HostName" + suffix), param(params, "RecordType" + suffix),
           param(params, "Address" + suffix),  param(params, "MXPref" + suffix),
           param(params, "TTL" + suffix),      param(params, "Flag" + suffix),
           param(params, "Tag" + suffix)};
    // The type is accepted in any case and stored in upper case, while the error message quotes it
    // as sent.
    const std::string type = upper(h.type);
    if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
      return apiError(command, "2050900", fmt::format("Invalid RecordType{}: {}", n, h.type));
    h.type = type;
    if (h.address.empty())
      return apiError(command, "2050900", fmt::format("Parameter Address{} is missing", n));
    if (!h.ttl.empty()) {
      // atol gives 0 for text that does not start with a number, which the range check then
      // refuses. An empty TTL skips the check and is shown as 1800 on read.
      long ttl = std::atol(h.ttl.c_str());
      if (ttl < 60 || ttl > 60000)
        return apiError(command, "2050900", fmt::format("Invalid TTL{}: {}", n, h.ttl));
    }
    // MX records live only under the MX mail setting.
    if (type == "MX" && emailType != "MX") continue;
    hosts.push_back(std::move(h));
  }
  // Replaces the whole zone: hosts the request did not list are gone, and the mail setting is
  // overwritten too, with NONE if no EmailType was sent.
  zone->second = {std::move(hosts), emailType};
  runtime_.markChanged();
  response.append_attribute("Type").set_value("namecheap.domains.dns.setHosts");
  pugi::xml_node result = xml::add(response, "DomainDNSSetHostsResult");
  result.append_attribute("Domain").set_value(domain.c_str());
  result.append_attribute("IsSuccess").set_value("true");
  return finish(e);
}

// Answers nullopt for an action and method pair it does not handle. The two GET actions come
// before the body is parsed, since they take their input from the query or need none.
std::optional<Response> Namecheap::control(std::string_view action, const Request& request) {
  std::lock_guard lock(mutex_);
  if (action == "zone" && request.method == "GET") {
    std::string domain = vorlis::text::lowerAscii(request.queryParam("domain").value_or(""));
    auto zone = zones_.find(domain);
    if (zone == zones_.end()) return controlAnswer(404, {{"error", "no such zone"}});
    json hosts = json::array();
    for (const auto& h : zone->second.hosts)
      hosts.push_back(hostJson(h));
    return controlAnswer(200, {{"domain", domain}, {"hosts", hosts}, {"email_type", zone->second.emailType}});
  }
  if (action == "calls" && request.method == "GET") {
    json requests = json::array();
    for (const ReceivedRequest& r : received_)
      requests.push_back({{"command", r.command}, {"content_type", r.contentType}, {"body", r.body}});
    // Presetting both names lets a test read a count of 0 before the first call.
    json answer = {{"getHosts", 0}, {"setHosts", 0}, {"requests", requests}};
    for (const auto& [name, count] : commandCounts_)
      answer[name] = count;
    return controlAnswer(200, answer);
  }
  // Parsing with exceptions off turns malformed text into a discarded value, which is answered
  // with 400. An empty body counts as an empty object, so the members below take their defaults.
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  if (action == "account" && request.method == "POST") {
    // Each member falls back to its current value, so a test can change one setting and leave the
    // others alone.
    apiUser_ = body.value("api_user", apiUser_);
    apiKey_ = body.value("api_key", apiKey_);
    userName_ = body.value("user_name", userName_);
    clientIp_ = body.value("client_ip", clientIp_);
    autoCreateZones_ = body.value("auto_create_zones", autoCreateZones_);
    return controlAnswer(200, {{"api_user", apiUser_}, {"user_name", userName_}, {"client_ip", clientIp_}});
  }
  if (action == "zone" && request.method == "POST") {
    std::string domain = vorlis::text::lowerAscii(body.value("domain", ""));
    if (domain.find('.') == std::string::npos)
      return controlAnswer(400, {{"error", "domain must be sld.tld"}});
    std::vector<Host> hosts;
    for (const auto& h : body.value("hosts", json::array()))
      hosts.push_back(hostFrom(h));
    // Must run before hosts is moved into the zone, because the setting may be derived from those
    // hosts.
    const std::string emailType = seededEmailType(body, hosts);
    zones_[domain] = {std::move(hosts), emailType};
    // Counts the stored hosts, as the local vector has been moved from.
    return controlAnswer(200, {{"domain", domain}, {"hosts", zones_[domain].hosts.size()}});
  }
  if (action == "fail" && request.method == "POST") {
    // A count of 0 switches planned failures off, because serve acts only on a positive one.
    failCount_ = body.value("count", 1);
    failErrors_.clear();
    if (body.contains("errors") && body["errors"].is_array()) {
      for (const auto& e : body["errors"]) {
        if (!e.is_object()) return controlAnswer(400, {{"error", "each error must be an object"}});
        failErrors_.emplace_back(e.value("number", "2050900"),
                                 e.value("message", "An unknown error occurred"));
      }
    } else {
      failErrors_.emplace_back(body.value("number", "2050900"),
                               body.value("message", "An unknown error occurred"));
    }
    return controlAnswer(200, {{"count", failCount_}});
  }
  if (action == "edit" && request.method == "POST") {
    std::string domain = vorlis::text::lowerAscii(body.value("domain", ""));
    if (domain.find('.') == std::string::npos)
      return controlAnswer(400, {{"error", "domain must be sld.tld"}});
    PendingEdit edit;
    for (const auto& h : body.value("hosts", json::array()))
      edit.hosts.push_back(hostFrom(h));
    // Without email_type the edit leaves the zone's mail setting untouched when it is applied.
    if (body.contains("email_type")) edit.emailType = seededEmailType(body, edit.hosts);
    edit.readsLeft = body.value("after_reads", 1);
    if (edit.readsLeft < 1) return controlAnswer(400, {{"error", "after_reads must be at least 1"}});
    // A domain has at most one pending edit; a new one replaces the old together with its
    // remaining reads. The zone need not exist yet, as serve looks the edit up only when it
    // answers a getHosts.
    pendingEdits_[domain] = std::move(edit);
    return controlAnswer(200, {{"domain", domain}, {"after_reads", pendingEdits_[domain].readsLeft}});
  }
  return std::nullopt;
}

// Mail settings go into an object of their own, keyed by domain like the host lists. The API key,
// call log, counts, planned failures and pending edits are not part of the state.
json Namecheap::saveState() const {
  std::lock_guard lock(mutex_);
  json zones = json::object();
  json emailTypes = json::object();
  for (const auto& [domain, zone] : zones_) {
    json list = json::array();
    for (const auto& h : zone.hosts)
      list.push_back(hostJson(h));
    zones[domain] = list;
    emailTypes[domain] = zone.emailType;
  }
  return {{"zones", zones},         {"email_types", emailTypes}, {"api_user", apiUser_},
          {"user_name", userName_}, {"client_ip", clientIp_},    {"auto_create_zones", autoCreateZones_}};
}

void Namecheap::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  // Zones are replaced as a whole, whereas an account setting missing from the state keeps its
  // present value.
  zones_.clear();
  // items() yields a proxy over its receiver, so the zones must outlive the loop.
  const json zones = state.value("zones", json::object());
  const json emailTypes = state.value("email_types", json::object());
  for (const auto& [domain, hosts] : zones.items()) {
    Zone& zone = zones_[domain];
    for (const auto& h : hosts)
      zone.hosts.push_back(hostFrom(h));
    // A domain without an entry in email_types keeps the setting a new Zone starts with.
    zone.emailType = emailTypes.value(domain, zone.emailType);
  }
  apiUser_ = state.value("api_user", apiUser_);
  userName_ = state.value("user_name", userName_);
  clientIp_ = state.value("client_ip", clientIp_);
  autoCreateZones_ = state.value("auto_create_zones", autoCreateZones_);
}

}  // namespace awsemu::namecheap
