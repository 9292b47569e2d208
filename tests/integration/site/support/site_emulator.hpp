#pragma once
// Shared fixture of the site manager's integration tests: the AWS emulator started in-process on
// loopback, and the site manager's features built exactly as the product builds them (the real
// client stack, HTTPS with the emulator's CA, the endpoint override that the AWS_ENDPOINT_URL
// variable gives), acting as one of the emulator's callers.
//
//   class MyTest : public site::testing::SiteEmulatorTest {};
//   TEST_F(MyTest, Something) {
//     auto m = features(Caller::kAdmin, Rights::kProvisioning);  // over a NewProvisioning context
//     auto site = m->site.resolveTarget(ctx());                   // always first, as operations do
//     ASSERT_TRUE(m->infra.bucket.ensure(ctx(), *site));
//     EXPECT_EQ(requests("PutBucketTagging"), 1u);                // the emulator's counters
//     s3(Caller::kAdmin).PutBucketVersioning(...);                // set up or tamper directly
//   }
//
// Contexts get a manual clock in auto-advance mode (`clock()`), so bounded waits and polls finish
// at once, and retries do not wait. `config()` is a valid site configuration for "example.com" in
// us-east-1; change it before calling `features`. `fault` injects a failure on an operation.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "aws/credentials/credentials.hpp"
#include "aws/s3/client.hpp"
#include "aws/setup.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/progress.hpp"
#include "core/time.hpp"
#include "site/features.hpp"

namespace vorlis::site::testing {

// The emulator's fixed callers.
enum class Caller {
  kAdmin,       // an administrator IAM user of the main account
  kOtherAdmin,  // an administrator IAM user of the other account
  kRoot,        // the main account's root user
};

enum class Rights { kRuntime, kProvisioning };

// A fault that answers `status` and `code` for requests of `operation`: the first `skip` matching
// requests pass, then `count` of them fail (a negative count: every one from then on).
awsemu::Fault failing(std::string operation, int status, std::string code, int count = 1, int skip = 0);
// S3's or the service's throttling answer for every request of `operation`.
awsemu::Fault throttling(std::string operation);

std::string accountOf(Caller caller);
// The features over a context just constructed; the construction's error otherwise.
Result<std::unique_ptr<SiteFeatures>> featuresOf(Result<std::unique_ptr<SiteContext>> context);
aws::Credentials credentialsOf(Caller caller);

// The emulator and the product's AWS setup pointed at it; usable outside GoogleTest fixtures.
class SiteEmulator {
 public:
  static Result<std::unique_ptr<SiteEmulator>> start(awsemu::Options options = {});

  awsemu::Emulator& emulator() { return *emulator_; }
  awsemu::Runtime& runtime() { return emulator_->runtime(); }

  // The product's AWS setup with the given credentials: one HTTPS transport trusting the
  // emulator's CA, every service at the emulator's endpoint, retries without waiting.
  AwsSetup awsSetup(aws::Credentials credentials) const;
  AwsSetupLoader loader(Caller caller) const;

  // A plain S3 client of `caller` in `region`, to prepare or inspect state around the manager.
  std::unique_ptr<aws::s3::Client> s3(Caller caller, std::string region = "us-east-1") const;

 private:
  std::unique_ptr<awsemu::Emulator> emulator_;
  std::shared_ptr<aws::http::Client> transport_;
};

class SiteEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const Context& ctx() const { return ctx_; }
  SiteEmulator& site() { return *site_; }
  config::Config& config() { return cfg_; }
  const std::shared_ptr<ManualClock>& clock() const { return clock_; }
  CapturingProgress& progress() { return *progress_; }

  // The site manager's features for `caller`, over a context built from `config()` by the
  // constructor that `rights` names, with `options` (the emulator's AWS setup and `clock()` where
  // they leave them unset); fails the test (and returns null) when construction fails.
  std::unique_ptr<SiteFeatures> features(Caller caller, Rights rights, ManagerOptions options = {});

  aws::s3::Client& s3(Caller caller = Caller::kAdmin);
  // Requests the emulator answered for an operation ("PutObject") since the last reset.
  std::uint64_t requests(std::string_view operation);
  // Requests to S3 of any bucket or object operation since the last reset.
  std::uint64_t s3Requests();
  void resetCounters();
  void fault(awsemu::Fault fault);
  // Faults added and not yet spent: a delayed request has reached the emulator once its fault is spent.
  std::size_t pendingFaults();

 private:
  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(120));
  std::unique_ptr<SiteEmulator> site_;
  config::Config cfg_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<CapturingProgress> progress_ = std::make_shared<CapturingProgress>();
  std::map<Caller, std::unique_ptr<aws::s3::Client>> s3_;
};

}  // namespace vorlis::site::testing
