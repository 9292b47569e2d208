/*
 * Gives each test a running emulator, a client signed in as admin, and S3 helpers built on the
 * two. SetUp calls startWith with default options; calling it again with others replaces both
 * emulator and client.
 */
#pragma once
// A fresh emulator per test, started in-process on ephemeral loopback ports.

#include <gtest/gtest.h>

#include <memory>

#include "awsemu/core/emulator.hpp"
#include "support/emu_client.hpp"

namespace awsemu::testing {

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(Options{}, assembleAll); }

  void startWith(Options options, const Assembly& assembly) {
    auto started = Emulator::start(std::move(options), assembly);
    // This leaves only startWith, but a fatal failure during SetUp makes GoogleTest skip the test
    // body, so emu and client are not used while null.
    ASSERT_TRUE(started) << started.error().message();
    emu = std::move(*started);
    client = std::make_unique<EmuClient>(*emu);
  }

  // Creates a bucket in us-east-1 (optionally versioned) and fails the test otherwise.
  void makeBucket(const std::string& name, bool versioned = true) {
    ASSERT_EQ(client->s3("PUT", "/" + name).status, 200);
    if (versioned) {
      ASSERT_EQ(client
                    ->s3("PUT", "/" + name, "versioning", {},
                         "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>")
                    .status,
                200);
    }
  }

  Reply put(const std::string& bucket, const std::string& key, const std::string& body,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The key is encoded here, so callers pass it raw: "a b/c" travels as "a%20b/c".
    return client->s3("PUT", "/" + bucket + "/" + encodeKey(key), {}, std::move(headers), body);
  }

  // Declared before client so that it is destroyed after it; the client holds a reference to the
  // emulator.
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<EmuClient> client;
};

}  // namespace awsemu::testing
