#pragma once
// The emulator: an HTTPS and a plain HTTP listener on loopback for every service, routed by the
// signing name of each request's credential scope, plus the control API under /_awsemu/ and,
// when a service provides one, the CDN edge listener.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"
#include "core/error.hpp"

namespace awsemu {

struct Options {
  std::string host = "127.0.0.1";
  int httpsPort = 0;  // 0: an ephemeral port
  int httpPort = 0;
  int edgePort = 0;
  // Empty: state lives in memory only. Otherwise loaded at start and saved on change and on stop.
  std::filesystem::path stateDir;
  // Where the CA certificate is written; empty: <stateDir>/ca.pem, or a file in the temporary
  // directory without a state directory.
  std::filesystem::path caFile;
  std::string region = "us-east-1";
  std::string partition = "aws";
  // Per listener: at most this many connections are served at once. Clients keep one connection
  // per request in flight (the product's object pool 64), and a connection beyond this waits.
  int threads = 128;
  // Behave as the real services do where the emulator otherwise keeps things simple for tests:
  // CloudFront returns configurations with the defaults it fills in and its own list order
  // (services/cloudfront/service_defaults.hpp), so that a client's comparisons are tested against
  // what AWS answers rather than an echo.
  bool realism = false;
  // The executable that runs the edge's CloudFront Functions (awsemu-function-runner). Empty: the
  // one beside the running executable, or in tools/awsemu/ of its directory or of one of the two
  // above it (the build tree, for test binaries in tests/).
  std::filesystem::path functionRunner;
  // CloudFront's treatment of Tags inside CreateFunction (core/runtime.hpp); also switchable at run
  // time with the control action cloudfront/settings {"create_function_tags": "apply" | "ignore" |
  // "refuse"}. A value other than kApply holds over the one a state directory saved.
  CreateFunctionTags createFunctionTags = CreateFunctionTags::kApply;
};

// Adds the services to a fresh emulator; the whole emulator uses `assembleAll`.
using Assembly = std::function<void(ServiceRegistry&, Runtime&)>;

class Emulator {
 public:
  // Starts the listeners; they serve until `stop` or destruction.
  static vorlis::Result<std::unique_ptr<Emulator>> start(Options options, const Assembly& assembly);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void stop();

  int httpsPort() const;
  int httpPort() const;
  int edgePort() const;               // 0 without an edge
  std::string httpsEndpoint() const;  // "https://127.0.0.1:<port>"
  std::string httpEndpoint() const;
  const std::filesystem::path& caFile() const;
  Runtime& runtime();

  // Writes the state directory now (no-op without one).
  vorlis::Status save();

 private:
  struct Impl;
  explicit Emulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The S3 and STS services of this emulator core.
void registerCoreServices(ServiceRegistry& registry, Runtime& runtime);
// Every service: the core ones and those of tools/awsemu/services/.
void assembleAll(ServiceRegistry& registry, Runtime& runtime);

// Starts the whole emulator.
vorlis::Result<std::unique_ptr<Emulator>> startEmulator(Options options);

}  // namespace awsemu
