// The extra trust roots of an HTTP client (AWS_CA_BUNDLE) over real HTTPS against the emulator: the
// bundle makes the emulator's CA trusted on every new connection, it is read once per client (a new
// connection after the file is gone still trusts it), and a bundle that cannot be read, or that
// holds another CA, trusts nothing it should not.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aws/http.hpp"
#include "awsemu/core/emulator.hpp"
#include "awsemu/core/test_ca.hpp"
#include "core/crypto.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws::http {
namespace {

class TrustBundle : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    dir_ = std::filesystem::temp_directory_path() / ("vorlis-trust-test-" + *crypto::randomHex(8));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A copy of the emulator's CA certificate that the test may remove.
  std::filesystem::path bundleCopy() {
    std::filesystem::path copy = dir_ / "bundle.pem";
    std::filesystem::copy_file(emu_->caFile(), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  // A client that keeps no idle connection, so that every request opens a new TLS connection.
  static std::unique_ptr<Client> client(std::string caFile) {
    return std::make_unique<Client>(ClientOptions{.caFile = std::move(caFile), .maxIdleSlots = 0});
  }

  // Any HTTP answer means the TLS handshake succeeded.
  Result<Response> get(Client& c) {
    Request request;
    request.url = emu_->httpsEndpoint() + "/";
    return c.send(ctx_, request);
  }

  static TransportFailure failureOf(const Result<Response>& r) {
    const TransportError* t = r ? nullptr : transportError(r.error());
    return t ? t->failure : TransportFailure::kOther;
  }

  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(30));
  std::filesystem::path dir_;
};

TEST_F(TrustBundle, IsReadOnceAndTrustedOnEveryNewConnection) {
  std::filesystem::path bundle = bundleCopy();
  auto c = client(bundle.string());
  for (int i = 0; i < 3; ++i) {
    auto r = get(*c);
    ASSERT_TRUE(r) << r.error().message();
  }
  // The client's store was built from the file on its first connection; later connections take it
  // from there, so the file may go away.
  std::filesystem::remove(bundle);
  for (int i = 0; i < 3; ++i) {
    auto r = get(*c);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Another client reads the bundle afresh and finds nothing.
  auto other = client(bundle.string());
  auto r = get(*other);
  ASSERT_FALSE(r);
  EXPECT_EQ(failureOf(r), TransportFailure::kTls) << r.error().message();
}

TEST_F(TrustBundle, SharedConcurrentlyByManyConnections) {
  auto c = client(bundleCopy().string());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i)
        if (!get(*c)) ++failures;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(TrustBundle, WithoutItTheEmulatorIsNotTrusted) {
  Client plain(ClientOptions{.caFile = "", .maxIdleSlots = 0});
  auto r = get(plain);
  ASSERT_FALSE(r);
  EXPECT_EQ(failureOf(r), TransportFailure::kTls) << r.error().message();
}

TEST_F(TrustBundle, AnotherCaOrAnUnreadableFileTrustsNothingMore) {
  auto other = awsemu::TestCa::create();
  ASSERT_TRUE(other) << other.error().message();
  std::filesystem::path otherCa = dir_ / "other.pem";
  std::ofstream(otherCa) << other->certificatePem();
  for (const std::filesystem::path& bundle : {otherCa, dir_ / "missing.pem"}) {
    SCOPED_TRACE(bundle.string());
    auto c = client(bundle.string());
    for (int i = 0; i < 2; ++i) {
      auto r = get(*c);
      ASSERT_FALSE(r);
      EXPECT_EQ(failureOf(r), TransportFailure::kTls) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace vorlis::aws::http
