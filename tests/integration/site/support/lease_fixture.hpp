#pragma once
// The fixture of the release mutation lease tests: a provisioned, versioned site bucket of the main
// account, a manager that acts on it, and direct access to the lock object, so that a test can play
// the other run or the operator who changes the lock behind the holder's back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/releases/lease.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site::testing {

// A lease the test holds: the held lease (through `->` and `get`) and the mutation over it, released
// at `release` or when it goes.
class TestLease {
 public:
  TestLease() = default;
  explicit TestLease(HeldMutation held) { held_.emplace(std::move(held)); }
  TestLease(TestLease&& other) noexcept { *this = std::move(other); }
  TestLease& operator=(TestLease&& other) noexcept {
    held_.reset();
    if (other.held_) held_.emplace(std::move(*other.held_));
    other.held_.reset();
    return *this;
  }

  explicit operator bool() const { return held_.has_value(); }
  HeldReleaseMutationLease* operator->() { return get(); }
  HeldReleaseMutationLease* get() { return held_ ? &held_->lease() : nullptr; }
  Mutation& mutation() { return held_->mutation(); }
  void release() {
    if (held_) held_->release();
  }
  void reset() { held_.reset(); }

 private:
  std::optional<HeldMutation> held_;
};

class LeaseTest : public SiteEmulatorTest {
 protected:
  void SetUp() override {
    SiteEmulatorTest::SetUp();
    m_ = features(Caller::kAdmin, Rights::kProvisioning);
    ASSERT_TRUE(m_);
    auto id = m_->site.accountIdentity(ctx());
    ASSERT_TRUE(id) << id.error().message();
    auto resolved = m_->site.resolveTarget(ctx());
    ASSERT_TRUE(resolved) << resolved.error().message();
    target_.emplace(*resolved);
    account_ = id->accountID;
    bucket_ = target_->bucket().str();
    key_ = naming::mutationLockKeyFor(bucket_);
    auto ensured = m_->infra.bucket.ensure(ctx(), target());
    ASSERT_TRUE(ensured) << ensured.error().message();
    proven_.emplace(std::move(*ensured));
    Status configured = m_->infra.bucket.configure(ctx(), target());
    ASSERT_TRUE(configured) << configured.error().message();
    resetCounters();
  }

  // The site of the main account's manager: account, partition and bucket; and as proved.
  const SiteTarget& target() const { return *target_; }
  const ProvenSite& proven() const { return *proven_; }

  TestLease acquire(SiteFeatures& m) {
    auto held = m.leases.acquireReleaseMutationLease(ctx(), target());
    EXPECT_TRUE(held) << held.error().message();
    return held ? TestLease(std::move(*held)) : TestLease();
  }

  // The lock object as stored now; nullopt when there is none.
  std::optional<aws::s3::GetObjectOutput> lock() {
    auto got = s3().GetObject(ctx(), {.Bucket = bucket_, .Key = key_});
    if (!got) {
      EXPECT_EQ(aws::httpStatus(got.error()), 404) << got.error().message();
      return std::nullopt;
    }
    return std::move(*got);
  }

  // Writes the lock as another run or an operator would: unconditionally.
  aws::s3::PutObjectOutput putLock(std::string body) {
    auto put = s3().PutObject(ctx(), {.Bucket = bucket_,
                                      .Key = key_,
                                      .Body = aws::http::Body::bytes(std::move(body)),
                                      .ContentType = "application/json"});
    EXPECT_TRUE(put) << put.error().message();
    return put ? *put : aws::s3::PutObjectOutput{};
  }

  static std::string lockBody(const std::string& owner, Time expiresAt) {
    return *encodeReleaseMutationLease({owner, expiresAt});
  }

  // Tags the bucket as a recreated bucket with another ownership id would be (the marker then
  // disagrees, which fails the proof as well).
  void setOwnershipTag(const std::string& id) {
    ASSERT_TRUE(s3().PutBucketTagging(
        ctx(),
        {bucket_,
         {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"AccountId", account_}, {"OwnershipId", id}},
         account_}));
  }

  // Waits (in real time, within the test's token) until `ready` holds.
  bool eventually(const std::function<bool()>& ready) {
    while (!ready()) {
      if (ctx().done()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<SiteFeatures> m_;
  std::optional<SiteTarget> target_;
  std::optional<ProvenSite> proven_;
  std::string account_;
  std::string bucket_;
  std::string key_;
};

}  // namespace vorlis::site::testing
