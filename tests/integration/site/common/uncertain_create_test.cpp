// The search after an uncertain create, with lookups that are real S3 requests to the emulator.

#include <gtest/gtest.h>

#include "site/common/classify.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// A lease that stays held; the lease itself is tested on its own.
class HeldLease final : public LeaseFence {
 public:
  // Counts the call before looking at the context, so a check under an ended context is counted
  // too. Apart from that context error it never reports the lease as lost.
  Status assertOwned(const Context& ctx) override {
    ++asserts;
    return ctx.check();
  }
  int asserts = 0;
};

class UncertainCreateSearch : public testing::SiteEmulatorTest {
 protected:
  void SetUp() override {
    testing::SiteEmulatorTest::SetUp();
    m_ = features(Caller::kAdmin, Rights::kProvisioning);
    ASSERT_TRUE(m_);
    // The order matters: the account is needed as expected owner by the lookups, and the resolved
    // site is needed to ensure the bucket, whose proof the mutation then takes over.
    auto id = m_->site.accountIdentity(ctx());
    ASSERT_TRUE(id);
    account_ = id->accountID;
    auto site = m_->site.resolveTarget(ctx());
    ASSERT_TRUE(site);
    bucket_ = site->bucket().str();
    auto proven = m_->infra.bucket.ensure(ctx(), *site);
    ASSERT_TRUE(proven) << proven.error().message();
    // The tests read the assert count from lease_ itself, so it must outlive the mutation; it is
    // declared first and therefore destroyed last.
    mutation_.emplace(ctx(), lease_, std::move(*proven));
  }

  // Looks for an object: its ETag when it is there, nothing on 404.
  std::function<Result<std::optional<std::string>>(const Context&)> lookFor(std::string key) {
    // The key is captured by value because the returned function outlives this call.
    return [this, key](const Context& c) -> Result<std::optional<std::string>> {
      ++lookups_;
      // The hook runs before the request, so an object it stores during lookup n is already found
      // by lookup n.
      if (onLookup_) onLookup_(lookups_);
      auto head =
          m_->site.s3().HeadObject(c, {.Bucket = bucket_, .Key = key, .ExpectedBucketOwner = account_});
      if (!head) {
        // A 404 is a successful answer of "not there", which lets the search go on; other failures
        // are passed on as errors for the search to judge.
        if (aws::httpStatus(head.error()) == 404) return std::nullopt;
        return fail(head.error());
      }
      return head->ETag;
    };
  }

  std::unique_ptr<SiteFeatures> m_;
  std::string account_;
  std::string bucket_;
  HeldLease lease_;
  // Optional because it can be built only once SetUp has the bucket's proof.
  std::optional<Mutation> mutation_;
  int lookups_ = 0;
  std::function<void(int)> onLookup_;
};

TEST_F(UncertainCreateSearch, ResourceThatNeverAppearsEndsAfterTenSecondsOfInjectedTime) {
  const Time before = clock()->now();
  auto found = m_->site.reconcileUncertainCreate<std::string>(*mutation_, lookFor("never.json"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(found->has_value());
  // The clock is injected, so the ten seconds pass on it and not in real time.
  EXPECT_EQ(clock()->now().sub(before), std::chrono::seconds(10));
  EXPECT_EQ(lookups_, 8);
  // The lease is asserted once per lookup, so a lost lease would be noticed during the search.
  EXPECT_EQ(lease_.asserts, 8);
  // As many requests as lookups: no retry is hidden below the search.
  EXPECT_EQ(requests("HeadObject"), 8u);
}

TEST_F(UncertainCreateSearch, ResourceThatAppearsLateIsFound) {
  // Lookups 1 and 2 get a 404; the object is stored just before the third request.
  onLookup_ = [this](int n) {
    if (n == 3) {
      ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket_,
                                         .Key = "late.json",
                                         .Body = aws::http::Body::bytes("{}"),
                                         .ExpectedBucketOwner = account_}));
    }
  };
  auto found = m_->site.reconcileUncertainCreate<std::string>(*mutation_, lookFor("late.json"));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_FALSE((*found)->empty());
  EXPECT_EQ(lookups_, 3);
}

TEST_F(UncertainCreateSearch, AccessDeniedEndsTheSearchAtOnce) {
  // With -1 the fault does not run out, so a single lookup means the search gave up, not that the
  // failure ended.
  fault(testing::failing("HeadObject", 403, "AccessDenied", -1));
  const Time before = clock()->now();
  auto found = m_->site.reconcileUncertainCreate<std::string>(*mutation_, lookFor("denied.json"));
  ASSERT_FALSE(found);
  EXPECT_TRUE(isAccessDeniedError(found.error())) << found.error().message();
  EXPECT_EQ(lookups_, 1);
  // No time passed, so the search returned before any pause.
  EXPECT_EQ(clock()->now().sub(before), Time::Duration::zero());
}

TEST_F(UncertainCreateSearch, ThrottledLookupsUntilTheEndReportTheThrottling) {
  fault(testing::throttling("HeadObject"));
  auto found = m_->site.reconcileUncertainCreate<std::string>(*mutation_, lookFor("slow.json"));
  ASSERT_FALSE(found);
  // Throttled lookups prove nothing about the object, so the search returns the error and not "not
  // found", after the full eight lookups.
  EXPECT_TRUE(isUncertainCreateDiscoveryRetryable(found.error())) << found.error().message();
  EXPECT_EQ(lookups_, 8);
}

}  // namespace
}  // namespace vorlis::site
