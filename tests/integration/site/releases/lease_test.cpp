// The release mutation lease against the emulator: acquisition and takeover, the fence, loss and
// its cancellation of requests in flight, the heartbeat, and release.

#include "site/releases/lease.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/time_text.hpp"
#include "site/features.hpp"
#include "support/lease_fixture.hpp"
#include "support/refused_threads.hpp"

namespace vorlis::site {
namespace {

using namespace std::chrono_literals;
using testing::Caller;
using testing::Rights;

constexpr std::string_view kOtherOwner = "0123456789abcdef0123456789abcdef";

// The refusal while `owner` holds the lock, with the way out for a run that is gone.
std::string refusalNaming(std::string_view owner, Time expiresAt) {
  return fmt::format(
      "another release mutation is in progress (lease owner {0}, expires {1})\n"
      "if that run is gone, remove its lock with `vorlis unlock --yes {0}`",
      owner, formatRFC3339(expiresAt));
}

bool isLowerHex32(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

using LeaseTest = testing::LeaseTest;

TEST_F(LeaseTest, AcquireWritesTheLockFencesAndReleaseDeletesIt) {
  const Time start = clock()->now();
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(isLowerHex32(lease->owner())) << lease->owner();
  EXPECT_EQ(lease->expiresAt(), start.add(2h));

  auto stored = lock();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Body, fmt::format(R"({{"owner":"{}","expires_at":"{}"}})", lease->owner(),
                                      formatRFC3339Nano(start.add(2h))));
  EXPECT_EQ(stored->ContentType, "application/json");
  EXPECT_EQ(stored->CacheControl, "no-store");
  EXPECT_TRUE(stored->Metadata.empty());
  EXPECT_EQ(stored->VersionId, lease->versionID());
  EXPECT_EQ(stored->ETag, lease->etag());

  resetCounters();
  Status owned = lease->assertOwned(lease->context());
  ASSERT_TRUE(owned) << owned.error().message();
  EXPECT_EQ(requests("HeadObject"), 1u);
  EXPECT_EQ(requests("GetBucketTagging"), 1u);  // the bucket still carries the ownership id
  EXPECT_TRUE(lease.mutation().assertOwned());

  lease.release();
  EXPECT_FALSE(lock());
  EXPECT_EQ(progress().text(), "");

  // The delete marker left behind does not count as a lock.
  auto next = acquire(*m_);
  ASSERT_TRUE(next);
  EXPECT_NE(next->owner(), lease->owner());
  next.release();
}

// No lease is no lease at all: a mutation is made only with a fence, and there is nothing to release
// that was not held.
static_assert(!std::is_constructible_v<Mutation, Context, std::nullptr_t, ProvenSite>);
static_assert(!std::is_invocable_v<decltype(&Leases::releaseMutationLease), Leases&, std::nullptr_t>);

TEST_F(LeaseTest, ASecondRunIsRefusedAtOnceNamingTheHolder) {
  auto first = acquire(*m_);
  ASSERT_TRUE(first);
  auto other = features(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(other->site.accountIdentity(ctx()));
  resetCounters();

  auto second = other->leases.acquireReleaseMutationLease(ctx(), target());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), refusalNaming(first->owner(), first->expiresAt()));
  EXPECT_EQ(requests("PutObject"), 1u);
  EXPECT_EQ(requests("DeleteObject"), 0u);
  EXPECT_TRUE(first->assertOwned(ctx()));
  first.release();
}

TEST_F(LeaseTest, WithoutEnabledVersioningNothingIsWritten) {
  // A bucket whose versioning was never configured, and the site bucket with versioning suspended.
  config().Bucket = "vorlis-unversioned-site";
  auto fresh = features(Caller::kAdmin, Rights::kProvisioning);
  auto unversioned = fresh->site.resolveTarget(ctx());
  ASSERT_TRUE(unversioned);
  ASSERT_TRUE(fresh->infra.bucket.ensure(ctx(), *unversioned));
  ASSERT_TRUE(s3().PutBucketVersioning(ctx(), {.Bucket = bucket_, .Status = "Suspended"}));

  for (auto [m, site] : {std::pair{fresh.get(), *unversioned}, std::pair{m_.get(), target()}}) {
    SCOPED_TRACE(site.bucket().str());
    resetCounters();
    auto held = m->leases.acquireReleaseMutationLease(ctx(), site);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(),
              "release mutations require S3 bucket versioning to be Enabled; run `vorlis bootstrap-user "
              "--provision` "
              "with administrator credentials to configure the site bucket");
    EXPECT_EQ(requests("PutObject") + requests("DeleteObject"), 0u);
  }
}

