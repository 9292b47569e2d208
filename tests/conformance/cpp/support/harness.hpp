#pragma once
// The C++ half of the conformance checks against the official AWS SDK for JavaScript.
//
// Requests: tests/conformance/generate.js records, for every case of tests/conformance/cases/*.json,
// the signed request the SDK builds (expected.jsonl). Each case is replayed through vorlis's own
// client stack against a loopback server that records the request as it arrives on the wire, and
// the two are compared.
//
// Answers: tests/conformance/answers.js records what the SDK decodes from every answer of
// tests/conformance/answers/*.json and its variants (expected-answers.jsonl). The loopback server
// gives each answer to vorlis's client, and the two outputs are compared member by member.
//
// Each service contributes an `add<Service>Operations(Registry&)` (one file per service under
// support/): a runner per operation that turns the case's JSON input into the typed input, calls
// the operation and gives its output in the SDK's JSON form (output_json.hpp), and the differences
// from the JavaScript SDK's requests that are known and accepted, each with its reason.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::conformance {

// The endpoint the expected requests were generated for (generate.js DEFAULTS.endpoint). Requests
// carry it in their Host header and signature; the transport connects to the loopback server's own
// port instead, so that test processes running side by side never compete for a fixed port.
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
  // What the clients are built on, for the calls made without a service client.
  virtual const aws::ClientDependencies& dependencies() const = 0;
  virtual const std::string& region() const = 0;
};

// Calls the operation of the case and gives its output in the SDK's JSON form, or its error. The
// request check ignores the outcome (the loopback server answers with an empty 200); the answer
// check compares it with the SDK's.
using Runner =
    std::function<Result<nlohmann::json>(const Context& ctx, const Case& c, const ClientFactory& clients)>;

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
  // Every operation with a runner, as "service/Operation".
  std::vector<std::string> operations() const;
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

// Clients for a case of either table: `line` gives the region, credentials ("credentials") and fixed
// time ("time") when it has them; requests go to `endpoint` and connect to the loopback server.
class CaseClients final : public ClientFactory {
 public:
  CaseClients(const nlohmann::json& line, std::string_view endpoint, int serverPort);

  std::shared_ptr<aws::ServiceClient> client(aws::Service service) const override;
  const aws::ClientDependencies& dependencies() const override { return deps_; }
  const std::string& region() const override { return region_; }

 private:
  std::string region_;
  aws::ClientDependencies deps_;
};

// The registry of every service's operations.
const Registry& registry();
std::optional<aws::Service> serviceNamed(std::string_view name);

class CaptureServer;

// The loopback server the tests of this process share, started on first use; null when it could not
// start (the test then fails, it is never skipped).
CaptureServer* loopbackServer();

// One line of expected.jsonl or expected-answers.jsonl as a test parameter. GoogleTest prints a
// parameter into the test list that ctest discovers; it prints only the line's id.
struct TableLine {
  nlohmann::json line;
  friend void PrintTo(const TableLine& l, std::ostream* os) { *os << l.line.value("id", ""); }
};
std::vector<TableLine> loadTable(const std::string& path);
// The test name of a line: its id with every character other than a letter or digit as '_'.
std::string tableLineName(const ::testing::TestParamInfo<TableLine>& info);

// One request as it arrived.
struct WireRequest {
  std::string method;
  std::string target;                                        // request target: path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
};

// An answer the loopback server gives. Without a Content-Length header the body's length is sent;
// a HEAD answer sends its headers only.
struct CannedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A loopback HTTP/1.1 server on an ephemeral port that records every request and answers each with
// the answer set last (an empty 200 at first) and "Connection: close".
class CaptureServer {
 public:
  static Result<std::unique_ptr<CaptureServer>> start();
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  int port() const;
  // Every request received since the last call.
  std::vector<WireRequest> take();
  void answerWith(CannedAnswer answer);

 private:
  struct Impl;
  explicit CaptureServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorlis::conformance
