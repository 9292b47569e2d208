/*
 * Checks who may run the bootstrap and what the runtime IAM user is called. The identity check
 * takes an account ID and a caller ARN and refuses incomplete, malformed, non-commercial and root
 * identities. User names are either requested, then trimmed and validated, or derived from a
 * prefix and the domain with a piece of the domain's SHA-256.
 */
#include "bootstrap/administrator.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace vorlis::bootstrap {
namespace {

TEST(AdministratorIdentity, RefusesWhatTheBootstrapMustNotRunAs) {
  struct Case {
    const char* account;
    const char* arn;
    const char* message;  // empty: accepted
  } cases[] = {
      {"123456789012", "arn:aws:iam::123456789012:user/admin", ""},
      {"123456789012", "arn:aws:sts::123456789012:assumed-role/Admin/session", ""},
      {" ", "arn:aws:iam::123456789012:user/admin", "AWS returned an incomplete administrator identity"},
      {"123456789012", "", "AWS returned an incomplete administrator identity"},
      {"123456789012", "aws:iam::123456789012:user/admin",
       R"(AWS returned a malformed administrator ARN "aws:iam::123456789012:user/admin")"},
      {"123456789012", "arn:aws-cn:iam::123456789012:user/admin",
       R"(AWS partition "aws-cn" is not supported; vorlis currently supports the commercial aws partition only)"},
      {"123456789012", "arn:aws:iam::123456789012:root",
       "refusing to use AWS root credentials; use an administrator role or IAM identity"},
  };
  // An empty message in the table means the identity must pass. The error is streamed after
  // EXPECT_TRUE, which evaluates it on failure only, so it is not read from a successful status.
  for (const Case& c : cases) {
    const Status valid = validateAdministratorIdentity(c.account, c.arn);
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(valid) << c.arn << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.arn;
      EXPECT_EQ(valid.error().message(), c.message);
    }
  }
  // Takes the second colon-separated field as it stands, supported or not. A missing or empty
  // field gives "aws", so callers cannot use this function to detect a malformed ARN.
  EXPECT_EQ(arnPartition("arn:aws-us-gov:iam::1:user/a"), "aws-us-gov");
  EXPECT_EQ(arnPartition("arn:aws"), "aws");
  EXPECT_EQ(arnPartition("arn::iam"), "aws");
  EXPECT_EQ(arnPartition("nothing"), "aws");
}

TEST(RuntimeUserName, DefaultNamesAreShortEnoughAndRequestedOnesAreChecked) {
  // The dots become dashes, but the hash is taken over the domain as given, so two domains that
  // read the same after that replacement still get different names.
  EXPECT_EQ(DefaultUserName("vorlis", "shop.example.org"),
            "vorlis-shop-example-org-" + crypto::sha256Hex("shop.example.org").substr(0, 8));

  // 60 characters: the body is cut so that the whole name is exactly 64, with no "-" left at its ends.
  const std::string longDomain = "a" + std::string(45, 'b') + ".c-" + std::string(11, 'd');
  ASSERT_EQ(longDomain.size(), 60u);
  // IAM allows 64 characters. "vorlis-" takes 7 and the dash with 8 hash digits takes 9, which
  // leaves 48 for the body: "a", 45 times "b", "-" and "c".
  const std::string name = DefaultUserName("vorlis", longDomain);
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name, "vorlis-a" + std::string(45, 'b') + "-c-" + crypto::sha256Hex(longDomain).substr(0, 8));
  // Here the 48th body character is the dash made from the dot. It is dropped before the separator
  // is added, so the name has 63 characters and no double dash.
  const std::string cutAtDash = DefaultUserName("vorlis", std::string(47, 'a') + ".bcdef");
  EXPECT_EQ(cutAtDash, "vorlis-" + std::string(47, 'a') + "-" +
                           crypto::sha256Hex(std::string(47, 'a') + ".bcdef").substr(0, 8));

  EXPECT_EQ(*resolveUserName("  ops+site@x  ", "vorlis", "example.com"), "ops+site@x");
  // The body is lowercased while the hash still covers "Example.com" with its capital, so the
  // spelling of the domain affects the name.
  EXPECT_EQ(*resolveUserName("", "plovik", "Example.com"),
            "plovik-example-com-" + crypto::sha256Hex("Example.com").substr(0, 8));
  for (const std::string& bad : {std::string(65, 'a'), std::string("has space"), std::string("slash/name")}) {
    auto refused = resolveUserName(bad, "vorlis", "example.com");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "VORLIS_IAM_USER must be 1-64 valid IAM user-name characters");
  }
}

}  // namespace
}  // namespace vorlis::bootstrap