TEST_F(LeaseTest, AnUnownedBucketIsRefusedBeforeTheLock) {
  ASSERT_TRUE(s3().DeleteObject(ctx(), {.Bucket = bucket_, .Key = naming::ownershipKeyFor(bucket_)}));
  auto held = m_->leases.acquireReleaseMutationLease(ctx(), target());
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().message().starts_with(
      "validate bucket ownership before acquiring release mutation lease: refusing to adopt or mutate"))
      << held.error().message();
  EXPECT_EQ(requests("PutObject"), 0u);
}

TEST_F(LeaseTest, AnExpiredLockIsRemovedWithItsETagAndReplaced) {
  const auto crashed = putLock(lockBody(std::string(kOtherOwner), clock()->now().add(-1s)));
  resetCounters();
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  EXPECT_NE(lease->owner(), kOtherOwner);
  EXPECT_NE(lease->versionID(), crashed.VersionId);
  EXPECT_EQ(requests("PutObject"), 2u);
  EXPECT_EQ(requests("DeleteObject"), 1u);
  EXPECT_TRUE(lease->assertOwned(ctx()));
  lease.release();
}

TEST_F(LeaseTest, AThirdPartyReplacingTheExpiredLockDuringTakeoverWins) {
  putLock(lockBody(std::string(kOtherOwner), clock()->now().add(-1s)));
  // Another run writes a fresh lock right before the conditional delete is served; the delete then
  // finds the version it was meant for gone.
  const std::string third = "fedcba9876543210fedcba9876543210";
  const Time thirdExpiry = clock()->now().add(1h);
  awsemu::Fault between;
  between.operation = "DeleteObject";
  between.kind = awsemu::FaultKind::kDelay;
  between.hook = [&] { putLock(lockBody(third, thirdExpiry)); };
  fault(between);

  auto held = m_->leases.acquireReleaseMutationLease(ctx(), target());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), refusalNaming(third, thirdExpiry));
  EXPECT_EQ(lock()->Body, lockBody(third, thirdExpiry));
}

TEST_F(LeaseTest, TakeoverGivesUpAfterThreeAttempts) {
  putLock(lockBody(std::string(kOtherOwner), clock()->now().add(-1s)));
  fault(testing::failing("DeleteObject", 412, "PreconditionFailed", -1));
  resetCounters();
  auto held = m_->leases.acquireReleaseMutationLease(ctx(), target());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(),
            "could not acquire release mutation lease after removing an expired lease");
  EXPECT_EQ(requests("PutObject"), 3u);
  EXPECT_EQ(requests("DeleteObject"), 3u);
}

TEST_F(LeaseTest, AStoredCreateWhoseAnswerFailedIsStillHeld) {
  const struct {
    const char* name;
    awsemu::FaultKind kind;
    int status;
    const char* code;
  } cases[] = {
      {"answer lost, the retry conflicts", awsemu::FaultKind::kLoseAnswer, 0, ""},
      {"internal error after the commit, the retry conflicts", awsemu::FaultKind::kFailAfterCommit, 500,
       "InternalError"},
      {"a non-retryable error after the commit", awsemu::FaultKind::kFailAfterCommit, 400, "InvalidRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    awsemu::Fault f = testing::failing("PutObject", c.status, c.code);
    f.kind = c.kind;
    f.keyPrefix = key_;
    fault(f);
    auto lease = acquire(*m_);
    ASSERT_TRUE(lease);
    auto stored = lock();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->VersionId, lease->versionID());
    EXPECT_EQ(*decodeReleaseMutationLease(stored->Body),
              (releaseMutationLeaseRecord{lease->owner(), lease->expiresAt()}));
    EXPECT_TRUE(lease->assertOwned(ctx()));
    lease.release();
    EXPECT_FALSE(lock());
  }
}

