// The caller identity checks and the identity state of the site manager.

#include "site/common/identity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlis::site {
namespace {

// Only the first five colons separate sections; the rest belongs to the resource, so a session
// name may contain colons of its own. An empty region is accepted.
TEST(Identity, ParsesARNs) {
  auto role = parseARN("arn:aws:sts::123456789012:assumed-role/Admin/session:with:colons");
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->partition, "aws");
  EXPECT_EQ(role->service, "sts");
  EXPECT_EQ(role->region, "");
  EXPECT_EQ(role->accountID, "123456789012");
  EXPECT_EQ(role->resource, "assumed-role/Admin/session:with:colons");

  EXPECT_FALSE(parseARN("aws:iam::123456789012:user/a"));
  // This text has five sections where six are needed; one more colon, as in the last case, makes
  // it valid.
  EXPECT_FALSE(parseARN("arn:aws:iam::123456789012"));
  EXPECT_FALSE(parseARN(""));
  EXPECT_TRUE(parseARN("arn:aws:iam::123456789012:"));  // empty resource: six sections all the same
}

// The table fixes which message wins when several checks would fail: first the account ID, then
// the ARN's form, then the partition, and root credentials last. Thus a root caller with an empty
// account ID is told about the account.
TEST(Identity, CallerChecksInOrder) {
  struct Case {
    const char* account;
    const char* arn;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"123456789012", "arn:aws:iam::123456789012:user/admin", nullptr},
      {"123456789012", "arn:aws:sts::123456789012:assumed-role/Admin/me", nullptr},
      {"", "arn:aws:iam::123456789012:root", "AWS returned an empty account ID"},
      {"123456789012", "not-an-arn", "parse AWS caller ARN \"not-an-arn\": arn: invalid prefix"},
      {"123456789012", "arn:aws:iam", "parse AWS caller ARN \"arn:aws:iam\": arn: not enough sections"},
      {"123456789012", "arn::iam::123456789012:user/a",
       "AWS caller ARN \"arn::iam::123456789012:user/a\" has no partition"},
      {"123456789012", "arn:aws-cn:iam::123456789012:user/a",
       "AWS partition \"aws-cn\" is not supported; vorlis currently supports the commercial aws partition "
       "only"},
      // The partition is refused before root credentials are looked at.
      {"123456789012", "arn:aws-us-gov:iam::123456789012:root",
       "AWS partition \"aws-us-gov\" is not supported; vorlis currently supports the commercial aws "
       "partition only"},
      {"123456789012", "arn:aws:iam::123456789012:root",
       "refusing to use AWS root credentials; use an administrator role or IAM identity"},
  };
  for (const Case& c : cases) {
    auto identity = validateCallerIdentity({.UserId = "AIDAEXAMPLE", .Account = c.account, .Arn = c.arn});
    if (c.error == nullptr) {
      ASSERT_TRUE(identity) << c.arn << ": " << identity.error().message();
      EXPECT_EQ(identity->accountID, c.account);
      EXPECT_EQ(identity->partition, "aws");
      EXPECT_EQ(identity->callerARN, c.arn);
    } else {
      ASSERT_FALSE(identity) << c.arn;
      EXPECT_EQ(identity.error().message(), c.error);
    }
  }
}

// Before the first record the getters return empty strings instead of failing, so callers must
// treat empty as "not known yet".
TEST(Identity, StateIsEmptyUntilRecordedAndOverwrittenByEachRead) {
  IdentityState state;
  EXPECT_EQ(state.account(), "");
  EXPECT_EQ(state.cloudFrontIdentity(), std::make_pair(std::string(), std::string()));

  // A record lists the account before the partition, but cloudFrontIdentity() returns the
  // partition first.
  state.record({"111111111111", "aws", "arn:aws:iam::111111111111:user/a"});
  state.record({"222222222222", "aws", "arn:aws:iam::222222222222:user/b"});
  EXPECT_EQ(state.account(), "222222222222");
  EXPECT_EQ(state.cloudFrontIdentity(), std::make_pair(std::string("aws"), std::string("222222222222")));
}

// nullopt means that the ID was stored or already matched. On a mismatch the ID held before comes
// back and stays in place, so "id-2" is answered with "id-1".
TEST(Identity, OwnershipIDsAreConfirmedNeverReplaced) {
  IdentityState state;
  EXPECT_EQ(state.ownershipID("b"), "");
  EXPECT_EQ(state.rememberOwnershipID("b", "id-1"), std::nullopt);
  EXPECT_EQ(state.rememberOwnershipID("b", "id-1"), std::nullopt);
  EXPECT_EQ(state.rememberOwnershipID("b", "id-2"), "id-1");
  EXPECT_EQ(state.ownershipID("b"), "id-1");
  // IDs are kept per key, so an ID refused for "b" can still be stored for "other".
  EXPECT_EQ(state.rememberOwnershipID("other", "id-2"), std::nullopt);
  EXPECT_EQ(state.ownershipID("other"), "id-2");
}

// The heartbeat reads the state while the main flow records it; run under the sanitizers.
TEST(Identity, ReadersSeeWholeRecordsWhileTheMainFlowWrites) {
  IdentityState state;
  // The first record must precede the reader thread, which would otherwise see the empty state and
  // count it as torn.
  state.record({"111111111111", "aws", "arn:aws:iam::111111111111:user/a"});
  std::atomic<bool> stop{false};
  // The reader only counts; the main thread checks the total after the join.
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      auto [partition, account] = state.cloudFrontIdentity();
      if (partition != "aws" || (account != "111111111111" && account != "222222222222")) ++torn;
      (void)state.ownershipID("b");
    }
  });
  // The account alternates, starting with the twos at 0, so each pass replaces the value the
  // reader may be copying.
  for (int i = 0; i < 2000; ++i) {
    state.record({i % 2 ? "111111111111" : "222222222222", "aws", "arn"});
    (void)state.rememberOwnershipID("b", "id");
  }
  // The flag must be set before the join, since the reader loops until it sees it.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vorlis::site
