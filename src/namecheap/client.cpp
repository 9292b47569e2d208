// The Namecheap XML API client (see client.hpp).

#include "namecheap/client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorlis::namecheap {

namespace {

// Answers larger than this are not Namecheap's.
constexpr std::uint64_t kMaxAnswerBytes = 8 * 1024 * 1024;

constexpr std::string_view kGetHosts = "namecheap.domains.dns.getHosts";
constexpr std::string_view kSetHosts = "namecheap.domains.dns.setHosts";

// Tells an unset variable (nullopt) from one set to empty text. The name is copied because getenv
// needs a terminated string.
std::optional<std::string> processLookup(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a-b-c" with "-" to "--" gives "a--b--c". The searched text must not be
// empty, since an empty match would be found forever.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The values setHosts documents for EmailType.
bool isSettableEmailType(std::string_view emailType) {
  // The comparison ignores case, but SetHosts sends the value in the spelling it was given.
  for (std::string_view settable : {"MXE", "MX", "FWD", "OX", "GMAIL"}) {
    if (text::equalsIgnoreCaseAscii(emailType, settable)) return true;
  }
  return false;
}

}  // namespace

Client::Client(Settings settings, std::shared_ptr<aws::http::Client> http)
    : settings_(std::move(settings)), http_(std::move(http)) {
  if (!http_) http_ = std::make_shared<aws::http::Client>();
}

Result<Client> Client::FromEnvironment(const EnvironmentLookup& lookup,
                                       std::shared_ptr<aws::http::Client> http) {
  // An empty lookup falls back to the process environment. The reference keeps the chosen lookup
  // alive until the function returns.
  const EnvironmentLookup& get = lookup ? lookup : EnvironmentLookup(processLookup);
  // Unset and empty variables look the same from here on.
  auto read = [&](std::string_view name) { return get(name).value_or(""); };
  Settings settings{.APIUser = read("NAMECHEAP_API_USER"),
                    .APIKey = read("NAMECHEAP_API_KEY"),
                    .UserName = read("NAMECHEAP_USERNAME"),
                    .ClientIP = read("NAMECHEAP_CLIENT_IP"),
                    .Endpoint = text::trimmed(read("NAMECHEAP_API_ENDPOINT"))};
  std::vector<std::string_view> missing;
  // Points into settings, so the check has to finish before settings is moved into the client.
  const std::pair<std::string_view, const std::string*> required[] = {
      {"NAMECHEAP_API_USER", &settings.APIUser},
      {"NAMECHEAP_API_KEY", &settings.APIKey},
      {"NAMECHEAP_USERNAME", &settings.UserName},
      {"NAMECHEAP_CLIENT_IP", &settings.ClientIP},
  };
  for (const auto& [name, value] : required) {
    // A value of nothing but white space counts as missing; the trimming serves this test only,
    // and the stored value stays as read.
    if (text::trimSpace(*value).empty()) missing.push_back(name);
  }
  if (!missing.empty()) {
    // Gives the message alphabetical order, with NAMECHEAP_API_KEY ahead of NAMECHEAP_API_USER,
    // unlike the table above.
    std::sort(missing.begin(), missing.end());
    return fail("missing Namecheap environment variables: {}", fmt::join(missing, ", "));
  }
  // The key is registered before the steps below can fail and produce error text.
  processSecrets().add(settings.APIKey);
  if (settings.Endpoint.empty()) settings.Endpoint = std::string(kProductionEndpoint);
  VORLIS_TRY(validateEndpoint(settings.Endpoint));
  if (!http) {
    // The system trust store, plus SSL_CERT_FILE when set, as TLS clients conventionally do.
    aws::http::ClientOptions options;
    options.caFile = text::trimmed(read("SSL_CERT_FILE"));
    http = std::make_shared<aws::http::Client>(std::move(options));
  }
  return Client(std::move(settings), std::move(http));
}

Error Client::redacted(const Error& err) const {
  // The test for an empty key also protects replaceAll, which would not end on one. An error
  // without the key is returned as it is; otherwise a new one is built from the cleaned message
  // alone.
  if (settings_.APIKey.empty() || err.message().find(settings_.APIKey) == std::string::npos) return err;
  return Error(replaceAll(err.message(), settings_.APIKey, kRedactedMarker));
}

Result<APIResponse> Client::call(const Context& ctx, std::string_view command, std::string_view zone,
                                 Parameters parameters) {
  // A zone that cannot be split ends the call before anything is sent.
  VORLIS_ASSIGN(const SplitDomain split, splitDomain(zone));
  // Set after the caller's parameters are in place, so these names override any equal ones among
  // them.
  parameters["ApiUser"] = settings_.APIUser;
  parameters["ApiKey"] = settings_.APIKey;
  parameters["UserName"] = settings_.UserName;
  parameters["ClientIp"] = settings_.ClientIP;
  parameters["Command"] = std::string(command);
  parameters["SLD"] = split.SLD;
  parameters["TLD"] = split.TLD;

  aws::http::Request request;
  request.method = "POST";
  request.url = settings_.Endpoint;
  request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  // The parameters, API key included, travel in the body, which leaves the URL as the plain
  // endpoint.
  request.body = aws::http::Body::bytes(encodeForm(parameters));
  const Context bounded = ctx.withTimeout(kRequestTimeout);
  aws::http::ReceiveOptions receive;
  receive.maxBodyBytes = kMaxAnswerBytes;
  auto answer = http_->send(bounded, request, receive);
  if (!answer) return fail(redacted(wrap("call Namecheap API", answer.error())));

  // Decoded before the HTTP status is looked at, so that an error answer can still supply
  // Namecheap's own messages. A body that does not decode is reported as such whatever its status.
  auto decoded = decodeResponse(answer->body);
  if (!decoded) return fail(redacted(wrap("decode Namecheap response", decoded.error())));
  // Both levels must succeed: an answer with HTTP 200 whose own Status is not OK is still a
  // failure.
  if (answer->status < 200 || answer->status > 299 || !text::equalsIgnoreCaseAscii(decoded->Status, "OK")) {
    std::vector<std::string> errors;
    for (const APIError& e : decoded->Errors) {
      // Namecheap's own texts, escaped and bounded like every value from outside.
      errors.push_back(
          fmt::format("{}: {}", visibleBounded(e.Number), visibleBounded(text::trimSpace(e.Message))));
    }
    return fail(redacted(
        errorf("Namecheap API failed ({}): {}", httpStatusLine(answer->status), fmt::join(errors, "; "))));
  }
  return std::move(*decoded);
}

Result<ZoneHosts> Client::GetHosts(const Context& ctx, std::string_view zone) {
  VORLIS_ASSIGN(APIResponse answer, call(ctx, kGetHosts, zone, {}));
  return ZoneHosts{.Hosts = std::move(answer.Hosts), .EmailType = std::move(answer.EmailType)};
}

// Sends the complete host list, because setHosts replaces all the records of the zone: a host left
// out of the list is deleted.
Status Client::SetHosts(const Context& ctx, std::string_view zone, std::span<const Host> hosts,
                        std::string_view emailType) {
  Parameters parameters;
  // Only the mail settings that setHosts documents are sent back; another answer of getHosts (such
  // as "NONE", a zone without mail) is left out, which keeps a zone without mail as it is.
  if (isSettableEmailType(emailType)) parameters["EmailType"] = std::string(emailType);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const Host& host = hosts[i];
    // The API numbers its hosts from 1, so hosts[0] is sent as HostName1, RecordType1 and
    // Address1. Empty optional fields are left out rather than sent empty.
    const std::string n = std::to_string(i + 1);
    parameters["HostName" + n] = host.Name;
    parameters["RecordType" + n] = host.Type;
    parameters["Address" + n] = host.Address;
    if (!host.MXPref.empty()) parameters["MXPref" + n] = host.MXPref;
    if (!host.TTL.empty()) parameters["TTL" + n] = host.TTL;
    if (!host.Flag.empty()) parameters["Flag" + n] = host.Flag;
    if (!host.Tag.empty()) parameters["Tag" + n] = host.Tag;
  }
  VORLIS_ASSIGN(const APIResponse answer, call(ctx, kSetHosts, zone, std::move(parameters)));
  // An OK status from call is not enough; the answer must also contain a setHosts result that
  // reports success.
  if (!answer.HasSetHostsResult || !answer.SetHostsSuccess) {
    return fail("Namecheap did not confirm the DNS update");
  }
  return {};
}

