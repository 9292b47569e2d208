// The identifier types: one kind is never another, and none passes for plain text.

#include "model/ids.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorlis::site {
namespace {

// Made from text only when asked; never from, or as, another kind or plain text.
template <class Id>
constexpr bool keepsToItsKind() {
  return std::is_constructible_v<Id, std::string> && std::is_constructible_v<Id, std::string_view> &&
         std::is_constructible_v<Id, const char*> && !std::is_convertible_v<std::string, Id> &&
         !std::is_convertible_v<const char*, Id> && !std::is_convertible_v<Id, std::string> &&
         !std::is_convertible_v<Id, std::string_view>;
}
static_assert(keepsToItsKind<AccountID>() && keepsToItsKind<Partition>() && keepsToItsKind<BucketName>() &&
              keepsToItsKind<OwnershipID>());

template <class A, class B>
constexpr bool apart() {
  return !std::is_constructible_v<A, B> && !std::is_convertible_v<B, A> && !std::is_constructible_v<B, A> &&
         !std::is_convertible_v<A, B>;
}
static_assert(apart<AccountID, BucketName>() && apart<AccountID, Partition>() &&
              apart<AccountID, OwnershipID>() && apart<BucketName, Partition>() &&
              apart<BucketName, OwnershipID>() && apart<Partition, OwnershipID>());

// A step of an account is not a step of a bucket.
template <class Arg>
concept TakesAnAccount = requires(void (*step)(const AccountID&), Arg arg) {
  step(arg);
};
static_assert(TakesAnAccount<AccountID> && !TakesAnAccount<BucketName> && !TakesAnAccount<std::string>);

TEST(Identifiers, CompareAndPrintAsTheirText) {
  const BucketName a("vorlis-a");
  EXPECT_EQ(a.str(), "vorlis-a");
  EXPECT_EQ(a.view(), "vorlis-a");
  EXPECT_EQ(a, BucketName(std::string("vorlis-a")));
  EXPECT_NE(a, BucketName("vorlis-b"));
  EXPECT_LT(a, BucketName("vorlis-b"));
  EXPECT_TRUE(AccountID().empty());
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(fmt::format("s3://{}/{:>4}", a, Partition("aws")), "s3://vorlis-a/ aws");

  std::map<BucketName, int> byBucket{{BucketName("z"), 1}, {BucketName("a"), 2}};
  EXPECT_EQ(byBucket.begin()->first, BucketName("a"));
}

}  // namespace
}  // namespace vorlis::site
