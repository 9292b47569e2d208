/*
 * Checks the text rules for domain and bucket names without touching an environment or a disk.
 * NormalizeDomain rewrites its input and never reports an error here, while ValidateDomain returns
 * a status whose message tells three kinds of failure apart. The bucket check gives a plain yes or
 * no. The domain cases are a table, so a new rule is usually one more row.
 */
#include "config/domain.hpp"

#include <gtest/gtest.h>

namespace vorlis::config {
namespace {

// These texts are compared in full, so rewording a message in the validator means changing it here
// too.
constexpr std::string_view kNotDNS = "must be a valid DNS name";
constexpr std::string_view kNotQualified = "must be a fully qualified domain such as example.com";
constexpr std::string_view kBadLabel = "must be a valid DNS name without a scheme, port, wildcard, or path";

TEST(NormalizeDomain, TrimsLowersAndDropsOneTrailingDot) {
  EXPECT_EQ(NormalizeDomain("  WWW.Example.COM.\t"), "www.example.com");
  // Only one of the two dots goes, so a doubled dot stays visible to later validation.
  EXPECT_EQ(NormalizeDomain("example.com.."), "example.com.");
  EXPECT_EQ(NormalizeDomain(""), "");
}

TEST(ValidateDomain, AppliesTheDomainRule) {
  const std::string label63(63, 'a');
  // Adds up to 63+1+63+1+63+1+61+4 = 257 characters with every label within 63, so only the total
  // length can be at fault.
  const std::string long254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                              "." + std::string(61, 'd') + ".com";
  ASSERT_EQ(long254.size(), 257U);
  // Four characters fewer in the last long label gives 253, the longest name accepted.
  const std::string exactly253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(57, 'd') + ".com";
  ASSERT_EQ(exactly253.size(), 253U);

  struct Case {
    std::string domain;
    std::string_view want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"example.com", ""},
      {"Example.COM.", ""},
      {"a-b.example.co.uk", ""},
      {"xn--bcher-kva.example", ""},
      {"1.example.com", ""},
      {label63 + ".com", ""},
      {exactly253, ""},
      {long254, kNotDNS},
      {"192.0.2.1", kNotDNS},
      {"::1", kNotDNS},
      {"2001:db8::1", kNotDNS},
      {"localhost", kNotQualified},
      {"", kNotQualified},
      {"com.", kNotQualified},
      {"https://example.com", kBadLabel},
      {"example.com:8080", kBadLabel},
      {"*.example.com", kBadLabel},
      {"example.com/path", kBadLabel},
      {"exa_mple.com", kBadLabel},
      {"-a.example.com", kBadLabel},
      {"a-.example.com", kBadLabel},
      {"a..example.com", kBadLabel},
      {".example.com", kBadLabel},
      {label63 + "a.com", kBadLabel},
      {"b\xc3\xbc"
       "cher.example",
       kBadLabel},
      {"192.0.2.256", ""},
  };
  for (const Case& c : cases) {
    const Status got = ValidateDomain(c.domain);
    EXPECT_EQ(got ? "" : got.error().message(), c.want) << c.domain;
  }
}

TEST(BucketName, AllowsLowerCaseLettersDigitsAndInnerHyphens) {
  for (const std::string& good : std::vector<std::string>{"abc", "my-site-1", "1ab", std::string(63, 'a')}) {
    EXPECT_TRUE(validBucketName(good)) << good;
  }
  // Upper case is refused here, so a caller that wants to accept it must lower the name first. The
  // lengths 2 and 64 sit just outside the allowed 3 to 63.
  for (const std::string& bad :
       std::vector<std::string>{"ab", "", "-abc", "abc-", "a_b", "a.b.c", "ABC", std::string(64, 'a')}) {
    EXPECT_FALSE(validBucketName(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorlis::config
