// The default cache behaviour's function associations after reconciliation with the desired
// routing function, and the recogniser of the site's function names.

#include <gtest/gtest.h>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {
namespace {

using aws::cloudfront::FunctionAssociation;

// Checks how the viewer-request function of a default cache behaviour is replaced, removed or
// refused, and which ARNs count as carrying the site's function name. The ARN constants are built
// with the naming helpers, so they follow the naming scheme instead of repeating it. reconcile()
// runs each scenario on a new distribution config and returns the resulting associations together
// with the error, which lets the tests check that a refusal leaves the list as it was.
constexpr std::string_view kDomain = "example.com";
constexpr std::string_view kAccount = "111122223333";

std::string functionARN(std::string_view name, std::string_view account = kAccount) {
  return naming::routingFunctionARN("aws", account, name);
}
// An empty suffix gives the bare base name without a dash; otherwise the suffix follows after "-".
// The slug selects the current or the legacy naming.
std::string siteFunction(std::string_view suffix, std::string_view slug = "vorlis") {
  std::string name = naming::routingFunctionBaseNameFor(slug, kDomain);
  if (!suffix.empty()) name += "-" + std::string(suffix);
  return name;
}

const std::string kCurrent = functionARN(siteFunction("0123456789abcdef"));
const std::string kOlder = functionARN(siteFunction("fedcba9876543210"));
const std::string kLegacy = functionARN(siteFunction("", "plovik"));
const std::string kExternal = functionARN("someone-elses-router");
// The base name is the site's own, but the suffix is upper-case and six characters long instead of
// 16 lowercase hexadecimal ones.
const std::string kMalformed = functionARN(siteFunction("ABCDEF"));
const std::string kOtherAccount = functionARN(siteFunction("0123456789abcdef"), "444455556666");

struct Outcome {
  std::vector<FunctionAssociation> associations;
  std::string error;
};

// The behaviour is a reference into config, so the reconciled list is read back through it while
// config is still alive. The list is returned on failure too.
Outcome reconcile(std::vector<FunctionAssociation> before, std::string_view desired,
                  std::string_view account = kAccount) {
  aws::cloudfront::DistributionConfig config;
  aws::cloudfront::DefaultCacheBehaviorRef behavior = config.ensureDefaultCacheBehavior();
  behavior.setFunctionAssociations(before);
  // An empty account also empties the partition, which stands for an AWS identity that is not
  // known yet.
  Status done = reconcileRoutingFunctionAssociations(
      behavior, desired, Partition(account.empty() ? "" : "aws"), AccountID(account), kDomain);
  return {behavior.functionAssociations(), done ? "" : done.error().message()};
}

FunctionAssociation viewerRequest(std::string arn) {
  return {.FunctionARN = std::move(arn), .EventType = "viewer-request"};
}
FunctionAssociation viewerResponse(std::string arn) {
  return {.FunctionARN = std::move(arn), .EventType = "viewer-response"};
}

TEST(RoutingFunctionAssociations, ReplacesTheSitesFunctionsOfAnyGenerationAndKeepsOtherEvents) {
  // Two of the site's functions, one older and one with the legacy name, collapse into a single
  // current one. The external function survives because it is attached to another event.
  Outcome out =
      reconcile({viewerResponse(kExternal), viewerRequest(kOlder), viewerRequest(kLegacy)}, kCurrent);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.associations, (std::vector{viewerResponse(kExternal), viewerRequest(kCurrent)}));

  // Reconciling a list that is already right leaves one association, not a second copy.
  out = reconcile({viewerRequest(kCurrent)}, kCurrent);
  EXPECT_EQ(out.associations, std::vector{viewerRequest(kCurrent)});
}

