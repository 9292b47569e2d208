/*
 * Checks the two steps that single out a freshly created access key. The first compares the key
 * IDs known before a call with the keys IAM lists afterwards, and the second picks the one key
 * that may be cleaned up, or refuses. Both return a result that holds either a value or an error,
 * and the error texts are compared in full.
 */
#include "bootstrap/access_key_set.hpp"

#include <gtest/gtest.h>

namespace vorlis::bootstrap {
namespace {

// The user name and status are fixed because the tests vary only the IDs. An empty list stands for
// a user without keys.
std::vector<aws::iam::AccessKeyMetadata> keys(std::initializer_list<const char*> ids) {
  std::vector<aws::iam::AccessKeyMetadata> listed;
  for (const char* id : ids)
    listed.push_back({.UserName = "runtime", .AccessKeyId = id, .Status = "Active"});
  return listed;
}

TEST(AccessKeySet, DifferenceFindsNewKeysAndRefusesMalformedSets) {
  auto same = accessKeySetDifference({"AKIA1"}, keys({"AKIA1"}));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->unchanged);
  EXPECT_TRUE(same->newIDs.empty());

  // AKIA1 is in the baseline, so it drops out from between the two new keys. The expected order,
  // AKIA2 then AKIA3, is here both the listed and the sorted one.
  auto grown = accessKeySetDifference({"AKIA1"}, keys({"AKIA2", "AKIA1", "AKIA3"}));
  ASSERT_TRUE(grown);
  EXPECT_FALSE(grown->unchanged);
  EXPECT_EQ(grown->newIDs, (std::vector<std::string>{"AKIA2", "AKIA3"}));

  // An empty newIDs does not mean that nothing happened, so callers have to look at unchanged as
  // well.
  auto shrunk = accessKeySetDifference({"AKIA1", "AKIA2"}, keys({"AKIA1"}));
  ASSERT_TRUE(shrunk);
  EXPECT_FALSE(shrunk->unchanged);  // a vanished baseline key is a change too
  EXPECT_TRUE(shrunk->newIDs.empty());

  // An empty or repeated ID is an error on either side, and the message tells whether the baseline
  // or the IAM listing was at fault.
  EXPECT_EQ(accessKeySetDifference({""}, keys({})).error().message(),
            "pre-call access-key baseline contains an empty ID");
  EXPECT_EQ(accessKeySetDifference({"A", "A"}, keys({})).error().message(),
            "pre-call access-key baseline contains duplicate ID A");
  EXPECT_EQ(accessKeySetDifference({}, keys({""})).error().message(),
            "IAM returned an access key with an empty ID");
  EXPECT_EQ(accessKeySetDifference({}, keys({"B", "B"})).error().message(),
            "IAM returned duplicate access-key ID B");
}

// With no returned key ID, a single new key is enough. With one, it must be among the new IDs, and
// it then settles the choice even between several.
TEST(AccessKeySet, OnlyAnUnambiguousKeyIsACleanupCandidate) {
  EXPECT_EQ(*accessKeyCleanupCandidate({"AKIA2"}, ""), "AKIA2");
  EXPECT_EQ(*accessKeyCleanupCandidate({"AKIA2", "AKIA3"}, "AKIA3"), "AKIA3");
  EXPECT_EQ(accessKeyCleanupCandidate({"AKIA2", "AKIA3"}, "").error().message(),
            "access-key state is ambiguous: expected one unambiguously new ID, found [AKIA2 AKIA3]");
  EXPECT_EQ(accessKeyCleanupCandidate({}, "").error().message(),
            "access-key state is ambiguous: expected one unambiguously new ID, found []");
  // One new key alone would be accepted, but the call reported a different ID, so AKIA2 cannot be
  // tied to this call and is refused.
  EXPECT_EQ(
      accessKeyCleanupCandidate({"AKIA2"}, "AKIA9").error().message(),
      "access-key state is ambiguous: returned key ID AKIA9 is absent and unrecognized new IDs are [AKIA2]");
}

}  // namespace
}  // namespace vorlis::bootstrap