// A lock write that the acquisition will not hold: the caller was cancelled while it was in flight,
// or its answer was lost and the caller cannot learn what happened. The acquisition fails and no
// lock of it is left behind, also where the write lands only after the cancellation.
TEST_F(LeaseTest, AStoredCreateThatIsNotHeldIsRemoved) {
  enum class Then { kCancelOnArrival, kCancelBeforeTheAnswer, kRefuseTheRead };
  const std::string canceled = "acquire release mutation lease: context canceled";
  const struct {
    const char* name;
    awsemu::FaultKind kind;
    Then then;
    std::string message;  // its start
  } cases[] = {
      {"cancelled while the write is held up", awsemu::FaultKind::kDelay, Then::kCancelOnArrival, canceled},
      {"cancelled before the lost answer", awsemu::FaultKind::kLoseAnswer, Then::kCancelBeforeTheAnswer,
       canceled},
      {"the answer lost and the read refused", awsemu::FaultKind::kLoseAnswer, Then::kRefuseTheRead,
       "read release mutation lease: S3 GetObject: AccessDenied (HTTP 403)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context caller = ctx().withCancel();
    std::promise<void> landed;
    awsemu::Fault write;
    write.operation = "PutObject";
    write.keyPrefix = key_;
    write.kind = c.kind;
    write.delay = 200ms;
    write.hook = [&] {
      if (c.then == Then::kCancelOnArrival) caller.cancel();
    };
    write.afterHook = [&] {
      if (c.then == Then::kCancelBeforeTheAnswer) caller.cancel();
      landed.set_value();
    };
    fault(write);
    if (c.then == Then::kRefuseTheRead) {
      awsemu::Fault read = testing::failing("GetObject", 403, "AccessDenied");
      read.keyPrefix = key_;
      fault(read);
    }

    auto held = m_->leases.acquireReleaseMutationLease(caller, target());
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().message().starts_with(c.message)) << held.error().message();
    ASSERT_EQ(landed.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(lock());
    EXPECT_EQ(pendingFaults(), 0u);
    // Nothing stands in the way of the next run.
    auto next = acquire(*m_);
    ASSERT_TRUE(next);
    next.release();
  }
}

// A lease whose heartbeat cannot run would lapse under the mutation: when the system refuses the
// heartbeat its thread, the acquisition fails cleanly and leaves no lock behind.
TEST_F(LeaseTest, ALeaseWhoseHeartbeatCannotStartIsNotHeld) {
  std::optional<Result<HeldMutation>> held;
  std::string refusal;
  std::thread([&] {
    if (Status refused = testing::refuseNewThreadsHere(); !refused) {
      refusal = refused.error().message();
      return;
    }
    held.emplace(m_->leases.acquireReleaseMutationLease(ctx(), target()));
  }).join();
  if (!refusal.empty()) GTEST_SKIP() << "threads cannot be refused here: " << refusal;
  ASSERT_TRUE(held.has_value());
  ASSERT_FALSE(*held);
  EXPECT_TRUE(held->error().message().starts_with("start release mutation heartbeat: "))
      << held->error().message();
  EXPECT_FALSE(lock());
  auto next = acquire(*m_);
  ASSERT_TRUE(next);
  next.release();
}

TEST_F(LeaseTest, AMalformedLockIsNeverTakenOver) {
  const std::string expired = formatRFC3339Nano(clock()->now().add(-1h));
  const std::string valid = fmt::format(R"({{"owner":"{}","expires_at":"{}"}})", kOtherOwner, expired);
  const std::string malformed = "release mutation lease is malformed; inspect it before manual removal";
  const std::string trailing = "release mutation lease has trailing JSON; inspect it before manual removal";
  const struct {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"over 4097 bytes", valid + std::string(4098 - valid.size(), ' '), malformed},
      {"an extra key", fmt::format(R"({{"owner":"{}","expires_at":"{}","note":"x"}})", kOtherOwner, expired),
       malformed},
      {"trailing data", valid + "{}", trailing},
      {"an empty owner", fmt::format(R"({{"owner":"","expires_at":"{}"}})", expired), malformed},
      {"no expiry", fmt::format(R"({{"owner":"{}"}})", kOtherOwner), malformed},
      {"the zero time", fmt::format(R"({{"owner":"{}","expires_at":"0001-01-01T00:00:00Z"}})", kOtherOwner),
       malformed},
      {"not JSON", "owner=someone", malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = putLock(c.body);
    resetCounters();
    auto held = m_->leases.acquireReleaseMutationLease(ctx(), target());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(), c.message);
    EXPECT_EQ(requests("DeleteObject"), 0u);
    EXPECT_EQ(lock()->VersionId, written.VersionId);
  }

  // Exactly 4097 bytes is within the bound: an expired lock of that size is taken over.
  putLock(valid + std::string(4097 - valid.size(), ' '));
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  lease.release();
}

