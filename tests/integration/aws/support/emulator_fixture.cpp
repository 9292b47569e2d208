#include "support/emulator_fixture.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "awsemu/core/accounts.hpp"
#include "core/context.hpp"

namespace vorlis::aws {

void EmulatorTest::SetUp() {
  auto started = awsemu::startEmulator(awsemu::Options{});
  ASSERT_TRUE(started) << started.error().message();
  emu_ = std::move(*started);
  transport_ = std::make_shared<http::Client>(http::ClientOptions{.caFile = emu_->caFile().string()});
}

Credentials EmulatorTest::adminCredentials() {
  return {std::string(awsemu::defaults::kAdminAccessKeyId),
          std::string(awsemu::defaults::kAdminSecretAccessKey), "", std::nullopt};
}

EndpointResolver EmulatorTest::endpoints() const {
  std::string endpoint = emu_->httpsEndpoint();
  return EndpointResolver([endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return endpoint;
    return std::nullopt;
  });
}

ClientDependencies EmulatorTest::dependencies(int attempts) const {
  return dependencies(adminCredentials(), attempts);
}

ClientDependencies EmulatorTest::dependencies(Credentials credentials, int attempts) const {
  ClientDependencies deps;
  deps.credentials = staticCredentials(std::move(credentials));
  deps.transport = transport_;
  deps.endpoints = endpoints();
  deps.retry.maxAttempts = attempts;
  return deps;
}

nlohmann::json EmulatorTest::control(std::string_view route, const nlohmann::json& body) {
  http::Request request;
  request.method = "POST";
  request.url = emu_->httpEndpoint() + "/_awsemu/" + std::string(route);
  request.headers.add("Content-Type", "application/json");
  request.body = http::Body::bytes(body.dump());
  auto answer = transport_->send(Context::background().withTimeout(std::chrono::seconds(30)), request);
  EXPECT_TRUE(answer) << answer.error().message();
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << route << ": " << answer->body;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

}  // namespace vorlis::aws
