// Following a paged listing: every page's items in order, the token handed to the next request, the
// end at an empty token, and a service that repeats a token refused instead of looped on.

#include "aws/pagination.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorlis::aws {
namespace {

// A listing whose pages are given by token; records the tokens it was asked for.
struct Listing {
  std::map<std::string, Page<int>> pages{};
  std::vector<std::string> asked{};
  std::optional<Error> failAt{};  // fails when asked for `failToken` ("" first)
  std::string failToken{};

  Result<Page<int>> operator()(const std::string& token) {
    asked.push_back(token);
    if (failAt && token == failToken) return fail(*failAt);
    return pages.at(token);
  }
};

TEST(Pagination, CollectsEveryPageInOrder) {
  Listing listing{.pages = {{"", {{1, 2}, "m1"}}, {"m1", {{}, "m2"}}, {"m2", {{3}, ""}}}};
  auto all = allPages<int>("S Op", "marker", listing);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(listing.asked, (std::vector<std::string>{"", "m1", "m2"}));
}

TEST(Pagination, ARepeatedTokenIsRefused) {
  Listing listing{.pages = {{"", {{1}, "m1"}}, {"m1", {{2}, "m1"}}}};
  auto all = allPages<int>("CloudFront ListDistributions", "marker", listing);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), R"(CloudFront ListDistributions: the service repeated marker "m1")");
  EXPECT_EQ(listing.asked.size(), 2u);
}

TEST(Pagination, AFailedPageFailsTheListing) {
  const Error boom("throttled");
  Listing listing{.pages = {{"", {{1}, "t1"}}}, .failAt = boom, .failToken = "t1"};
  auto all = allPages<int>("ACM ListCertificates", "NextToken", listing);
  ASSERT_FALSE(all);
  EXPECT_TRUE(is(all.error(), boom));
}

}  // namespace
}  // namespace vorlis::aws
