// The proof of a new key with its own credentials: it waits out IAM's propagation delay on the
// service's clock, fails at its deadline naming the limit and the last cause (after which the
// command removes the key), leaves nothing behind in the bucket, and cannot pass while another run
// holds the release lease.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bootstrap/administrator.hpp"
#include "naming/site_names.hpp"
#include "support/bootstrap_fixture.hpp"

namespace vorlis::bootstrap::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CredentialCheckTest : public BootstrapTest {
 protected:
  // A provisioned site and a new runtime user whose key signs only after `propagation`.
  BootstrapResult newKey(std::chrono::seconds propagation) {
    site_ = provision();
    control("iam/settings", {{"key_propagation_seconds", propagation.count()}});
    BootstrapResult r;
    const Status made = service()->Bootstrap(ctx(), "", false, r);
    EXPECT_TRUE(made) << made.error().message();
    return r;
  }
  // The object versions stored at the lock key (delete markers aside).
  std::size_t lockVersions() {
    auto listed = s3().ListObjectVersions(
        ctx(), {.Bucket = site_.Bucket, .Prefix = naming::mutationLockKeyFor(site_.Bucket)});
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? listed->Versions.size() : 0;
  }
  bool lockExists() { return exists(site_.Bucket, naming::mutationLockKeyFor(site_.Bucket)); }
  site::DeployResult site_;
};

TEST_F(CredentialCheckTest, SucceedsOnceIAMHasPropagatedTheKeyAndLeavesNothingBehind) {
  BootstrapResult r = newKey(std::chrono::seconds(9));
  const std::size_t versions = lockVersions();
  const Time start = emulatorClock_->now();
  const Status verified = service()->WaitForCredentials(ctx(), std::chrono::seconds(60), r);
  ASSERT_TRUE(verified) << verified.error().message();
  // Attempts every 2 seconds of the service's clock: the fifth sleep reaches 10 seconds.
  EXPECT_EQ(emulatorClock_->sleeps(), 5);
  EXPECT_GE(emulatorClock_->now().sub(start), std::chrono::seconds(9));

  // The lock probe and its version are gone (a delete marker stays); the distribution is unchanged;
  // the invalidation of a path that serves nothing is the only other trace.
  EXPECT_EQ(lockVersions(), versions);
  EXPECT_FALSE(lockExists());
  EXPECT_EQ(requests("UpdateDistribution"), 1u);  // refused on its stale ETag
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_EQ(requests("PutObject"), 1u);
}

TEST_F(CredentialCheckTest, FailsAtItsDeadlineAndTheKeyIsThenRemoved) {
  BootstrapResult r = newKey(std::chrono::seconds(120));
  auto svc = service();
  const Time start = emulatorClock_->now();
  const Status late = svc->WaitForCredentials(ctx(), std::chrono::seconds(60), r);
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(),
              StartsWith("new IAM credentials did not become usable within 1m0s: get caller identity: "));
  // Attempts every 2 seconds until the clock has passed the minute.
  EXPECT_GE(emulatorClock_->now().sub(start), std::chrono::seconds(60));
  EXPECT_LT(emulatorClock_->now().sub(start), std::chrono::seconds(63));

  ASSERT_TRUE(svc->DeleteBootstrapAccessKey(ctx(), r));
  EXPECT_TRUE(keysOf(r.UserName).empty());
  ASSERT_TRUE(r.CanRestorePriorPolicy());
  ASSERT_TRUE(svc->RestorePriorPolicy(ctx(), r));
  EXPECT_TRUE(inlinePoliciesOf(r.UserName).empty());
}

TEST_F(CredentialCheckTest, ARunHoldingTheLeaseMakesEveryAttemptFailAtTheLockWrite) {
  BootstrapResult r = newKey(std::chrono::seconds(0));
  auto m = features(site::testing::Caller::kAdmin, site::testing::Rights::kRuntime);
  ASSERT_TRUE(m->site.accountIdentity(ctx()));
  auto held = m->leases.acquireReleaseMutationLease(
      ctx(),
      site::SiteTarget(site::AccountID(r.AccountID), site::Partition("aws"), site::BucketName(r.Bucket)));
  ASSERT_TRUE(held) << held.error().message();
  const std::size_t versions = lockVersions();

  const Status blocked = service()->WaitForCredentials(ctx(), std::chrono::seconds(10), r);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(
      blocked.error().message(),
      StartsWith("new IAM credentials did not become usable within 10s: verify runtime release-lock write "
                 "permission: "));
  EXPECT_EQ(lockVersions(), versions);  // the lease is untouched
  held->release();
}

TEST_F(CredentialCheckTest, AProbeWhoseVersionCannotBeListedIsStillRemoved) {
  BootstrapResult r = newKey(std::chrono::seconds(0));
  awsemu::Fault unlisted;
  unlisted.operation = "ListObjectVersions";
  unlisted.kind = awsemu::FaultKind::kError;
  unlisted.status = 500;
  unlisted.code = "InternalError";
  unlisted.count = -1;
  const std::size_t versions = lockVersions();
  site().runtime().faults().add(unlisted);
  const Status failed = service()->WaitForCredentials(ctx(), std::chrono::seconds(2), r);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("verify runtime ListObjectVersions permission: "));
  site().runtime().faults().clear();
  EXPECT_EQ(lockVersions(), versions);
  EXPECT_FALSE(lockExists());
}

TEST_F(CredentialCheckTest, AnIncompleteResultIsRefusedBeforeAnyRequest) {
  BootstrapResult r;
  r.AccessKeyID = "AKIA";
  EXPECT_EQ(service()->WaitForCredentials(ctx(), std::chrono::seconds(60), r).error().message(),
            "cannot verify incomplete new IAM credentials");
  r.SecretAccessKey = "secret";
  EXPECT_EQ(service()->WaitForCredentials(ctx(), std::chrono::seconds(60), r).error().message(),
            "cannot verify new IAM credentials without exact runtime resources");
}

}  // namespace
}  // namespace vorlis::bootstrap::testing