// Reads the zone again and writes only if it still equals the snapshot the plan was made from. If
// the reread itself fails, nothing is written. The email type sent is the snapshot's.
Status Client::SetHostsIfUnchanged(const Context& ctx, std::string_view zone, const ZoneHosts& snapshot,
                                   std::span<const Host> hosts) {
  auto fresh = GetHosts(ctx, zone);
  if (!fresh) return fail(wrap("recheck Namecheap DNS before apply", fresh.error()));
  if (!sameZoneSnapshot(*fresh, snapshot)) {
    return fail(
        "Namecheap DNS changed after the displayed plan; refusing to overwrite it; rerun `vorlis dns --apply "
        "--yes`");
  }
  return SetHosts(ctx, zone, hosts, snapshot.EmailType);
}

Status Client::Plan(const Context& ctx, std::span<const site::DNSRecord> records, DNSPlan& plan) {
  // Cleared first so that nothing from an earlier plan remains. The steps then depend on each
  // other: the records give the zone, the zone gives its current hosts, and those are merged with
  // the records. After a failure the plan may be partly filled.
  plan = {};
  VORLIS_ASSIGN(plan.zone, commonRoot(records));
  VORLIS_ASSIGN(plan.current, GetHosts(ctx, plan.zone));
  // The hosts as read stay in plan.current beside the merged list, so that a caller can hand them
  // to SetHostsIfUnchanged as the snapshot.
  MergedHosts merged = merge(plan.current.Hosts, records);
  plan.merged = std::move(merged.hosts);
  plan.changes = std::move(merged.changes);
  return {};
}

}  // namespace vorlis::namecheap
