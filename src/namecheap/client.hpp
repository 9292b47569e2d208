#pragma once
// The Namecheap XML API client that publishes the site's DNS records. Namecheap offers two
// operations on a zone, reading its whole host list and replacing it whole, so a change is made by
// reading the zone, merging the wanted records into it (namecheap/hosts.hpp), and writing the merged
// list back only after a second read finds the zone exactly as the plan saw it. Every call is one
// form-encoded POST bounded by 30 seconds; nothing is retried. The API key travels in the request
// body only and never appears in an error text.
//
//   auto client = namecheap::Client::FromEnvironment();
//   namecheap::DNSPlan plan;
//   VORLIS_TRY(client->Plan(ctx, records, plan));
//   VORLIS_TRY(client->SetHostsIfUnchanged(ctx, plan.zone, plan.current, plan.merged));
//
// A zone's mail setting (EmailType) is read with its hosts and sent back unchanged with every
// rewrite: Namecheap keeps MX records only while it is "MX".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "dns/records.hpp"
#include "namecheap/hosts.hpp"
#include "namecheap/wire.hpp"

namespace vorlis::namecheap {

// Namecheap's production XML API.
inline constexpr std::string_view kProductionEndpoint = "https://api.namecheap.com/xml.response";
// The bound of one API call: connection, request and answer together.
inline constexpr std::chrono::seconds kRequestTimeout{30};

// What `Plan` found and decided.
struct DNSPlan {
  std::string zone{};
  ZoneHosts current{};         // the zone as read
  std::vector<Host> merged{};  // the host list to write
  std::vector<Change> changes{};
};

struct Settings {
  std::string APIUser{};
  std::string APIKey{};  // secret
  std::string UserName{};
  std::string ClientIP{};
  std::string Endpoint{};
};

// The process environment, or a replacement in tests.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

class Client {
 public:
  /// A client of `settings` that sends its calls through `http` (a new transport when null).
  explicit Client(Settings settings, std::shared_ptr<aws::http::Client> http = nullptr);

  /// The client the NAMECHEAP_* variables describe: fails naming every missing variable, or when
  /// NAMECHEAP_API_ENDPOINT is neither HTTPS nor plain HTTP to a loopback address.
  static Result<Client> FromEnvironment(const EnvironmentLookup& lookup = nullptr,
                                        std::shared_ptr<aws::http::Client> http = nullptr);

  /// The zone's hosts in the order Namecheap lists them, and its mail setting.
  Result<ZoneHosts> GetHosts(const Context& ctx, std::string_view zone);
  /// Replaces the zone's hosts with `hosts`, with `emailType` as its mail setting (not sent when
  /// empty); fails unless Namecheap confirms the update.
  Status SetHosts(const Context& ctx, std::string_view zone, std::span<const Host> hosts,
                  std::string_view emailType);
  /// Reads the zone again and writes `hosts`, with the mail setting of `snapshot`, only when the zone
  /// still equals `snapshot` (its mail setting, and its hosts in any order).
  Status SetHostsIfUnchanged(const Context& ctx, std::string_view zone, const ZoneHosts& snapshot,
                             std::span<const Host> hosts);
  /// The common zone of the records, its hosts and the merge of the records into them; `plan` is
  /// filled as far as it got (the zone also when the read fails).
  Status Plan(const Context& ctx, std::span<const site::DNSRecord> records, DNSPlan& plan);

  const Settings& settings() const { return settings_; }

 private:
  // One call of `command` on `zone` with the command's own parameters.
  Result<APIResponse> call(const Context& ctx, std::string_view command, std::string_view zone,
                           Parameters parameters);
  // The error with every occurrence of the API key blotted out.
  Error redacted(const Error& err) const;

  Settings settings_;
  std::shared_ptr<aws::http::Client> http_;
};

}  // namespace vorlis::namecheap
