#pragma once
// The set-up every AWS-layer test against the emulator shares: a fresh emulator per test, started
// in-process on ephemeral loopback ports, an HTTPS transport that trusts its test CA, and the
// dependencies of a service client that reaches it through AWS_ENDPOINT_URL.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "aws/client.hpp"
#include "aws/credentials/credentials.hpp"
#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "awsemu/core/emulator.hpp"

namespace vorlis::aws {

class EmulatorTest : public ::testing::Test {
 protected:
  // Starts the emulator and the transport. A fixture of its own calls it first, under
  // ASSERT_NO_FATAL_FAILURE, so that a failed start skips the test.
  void SetUp() override;

  // The administrator's long-term keys of the emulator's default account.
  static Credentials adminCredentials();
  // Every service's endpoint at the emulator, as AWS_ENDPOINT_URL gives it.
  EndpointResolver endpoints() const;
  // The dependencies of a client on the shared transport with `credentials` (the administrator's by
  // default), trying each request `attempts` times.
  ClientDependencies dependencies(int attempts = 1) const;
  ClientDependencies dependencies(Credentials credentials, int attempts = 1) const;

  // The emulator's control API over HTTP: POST /_awsemu/<route> with a JSON body. Expects the answer
  // 200 and returns its JSON (null when there is none).
  nlohmann::json control(std::string_view route, const nlohmann::json& body = nlohmann::json::object());

  std::unique_ptr<awsemu::Emulator> emu_;
  std::shared_ptr<http::Client> transport_;
};

}  // namespace vorlis::aws