// The lock changed behind the holder's back: the next fence fails with the loss sentinel, cancels the
// lease's token with it, and every later fence and renewal returns that first loss.
TEST_F(LeaseTest, ALockChangedBehindTheHoldersBackIsLost) {
  const std::string recreatedID = "ffeeddccbbaa99887766554433221100";
  const struct {
    const char* name;
    std::function<void()> change;
    std::string cause;  // the start of the loss cause
  } cases[] = {
      {"replaced by another owner",
       [this] { putLock(lockBody(std::string(kOtherOwner), clock()->now().add(2h))); },
       "current lock has version "},
      {"rewritten with the same bytes (a new version)", [this] { putLock(lock()->Body); },
       "current lock has version "},
      {"deleted", [this] { EXPECT_TRUE(s3().DeleteObject(ctx(), {.Bucket = bucket_, .Key = key_})); },
       "verify release mutation lease: S3 HeadObject: NotFound (HTTP 404)"},
      {"bucket recreated with another ownership id", [&] { setOwnershipTag(recreatedID); },
       "revalidate S3 bucket ownership before release mutation: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lease = acquire(*m_);
    ASSERT_TRUE(lease);
    c.change();

    Status st = lease->assertOwned(ctx());
    ASSERT_FALSE(st);
    const Error loss = st.error();
    EXPECT_TRUE(is(loss, ErrLeaseLost));
    EXPECT_TRUE(
        loss.message().starts_with(fmt::format("release mutation lease ownership was lost: {}", c.cause)))
        << loss.message();
    ASSERT_TRUE(lease->context().err());
    EXPECT_TRUE(lease->context().err()->sameAs(loss));

    resetCounters();
    Status again = lease->assertOwned(ctx());
    Status renewed = lease->renew(ctx());
    ASSERT_FALSE(again);
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(again.error().sameAs(loss));
    EXPECT_TRUE(renewed.error().sameAs(loss));
    EXPECT_EQ(s3Requests(), 0u);
    lease.release();

    // A clean slate for the next case: the site's own proof and no lock.
    EXPECT_TRUE(s3().DeleteObject(ctx(), {.Bucket = bucket_, .Key = key_}));
    setOwnershipTag(m_->site.rememberedBucketOwnership(bucket_));
  }
}

TEST_F(LeaseTest, TheRunningMutationIsCancelledWhenTheHeartbeatFindsTheLeaseLost) {
  const std::string slowKey = "slow/object.txt";
  ASSERT_TRUE(
      s3().PutObject(ctx(), {.Bucket = bucket_, .Key = slowKey, .Body = aws::http::Body::bytes("x")}));
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(clock()->waitForSleepers(ctx(), 1));  // the heartbeat waits for its first tick
  // While a step of the mutation is in flight under the lease's token, another run takes the lock
  // and the heartbeat's renewal finds it gone; only then is the step answered.
  awsemu::Fault between;
  between.operation = "GetObject";
  between.keyPrefix = slowKey;
  between.kind = awsemu::FaultKind::kDelay;
  between.hook = [&] {
    putLock(lockBody(std::string(kOtherOwner), clock()->now().add(2h)));
    clock()->advance(40min);
    EXPECT_TRUE(lease->waitForHeartbeat(ctx()));
  };
  fault(between);
  resetCounters();

  auto answer = m_->site.s3().GetObject(lease->context(), {.Bucket = bucket_, .Key = slowKey});
  ASSERT_FALSE(answer);  // the request would have succeeded
  EXPECT_TRUE(is(answer.error(), ErrLeaseLost)) << answer.error().message();
  EXPECT_EQ(pendingFaults(), 0u);
  ASSERT_TRUE(lease->lost());
  EXPECT_TRUE(lease->lost()->message().starts_with(
      "release mutation lease ownership was lost: renew release mutation lease: S3 PutObject: "
      "PreconditionFailed (HTTP 412)"))
      << lease->lost()->message();

  // Release leaves the other run's lock alone.
  lease.release();
  EXPECT_EQ(decodeReleaseMutationLease(lock()->Body)->Owner, kOtherOwner);
  EXPECT_EQ(progress().text(), "");
}

TEST_F(LeaseTest, TheHeartbeatRenewsEveryFortyMinutes) {
  const Time start = clock()->now();
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  for (int beat = 1; beat <= 4; ++beat) {  // 160 minutes: past the first expiry
    SCOPED_TRACE(beat);
    const std::string before = lease->versionID();
    ASSERT_TRUE(clock()->waitForSleepers(ctx(), 1));
    clock()->advance(40min);
    ASSERT_TRUE(eventually([&] { return lease->versionID() != before; }));
    EXPECT_EQ(lease->expiresAt(), start.add(40min * beat + 2h));
    auto stored = lock();
    EXPECT_EQ(stored->VersionId, lease->versionID());
    EXPECT_EQ(stored->ETag, lease->etag());
    EXPECT_EQ(*decodeReleaseMutationLease(stored->Body),
              (releaseMutationLeaseRecord{lease->owner(), lease->expiresAt()}));
    Status owned = lease->assertOwned(lease->context());
    ASSERT_TRUE(owned) << owned.error().message();
  }
  EXPECT_EQ(requests("PutObject"), 5u);  // the create and four renewals
  lease.release();
  EXPECT_FALSE(lock());
}

TEST_F(LeaseTest, AnExpiryPassedWithoutRenewalFailsTheFence) {
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  lease->requestHeartbeatStop();
  ASSERT_TRUE(lease->waitForHeartbeat(ctx()));
  const std::string version = lease->versionID();
  clock()->advance(2h);
  resetCounters();

  Status st = lease->assertOwned(ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "release mutation lease ownership was lost: lease fencing token is missing or expired");
  EXPECT_EQ(s3Requests(), 0u);
  EXPECT_EQ(lock()->VersionId, version);  // unchanged, and still this holder's to delete
  lease.release();
  EXPECT_FALSE(lock());
}

TEST_F(LeaseTest, ReleaseDeletesALockWhoseRenewalAnswerWasLost) {
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(clock()->waitForSleepers(ctx(), 1));
  // The renewal is stored, its answer lost; the retry over the old ETag conflicts, so the holder
  // counts the lease as lost while the lock is in fact its own newer version.
  awsemu::Fault lost = testing::failing("PutObject", 0, "");
  lost.kind = awsemu::FaultKind::kLoseAnswer;
  fault(lost);
  clock()->advance(40min);
  ASSERT_TRUE(lease->waitForHeartbeat(ctx()));
  ASSERT_TRUE(lease->lost());
  EXPECT_NE(lock()->VersionId, lease->versionID());

  lease.release();
  EXPECT_FALSE(lock());
  EXPECT_EQ(progress().text(), "");
}

TEST_F(LeaseTest, ReleaseWorksAfterTheCallersTokenWasCancelled) {
  const Context caller = ctx().withCancel();
  auto held = m_->leases.acquireReleaseMutationLease(caller, target());
  ASSERT_TRUE(held) << held.error().message();
  testing::TestLease lease(std::move(*held));
  caller.cancel();
  EXPECT_TRUE(lease->context().done());
  Status st = lease->assertOwned(ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "release mutation lease ownership was lost: context canceled");

  lease.release();
  EXPECT_FALSE(lock());
  EXPECT_EQ(progress().text(), "");
}

TEST_F(LeaseTest, AFailedCleanupIsAWarningOnly) {
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  fault(testing::failing("DeleteObject", 403, "AccessDenied"));
  lease.release();
  EXPECT_TRUE(progress().text().starts_with(
      "Warning: release mutation lease cleanup failed: delete release mutation lease: S3 DeleteObject: "
      "AccessDenied (HTTP 403)"))
      << progress().text();
  EXPECT_TRUE(lock());
}

}  // namespace
}  // namespace vorlis::site
