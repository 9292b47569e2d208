#pragma once
// The C++ half of the request conformance check. tests/conformance/generate.js records, for every
// case of tests/conformance/cases/*.json, the signed request the official AWS SDK for JavaScript
// builds (expected.jsonl). Here each case is replayed through vorlis's own client stack against a
// loopback server that records the request as it arrives on the wire, and the two are compared.
//
// Each service contributes an `add<Service>Operations(Registry&)` (one file per service under
// support/): a runner per operation that turns the case's JSON input into the typed input and calls
// the operation, and the differences from the JavaScript SDK that are known and accepted, each with
// its reason.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::conformance {

// The loopback address the expected requests were generated for (generate.js DEFAULTS.endpoint).
inline constexpr std::string_view kEndpointHost = "127.77.0.1";
inline constexpr int kEndpointPort = 48077;

struct Case {
  std::string id;
  std::string service;  // "s3", "sts", ...
  std::string operation;
  std::string region;
  nlohmann::json input;
  nlohmann::json vorlis;  // extra hints for the C++ side (e.g. the parts of a CopySource)
};

// Builds clients for a case: its region, credentials, fixed time and the loopback endpoint.
class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  virtual std::shared_ptr<aws::ServiceClient> client(aws::Service service) const = 0;
};

// Calls the operation of the case. The loopback server answers every request with an empty 200, so
// the outcome (often a decoding failure) does not matter; only the request sent does.
using Runner = std::function<void(const Context& ctx, const Case& c, const ClientFactory& clients)>;

struct KnownDifference {
  std::string header;  // lower-case header name
  std::string reason;
  // False: only whether the header is signed differs, and its value must still be equal. True: its
  // value (or presence) differs as well.
  bool valueDiffers = true;
};

class Registry {
 public:
  void add(std::string service, std::string operation, Runner runner);
  void knownDifference(std::string service, std::string header, std::string reason, bool valueDiffers = true);

  const Runner* find(std::string_view service, std::string_view operation) const;
  std::vector<KnownDifference> differences(std::string_view service) const;

 private:
  std::map<std::string, Runner, std::less<>> runners_;  // "service/Operation"
  std::map<std::string, std::vector<KnownDifference>, std::less<>> differences_;
};

void addS3Operations(Registry& registry);
void addStsOperations(Registry& registry);
void addCloudFrontOperations(Registry& registry);
void addAcmOperations(Registry& registry);
void addIamOperations(Registry& registry);
void addCloudWatchOperations(Registry& registry);

// JSON helpers for runners: the string member or "" when absent.
std::string str(const nlohmann::json& j, std::string_view name);

// One request as it arrived.
struct WireRequest {
  std::string method;
  std::string target;                                        // request target: path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
};

// A loopback HTTP/1.1 server that records every request and answers each with an empty 200 and
// "Connection: close".
class CaptureServer {
 public:
  static Result<std::unique_ptr<CaptureServer>> start(std::string_view host, int port);
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // Every request received since the last call.
  std::vector<WireRequest> take();

 private:
  struct Impl;
  explicit CaptureServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorlis::conformance
