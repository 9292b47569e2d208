// The runtime user's key set stays known at every moment: rotation deletes the old key only after
// the new one is verified and saved, an interrupted rotation leaves both keys known and the next run
// finishes, and a CreateAccessKey whose answer is lost or incomplete leaves no unknown key behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bootstrap/administrator.hpp"
#include "support/bootstrap_fixture.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::bootstrap::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AccessKeyRotationTest : public BootstrapTest {};

const std::string kUser = DefaultUserName("vorlis", "example.com");

awsemu::Fault loseAnswer(std::string operation) {
  awsemu::Fault f;
  f.operation = std::move(operation);
  f.kind = awsemu::FaultKind::kLoseAnswer;
  return f;
}

// One whole run of the command's runtime-user flow up to the deletion of the old keys, the file save
// standing in as `saved`.
Status rotateAndSave(Service& svc, const Context& ctx, BootstrapResult& r,
                     const std::function<void()>& saved) {
  VORLIS_TRY(svc.Bootstrap(ctx, "", true, r));
  VORLIS_TRY(svc.WaitForCredentials(ctx, std::chrono::seconds(60), r));
  VORLIS_TRY(svc.ConfirmInstalledPolicy(ctx, r, "immediately before saving the new IAM credentials"));
  saved();
  return svc.DeleteOldAccessKeys(ctx, r);
}

TEST_F(AccessKeyRotationTest, RotationDeletesTheOldKeyOnlyOnceTheNewOneIsVerifiedAndSaved) {
  provision();
  BootstrapResult first;
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, first));
  control("iam/settings", {{"key_propagation_seconds", 10}});

  // Interrupted while the new key is being proven: both keys stay, and both are known to the run.
  const Context interrupted = ctx().withCancel();
  emulatorClock_->onSleep = [&](int n) {
    if (n == 2) interrupted.cancel();
  };
  auto svc = service();
  BootstrapResult second;
  ASSERT_TRUE(svc->Bootstrap(interrupted, "", true, second));
  const Status waited = svc->WaitForCredentials(interrupted, std::chrono::seconds(60), second);
  ASSERT_FALSE(waited);
  EXPECT_THAT(waited.error().message(), ::testing::StartsWith("wait for new IAM credentials: "));
  EXPECT_THAT(keysOf(kUser), ElementsAre(first.AccessKeyID, second.AccessKeyID));
  EXPECT_EQ(second.PriorAccessKeyIDs, std::vector<std::string>{first.AccessKeyID});

  // The command's clean-up runs on a context of its own: the unsaved key goes, the saved one stays.
  emulatorClock_->onSleep = nullptr;
  const Status cleaned = svc->DeleteBootstrapAccessKey(ctx(), second);
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_TRUE(second.AccessKeyCleanupConfirmed);
  EXPECT_THAT(keysOf(kUser), ElementsAre(first.AccessKeyID));

  // The next run finishes; the old key survives until the new one is saved.
  resetCounters();
  BootstrapResult third;
  std::vector<std::string> keysWhenSaved;
  const Status rotated = rotateAndSave(*service(), ctx(), third, [&] { keysWhenSaved = keysOf(kUser); });
  ASSERT_TRUE(rotated) << rotated.error().message();
  EXPECT_THAT(keysWhenSaved, ElementsAre(first.AccessKeyID, third.AccessKeyID));
  EXPECT_THAT(keysOf(kUser), ElementsAre(third.AccessKeyID));
  EXPECT_EQ(requests("DeleteAccessKey"), 1u);
}

TEST_F(AccessKeyRotationTest, ALostCreateAccessKeyAnswerLeavesNoUnknownKey) {
  provision();
  site().runtime().faults().add(loseAnswer("CreateAccessKey"));
  auto svc = service();
  BootstrapResult r;
  const Status lost = svc->Bootstrap(ctx(), "", false, r);
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().message(),
              ::testing::StartsWith("create access key for IAM user " + kUser + ": "));
  EXPECT_THAT(lost.error().message(),
              HasSubstr("; any newly created key was removed and its absence confirmed"));
  EXPECT_EQ(requests("CreateAccessKey"), 1u);  // never retried: a second key would be indistinguishable
  EXPECT_EQ(requests("DeleteAccessKey"), 1u);
  EXPECT_TRUE(keysOf(kUser).empty());
  EXPECT_TRUE(r.AccessKeyAttempted);
  EXPECT_TRUE(r.AccessKeyCleanupConfirmed);
  EXPECT_TRUE(r.PolicyConfirmed);
  EXPECT_TRUE(r.AccessKeyID.empty() && r.SecretAccessKey.empty());

  // With the key gone, the policy from before (none) may come back.
  ASSERT_TRUE(r.CanRestorePriorPolicy());
  ASSERT_TRUE(svc->RestorePriorPolicy(ctx(), r));
  EXPECT_TRUE(inlinePoliciesOf(kUser).empty());
}

TEST_F(AccessKeyRotationTest, AnAnswerWithoutSecretRemovesTheKeyItNamed) {
  provision();
  BootstrapResult first;
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, first));
  control("iam/omit-secret", {{"count", 1}});
  BootstrapResult r;
  const Status incomplete = service()->Bootstrap(ctx(), "", true, r);
  ASSERT_FALSE(incomplete);
  EXPECT_THAT(
      incomplete.error().message(),
      HasSubstr(": IAM returned an incomplete access key; any newly created key was removed and its absence "
                "confirmed"));
  EXPECT_THAT(keysOf(kUser), ElementsAre(first.AccessKeyID));
  EXPECT_TRUE(r.AccessKeyCleanupConfirmed);
}

TEST_F(AccessKeyRotationTest, AnUnidentifiableNewKeyIsNeverDeleted) {
  provision();
  // Another actor adds a key while this run's own creation fails without an answer: two new keys and
  // no returned id, so neither can be proven to be the run's.
  awsemu::Fault lost = loseAnswer("CreateAccessKey");
  lost.hook = [this] {
    auto other = aws::iam::Client(
        site().awsSetup(site::testing::credentialsOf(site::testing::Caller::kAdmin)).clientDependencies());
    (void)other.CreateAccessKey(Context::background(), {.UserName = kUser});
  };
  site().runtime().faults().add(std::move(lost));
  BootstrapResult r;
  const Status ambiguous = service()->Bootstrap(ctx(), "", false, r);
  ASSERT_FALSE(ambiguous);
  EXPECT_THAT(ambiguous.error().message(),
              HasSubstr("RECOVERY REQUIRED: could not prove that the unpersisted key is absent"));
  EXPECT_THAT(ambiguous.error().message(), HasSubstr("expected one unambiguously new ID"));
  EXPECT_THAT(ambiguous.error().message(),
              ::testing::EndsWith("the restrictive vorlis runtime policy was confirmed and retained"));
  EXPECT_EQ(keysOf(kUser).size(), 2u);
  EXPECT_FALSE(r.AccessKeyCleanupConfirmed);
  EXPECT_FALSE(r.CanRestorePriorPolicy());
}

}  // namespace
}  // namespace vorlis::bootstrap::testing