TEST(RoutingFunctionAssociations, WithoutADesiredFunctionRemovesTheSitesAndKeepsExternalOnes) {
  Outcome out = reconcile({viewerRequest(kOlder)}, "");
  EXPECT_EQ(out.error, "");
  EXPECT_TRUE(out.associations.empty());

  // With nothing to attach, an external viewer-request function may stay. The same function is
  // refused in the table below when a desired one would need its place.
  out = reconcile({viewerRequest(kExternal), viewerRequest(kCurrent)}, "");
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.associations, std::vector{viewerRequest(kExternal)});
}

TEST(RoutingFunctionAssociations, Refusals) {
  struct Case {
    const char* what;
    std::vector<FunctionAssociation> before;
    std::string desired;
    std::string account;
    std::string error;
  };
  // A malformed name is refused even when no function is desired, rather than kept as external.
  // Likewise an unknown identity matters only once there is an ARN to judge, desired or already
  // attached.
  const std::vector<Case> cases = {
      {"an external viewer-request function",
       {viewerRequest(kExternal)},
       kCurrent,
       std::string(kAccount),
       "the managed default cache behavior already has an external viewer-request CloudFront Function"},
      {"the site's name with a malformed suffix",
       {viewerRequest(kMalformed)},
       "",
       std::string(kAccount),
       "refusing malformed managed viewer-request CloudFront Function ARN \"" + kMalformed +
           "\": content-addressed CloudFront function suffix must be 16 lowercase hexadecimal characters"},
      {"the site's name in another account",
       {viewerRequest(kOtherAccount)},
       kCurrent,
       std::string(kAccount),
       "refusing malformed managed viewer-request CloudFront Function ARN \"" + kOtherAccount +
           "\": CloudFront function ARN is not in the expected partition and account"},
      {"a desired ARN that is not the site's",
       {},
       kExternal,
       std::string(kAccount),
       "validate desired managed routing function: CloudFront function ARN is not a managed routing function "
       "for "
       "this site"},
      {"a desired function before the identity is known",
       {},
       kCurrent,
       "",
       "AWS account identity is required to validate the managed routing function"},
      {"a viewer-request function before the identity is known",
       {viewerRequest(kExternal)},
       "",
       "",
       "AWS account identity is required to validate a viewer-request CloudFront Function"},
  };
  for (const Case& tc : cases) {
    Outcome out = reconcile(tc.before, tc.desired, tc.account);
    EXPECT_EQ(out.error, tc.error) << tc.what;
    // Comparing with the input list shows that the checks come before any change to the behaviour.
    EXPECT_EQ(out.associations, tc.before) << tc.what << ": a refusal changes nothing";
  }
}

// The recogniser looks at the name alone, so true does not mean the ARN is acceptable: the
// malformed suffix and the foreign account both pass here but are refused by reconciliation.
TEST(RoutingFunctionAssociations, RecognisesTheCurrentBaseNameOnly) {
  EXPECT_TRUE(hasManagedRoutingFunctionName(kCurrent, kDomain));
  EXPECT_TRUE(hasManagedRoutingFunctionName(kMalformed, kDomain));
  EXPECT_TRUE(hasManagedRoutingFunctionName(kOtherAccount, kDomain));
  EXPECT_TRUE(hasManagedRoutingFunctionName(functionARN(siteFunction("")), kDomain));
  // Reconciliation still removes the legacy function, so this result must not be taken as the full
  // test of what belongs to the site.
  EXPECT_FALSE(hasManagedRoutingFunctionName(kLegacy, kDomain));
  EXPECT_FALSE(hasManagedRoutingFunctionName(kExternal, kDomain));
  // The base name must end there or be followed by a dash; a longer name that merely starts with
  // it is not a match.
  EXPECT_FALSE(hasManagedRoutingFunctionName(functionARN(siteFunction("") + "x"), kDomain));
  // A plain function name without the ARN around it is not recognised, even with a valid suffix.
  EXPECT_FALSE(hasManagedRoutingFunctionName(siteFunction("0123456789abcdef"), kDomain));
  EXPECT_FALSE(hasManagedRoutingFunctionName(kCurrent, "other.example.com"));
}

}  // namespace
}  // namespace vorlis::site
