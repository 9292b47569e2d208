// The fence of the release mutation lease against the emulator: the lock's HeadObject and the
// bucket's ownership tags and marker are read side by side, and when several of them fail, the loss
// names the one that comes first in the order lock, tags, marker.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/lease_fixture.hpp"

namespace vorlis::site {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOtherOwner = "0123456789abcdef0123456789abcdef";

class LeaseFenceTest : public testing::LeaseTest {
 protected:
  awsemu::Fault forbidden(std::string operation, std::string key = {}) {
    awsemu::Fault f = testing::failing(std::move(operation), 403, "AccessDenied");
    f.keyPrefix = std::move(key);
    return f;
  }
};

TEST_F(LeaseFenceTest, TheThreeReadsAreInFlightTogether) {
  auto lease = acquire(*m_);
  ASSERT_TRUE(lease);
  // Each read, once it reaches the emulator, waits there until all three have arrived; read one after
  // the other, the first would wait in vain.
  std::mutex mu;
  std::condition_variable arrivedChanged;
  int arrived = 0;
  bool together = true;
  const auto meet = [&] {
    std::unique_lock lock(mu);
    ++arrived;
    arrivedChanged.notify_all();
    if (!arrivedChanged.wait_for(lock, 30s, [&] { return arrived == 3; })) together = false;
  };
  for (auto [operation, key] : {std::pair{"HeadObject", key_}, std::pair{"GetBucketTagging", std::string()},
                                std::pair{"GetObject", naming::ownershipKeyFor(bucket_)}}) {
    awsemu::Fault f;
    f.operation = operation;
    f.keyPrefix = key;
    f.kind = awsemu::FaultKind::kDelay;
    f.hook = meet;
    fault(f);
  }

  Status owned = lease->assertOwned(lease->context());
  ASSERT_TRUE(owned) << owned.error().message();
  EXPECT_TRUE(together);
  EXPECT_EQ(pendingFaults(), 0u);
  lease.release();
}

TEST_F(LeaseFenceTest, OfSeveralFailingReadsTheFirstInOrderIsReported) {
  const std::string markerKey = naming::ownershipKeyFor(bucket_);
  const std::string revalidate = "revalidate S3 bucket ownership before release mutation: ";
  const struct {
    const char* name;
    std::vector<awsemu::Fault> faults;
    std::function<void()> change;
    std::string cause;  // the start of the loss cause
  } cases[] = {
      {"all three fail",
       {forbidden("HeadObject", key_), forbidden("GetBucketTagging"), forbidden("GetObject", markerKey)},
       {},
       "verify release mutation lease: S3 HeadObject: "},
      {"the lock was replaced and both ownership reads fail",
       {forbidden("GetBucketTagging"), forbidden("GetObject", markerKey)},
       [this] { putLock(lockBody(std::string(kOtherOwner), clock()->now().add(2h))); },
       "current lock has version "},
      {"both ownership reads fail",
       {forbidden("GetBucketTagging"), forbidden("GetObject", markerKey)},
       {},
       fmt::format("{}read S3 ownership tags for \"{}\": ", revalidate, bucket_)},
      {"the marker read fails and the tags name another ownership id",
       {forbidden("GetObject", markerKey)},
       [this] { setOwnershipTag("ffeeddccbbaa99887766554433221100"); },
       fmt::format("{}read S3 ownership marker for \"{}\": ", revalidate, bucket_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lease = acquire(*m_);
    ASSERT_TRUE(lease);
    if (c.change) c.change();
    for (const awsemu::Fault& f : c.faults)
      fault(f);

    Status st = lease->assertOwned(ctx());
    ASSERT_FALSE(st);
    EXPECT_TRUE(is(st.error(), ErrLeaseLost));
    EXPECT_TRUE(st.error().message().starts_with(
        fmt::format("release mutation lease ownership was lost: {}", c.cause)))
        << st.error().message();
    EXPECT_EQ(pendingFaults(), 0u);  // every read was sent, also behind the one that decided
    lease.release();

    // A clean slate for the next case: the site's own proof and no lock.
    EXPECT_TRUE(s3().DeleteObject(ctx(), {.Bucket = bucket_, .Key = key_}));
    setOwnershipTag(m_->site.rememberedBucketOwnership(bucket_));
  }
}

// The lock's HeadObject answered without its version id and ETag (a 200 without the object's
// headers), or not at all: a broken answer, asked again as a transient failure is, and no loss
// while a whole answer follows. One that stays broken fails the fence as that, not as a changed lock.
TEST_F(LeaseFenceTest, ABrokenOrLostLockAnswerIsAskedAgain) {
  const auto broken = [this](int count) {
    awsemu::Fault f = testing::failing("HeadObject", 200, "Broken", count);
    f.keyPrefix = key_;
    return f;
  };
  awsemu::Fault lostAnswer;
  lostAnswer.operation = "HeadObject";
  lostAnswer.keyPrefix = key_;
  lostAnswer.kind = awsemu::FaultKind::kLoseAnswer;
  const struct {
    const char* name;
    awsemu::Fault fault;
    std::uint64_t heads;
    std::string loss;  // empty: the fence holds
  } cases[] = {
      {"the answer lost once", lostAnswer, 2, ""},
      {"broken twice", broken(2), 3, ""},
      {"broken every time", broken(-1), 3,
       "release mutation lease ownership was lost: verify release mutation lease: S3 answered HeadObject "
       "without the lock's version ID or ETag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lease = acquire(*m_);
    ASSERT_TRUE(lease);
    fault(c.fault);
    resetCounters();

    Status st = lease->assertOwned(lease->context());
    EXPECT_EQ(requests("HeadObject"), c.heads);
    if (c.loss.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_FALSE(lease->lost());
      EXPECT_TRUE(lease->assertOwned(lease->context()));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.loss);
    }
    site().runtime().faults().clear();
    lease.release();
    EXPECT_FALSE(lock());
  }
}

}  // namespace
}  // namespace vorlis::site
