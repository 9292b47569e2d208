// Policy evaluation: the bucket policy a site installs, a runtime user's identity policy, principal
// forms, condition operators and malformed documents.

#include "awsemu/services/iam_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace awsemu::iam {
namespace {

// Policies are written as JSON text, parsed for a policy kind, and evaluated against requests
// built from a caller, an action, a resource and context keys. The result has three values:
// kAllow, kDeny, and kNotApplicable when no statement matches, which keeps a missing grant apart
// from an explicit refusal. expectDecisions() runs a table of requests against one parsed
// document, while tests that vary the document itself build it inside their loop. The same policy
// kind has to go to parsing and evaluation, since resource policies need a principal and identity
// policies refuse one.
constexpr std::string_view kAccount = "123456789012";
constexpr std::string_view kDistribution = "arn:aws:cloudfront::123456789012:distribution/E2SITE";

const std::string kBucketPolicy = R"({"Statement":[
 {"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2SITE"}},
  "Effect":"Allow","Principal":{"Service":"cloudfront.amazonaws.com"},"Resource":"arn:aws:s3:::site/*","Sid":"Read"},
 {"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2SITE"}},
  "Effect":"Deny","Principal":{"Service":"cloudfront.amazonaws.com"},
  "Resource":["arn:aws:s3:::site/_vorlis/ownership.json","arn:aws:s3:::site/_vorlis/locks/release-mutation.json",
              "arn:aws:s3:::site/_vorlis/lifecycle.json"],"Sid":"DenyInternal"},
 {"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2SITE"}},
  "Effect":"Deny","Principal":{"Service":"cloudfront.amazonaws.com"},
  "Resource":"arn:aws:s3:::site/_vorlis/releases/*/.release.json","Sid":"DenyManifests"},
 {"Action":"s3:*","Condition":{"Bool":{"aws:SecureTransport":"false"}},"Effect":"Deny","Principal":"*",
  "Resource":["arn:aws:s3:::site","arn:aws:s3:::site/*"],"Sid":"DenyInsecure"}],"Version":"2012-10-17"})";

// The S3 grants depend on s3:ResourceAccount, so a request without that context key gets nothing
// from them. The Deny has no condition and therefore holds whatever the context. The CloudFront
// and STS grants have no condition either, and the last statement is bound to a single
// distribution.
const std::string kRuntimePolicy = R"({"Version":"2012-10-17","Statement":[
 {"Effect":"Allow","Action":["s3:ListBucket","s3:GetObject","s3:PutObject","s3:DeleteObject"],
  "Resource":["arn:aws:s3:::site","arn:aws:s3:::site/*"],"Condition":{"StringEquals":{"s3:ResourceAccount":"123456789012"}}},
 {"Effect":"Allow","Action":"s3:DeleteObjectVersion",
  "Resource":["arn:aws:s3:::site/_vorlis/releases/*","arn:aws:s3:::site/_vorlis/locks/release-mutation.json"],
  "Condition":{"StringEquals":{"s3:ResourceAccount":"123456789012"}}},
 {"Effect":"Deny","Action":["s3:PutObject","s3:DeleteObject","s3:DeleteObjectVersion"],
  "Resource":["arn:aws:s3:::site/_vorlis/ownership.json","arn:aws:s3:::site/_vorlis/lifecycle.json"]},
 {"Effect":"Allow","Action":["sts:GetCallerIdentity","cloudfront:ListDistributions"],"Resource":"*"},
 {"Effect":"Allow","Action":["cloudfront:Get*","cloudfront:*Invalidation*","cloudfront:UpdateDistribution"],
  "Resource":"arn:aws:cloudfront::123456789012:distribution/E2SITE"}]})";

Caller user(std::string_view account = kAccount, std::string_view name = "runtime") {
  Caller c;
  c.kind = PrincipalKind::kUser;
  c.accountId = std::string(account);
  c.name = std::string(name);
  // With the default account and name, this path makes the ARN
  // arn:aws:iam::123456789012:user/vorlis/runtime, which the principal cases spell out.
  c.path = "/vorlis/";
  return c;
}

// Sets no account, so an account principal has nothing to match and only a Service principal can
// name this caller.
Caller cloudFront() {
  Caller c;
  c.kind = PrincipalKind::kService;
  c.servicePrincipal = "cloudfront.amazonaws.com";
  return c;
}

// Takes its arguments by value so that tables can pass temporaries and have them moved in. A
// context key that is given twice keeps its last value, and without the last argument the request
// carries no context, which the missing-key cases rely on.
AccessRequest request(Caller caller, std::string action, std::string resource,
                      std::vector<std::pair<std::string, std::string>> context = {}) {
  AccessRequest r;
  r.caller = std::move(caller);
  r.action = std::move(action);
  r.resource = std::move(resource);
  for (auto& [k, v] : context)
    r.context[k] = v;
  return r;
}

struct Case {
  std::string name;
  AccessRequest request;
  Decision want;
};

// Parses once and then evaluates each case with EXPECT, so a wrong decision is reported by name
// and the rest of the table still runs. A document that does not parse ends the helper at once,
// because there would be nothing to evaluate.
void expectDecisions(const std::string& policy, PolicyKind kind, const std::vector<Case>& cases) {
  auto parsed = parsePolicy(policy, kind);
  ASSERT_TRUE(parsed) << parsed.error().message();
  for (const auto& c : cases)
    EXPECT_EQ(evaluate(*parsed, c.request, kind), c.want) << c.name;
}

TEST(BucketPolicy, LetsOnlyTheSiteDistributionReadPublicObjects) {
  const std::string source = std::string(kDistribution);
  // The user is not the service principal, so only the last statement can reach it: plain HTTP
  // gives kDeny, HTTPS fails the Bool condition and gives kNotApplicable, and another bucket fails
  // on the resource even over plain HTTP. The value "False" shows that Bool ignores case. The
  // request without context matches nothing, since both StringEquals and Bool need their key to be
  // present. A foreign distribution misses the Allow and ends as kNotApplicable, not kDeny.
  expectDecisions(
      kBucketPolicy, PolicyKind::kResource,
      {
          {"site distribution reads content",
           request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/_vorlis/releases/r1/index.html",
                   {{"AWS:SourceArn", source}, {"aws:SecureTransport", "true"}}),
           Decision::kAllow},
          {"condition key names ignore case",
           request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/a.css",
                   {{"aws:sourcearn", source}, {"aws:SecureTransport", "true"}}),
           Decision::kAllow},
          {"another distribution",
           request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/a.css",
                   {{"AWS:SourceArn", "arn:aws:cloudfront::123456789012:distribution/EOTHER"},
                    {"aws:SecureTransport", "true"}}),
           Decision::kNotApplicable},
          {"no source arn", request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/a.css"),
           Decision::kNotApplicable},
          {"ownership marker",
           request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/_vorlis/ownership.json",
                   {{"AWS:SourceArn", source}, {"aws:SecureTransport", "true"}}),
           Decision::kDeny},
          {"release manifest",
           request(cloudFront(), "s3:GetObject", "arn:aws:s3:::site/_vorlis/releases/r1/.release.json",
                   {{"AWS:SourceArn", source}, {"aws:SecureTransport", "true"}}),
           Decision::kDeny},
          {"plain http user",
           request(user(), "s3:PutObject", "arn:aws:s3:::site/x", {{"aws:SecureTransport", "false"}}),
           Decision::kDeny},
          {"plain http bucket op",
           request(user(), "s3:ListBucket", "arn:aws:s3:::site", {{"aws:SecureTransport", "False"}}),
           Decision::kDeny},
          {"https user",
           request(user(), "s3:PutObject", "arn:aws:s3:::site/x", {{"aws:SecureTransport", "true"}}),
           Decision::kNotApplicable},
          {"other bucket",
           request(user(), "s3:PutObject", "arn:aws:s3:::other/x", {{"aws:SecureTransport", "false"}}),
           Decision::kNotApplicable},
      });
}

TEST(IdentityPolicy, RuntimeUserGetsExactlyTheSiteWork) {
  // Context for the S3 cases, which need it to satisfy the account condition. The CloudFront and
  // STS cases leave it out because their statements have no condition.
  const std::vector<std::pair<std::string, std::string>> own = {
      {"s3:ResourceAccount", std::string(kAccount)}};
  // Deleting versions shows all three results: under releases/ the second statement allows it,
  // lifecycle.json hits the Deny, and a.html in the root matches neither and is kNotApplicable.
  // Overwriting the ownership marker matches both the broad Allow and the Deny, so it is kDeny.
  // The pattern cloudfront:*Invalidation* covers CreateInvalidation as well as ListInvalidations.
  // Actions are compared without regard to case, so S3:getobject is allowed, while the bucket name
  // "Site" does not match "site".
  expectDecisions(
      kRuntimePolicy, PolicyKind::kIdentity,
      {
          {"read content", request(user(), "s3:GetObject", "arn:aws:s3:::site/index.html", own),
           Decision::kAllow},
          {"action names ignore case", request(user(), "S3:getobject", "arn:aws:s3:::site/index.html", own),
           Decision::kAllow},
          {"resource names keep case", request(user(), "s3:GetObject", "arn:aws:s3:::Site/index.html", own),
           Decision::kNotApplicable},
          {"bucket of another account",
           request(user(), "s3:GetObject", "arn:aws:s3:::site/index.html",
                   {{"s3:ResourceAccount", "210987654321"}}),
           Decision::kNotApplicable},
          {"list bucket", request(user(), "s3:ListBucket", "arn:aws:s3:::site", own), Decision::kAllow},
          {"overwrite ownership marker",
           request(user(), "s3:PutObject", "arn:aws:s3:::site/_vorlis/ownership.json", own), Decision::kDeny},
          {"delete lifecycle version",
           request(user(), "s3:DeleteObjectVersion", "arn:aws:s3:::site/_vorlis/lifecycle.json", own),
           Decision::kDeny},
          {"prune release version",
           request(user(), "s3:DeleteObjectVersion", "arn:aws:s3:::site/_vorlis/releases/r1/a.html", own),
           Decision::kAllow},
          {"delete root version", request(user(), "s3:DeleteObjectVersion", "arn:aws:s3:::site/a.html", own),
           Decision::kNotApplicable},
          {"bucket policy write", request(user(), "s3:PutBucketPolicy", "arn:aws:s3:::site", own),
           Decision::kNotApplicable},
          {"get distribution config",
           request(user(), "cloudfront:GetDistributionConfig", std::string(kDistribution)), Decision::kAllow},
          {"create invalidation",
           request(user(), "cloudfront:CreateInvalidation", std::string(kDistribution)), Decision::kAllow},
          {"list invalidations", request(user(), "cloudfront:ListInvalidations", std::string(kDistribution)),
           Decision::kAllow},
          {"delete distribution",
           request(user(), "cloudfront:DeleteDistribution", std::string(kDistribution)),
           Decision::kNotApplicable},
          {"update another distribution",
           request(user(), "cloudfront:UpdateDistribution",
                   "arn:aws:cloudfront::123456789012:distribution/EX"),
           Decision::kNotApplicable},
          {"caller identity", request(user(), "sts:GetCallerIdentity", "*"), Decision::kAllow},
      });
}

// Action and resource are the same in policy and request, so the decision depends on the principal
// alone. A principal that does not match gives kNotApplicable, because the policy has no Deny.
TEST(ResourcePolicy, PrincipalForms) {
  // The argument is inserted as raw JSON, so a plain string principal must bring its own quotes,
  // as "*" does in the table. The statement is a single object instead of a list, a form that the
  // parser has to accept too.
  auto policyFor = [](std::string principal) {
    return R"({"Statement":{"Effect":"Allow","Principal":)" + principal +
           R"(,"Action":"s3:GetObject","Resource":"arn:aws:s3:::site/*"}})";
  };
  // One role session can be named in two ways: by the ARN of its role, which covers the role's
  // sessions, or by the assumed-role ARN that ends in the session name. Both are expected to match
  // this caller.
  Caller role;
  role.kind = PrincipalKind::kAssumedRole;
  role.accountId = std::string(kAccount);
  role.roleName = "deployer";
  role.sessionName = "s1";
  // Left as constructed, without account or name, so only the wildcard principal can match it.
  Caller anonymous;
  struct PrincipalCase {
    std::string principal;
    Caller caller;
    Decision want;
  };
  // An account number and that account's root ARN both stand for the whole account, so the user
  // matches either of them, and in a list one matching entry is enough. A full user ARN is
  // narrower: "runtime" matches and "other" in the same account does not. Account and service
  // principals do not cross over: the CloudFront caller fails an AWS entry, and the user fails a
  // Service entry.
  const std::vector<PrincipalCase> cases = {
      {R"({"AWS":"123456789012"})", user(), Decision::kAllow},
      {R"({"AWS":"123456789012"})", user("210987654321"), Decision::kNotApplicable},
      {R"({"AWS":["210987654321","arn:aws:iam::123456789012:root"]})", user(), Decision::kAllow},
      {R"({"AWS":"arn:aws:iam::123456789012:user/vorlis/runtime"})", user(), Decision::kAllow},
      {R"({"AWS":"arn:aws:iam::123456789012:user/vorlis/runtime"})", user(kAccount, "other"),
       Decision::kNotApplicable},
      {R"({"AWS":"arn:aws:iam::123456789012:role/deployer"})", role, Decision::kAllow},
      {R"({"AWS":"arn:aws:sts::123456789012:assumed-role/deployer/s1"})", role, Decision::kAllow},
      {R"({"AWS":"123456789012"})", cloudFront(), Decision::kNotApplicable},
      {R"({"Service":"cloudfront.amazonaws.com"})", cloudFront(), Decision::kAllow},
      {R"({"Service":["logging.s3.amazonaws.com"]})", cloudFront(), Decision::kNotApplicable},
      {R"({"Service":"cloudfront.amazonaws.com"})", user(), Decision::kNotApplicable},
      {R"("*")", anonymous, Decision::kAllow},
      {R"({"AWS":"*"})", user("210987654321"), Decision::kAllow},
  };
  for (const auto& c : cases) {
    // The caller is copied into each request, so the shared table stays unchanged.
    auto r = request(c.caller, "s3:GetObject", "arn:aws:s3:::site/a");
    // evaluateText() takes the policy as text, so parsing is part of the call and this loop has no
    // separate parse check.
    EXPECT_EQ(evaluateText(policyFor(c.principal), r, PolicyKind::kResource), c.want) << c.principal;
  }
}

// The single statement allows the action on any resource, so the condition alone decides between
// kAllow and kNotApplicable. A condition that fails does not deny; it only keeps the statement
// from applying.
TEST(IdentityPolicy, ConditionOperators) {
  struct ConditionCase {
    std::string condition;
    std::vector<std::pair<std::string, std::string>> context;
    Decision want;
  };
  // Values in a list are alternatives: img/a.png passes through the second pattern, where ? stands
  // for one character. Negated operators turn this round, so StringNotEquals with ["a","b"]
  // accepts c but not b. Different keys and different operators must hold together, so a=1 with
  // b=3 fails against a=1, b=2. If the key is missing, StringEquals fails, while StringNotEquals
  // and the IfExists form pass, and Null "true" asks for exactly that absence. NumericLessThan is
  // strict, so 10 is not below 10. Bare JSON booleans and numbers are accepted like their quoted
  // forms.
  const std::vector<ConditionCase> cases = {
      {R"({"StringLike":{"s3:prefix":["docs/*","img/?.png"]}})",
       {{"s3:prefix", "img/a.png"}},
       Decision::kAllow},
      {R"({"StringLike":{"s3:prefix":"docs/*"}})", {{"s3:prefix", "Docs/a"}}, Decision::kNotApplicable},
      {R"({"StringEqualsIgnoreCase":{"k":"ABC"}})", {{"k", "abc"}}, Decision::kAllow},
      {R"({"StringNotEquals":{"k":["a","b"]}})", {{"k", "c"}}, Decision::kAllow},
      {R"({"StringNotEquals":{"k":["a","b"]}})", {{"k", "b"}}, Decision::kNotApplicable},
      {R"({"StringNotEquals":{"k":"a"}})", {}, Decision::kAllow},
      {R"({"StringEquals":{"k":"a"}})", {}, Decision::kNotApplicable},
      {R"({"StringEqualsIfExists":{"k":"a"}})", {}, Decision::kAllow},
      {R"({"StringEqualsIfExists":{"k":"a"}})", {{"k", "b"}}, Decision::kNotApplicable},
      {R"({"ArnLike":{"aws:SourceArn":"arn:aws:cloudfront::*:distribution/*"}})",
       {{"aws:SourceArn", std::string(kDistribution)}},
       Decision::kAllow},
      {R"({"ArnEquals":{"aws:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2SITE"}})",
       {{"aws:SourceArn", std::string(kDistribution)}},
       Decision::kAllow},
      {R"({"ArnNotLike":{"aws:SourceArn":"arn:aws:cloudfront::*:distribution/E2*"}})",
       {{"aws:SourceArn", std::string(kDistribution)}},
       Decision::kNotApplicable},
      {R"({"Bool":{"aws:SecureTransport":true}})", {{"aws:SecureTransport", "true"}}, Decision::kAllow},
      {R"({"Null":{"aws:TokenIssueTime":"true"}})", {}, Decision::kAllow},
      {R"({"Null":{"aws:TokenIssueTime":"false"}})", {}, Decision::kNotApplicable},
      {R"({"NumericLessThan":{"s3:max-keys":"10"}})", {{"s3:max-keys", "9"}}, Decision::kAllow},
      {R"({"NumericLessThan":{"s3:max-keys":10}})", {{"s3:max-keys", "10"}}, Decision::kNotApplicable},
      {R"({"StringEquals":{"a":"1","b":"2"}})", {{"a", "1"}, {"b", "3"}}, Decision::kNotApplicable},
      {R"({"StringEquals":{"a":"1"},"StringLike":{"b":"*"}})", {{"a", "1"}, {"b", "x"}}, Decision::kAllow},
      {R"({"ForAnyValue:StringEquals":{"a":["1","2"]}})", {{"a", "2"}}, Decision::kAllow},
  };
  for (const auto& c : cases) {
    // The condition is pasted in as raw JSON, so each case needs a document and a parse of its
    // own.
    std::string policy = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:ListBucket",)"
                         R"("Resource":"*","Condition":)" +
                         c.condition + "}]}";
    auto r = request(user(), "s3:ListBucket", "arn:aws:s3:::site", c.context);
    auto parsed = parsePolicy(policy, PolicyKind::kIdentity);
    // Stops the whole test at the first condition that does not parse, and prints it, because
    // reading *parsed after a failure would not be valid.
    ASSERT_TRUE(parsed) << c.condition << ": " << parsed.error().message();
    EXPECT_EQ(evaluate(*parsed, r, PolicyKind::kIdentity), c.want) << c.condition;
  }
}

// Being left out by NotAction is not a refusal: the statement just does not apply, and another
// statement could still grant the action.
TEST(IdentityPolicy, NotActionAndNotResource) {
  // The two statements overlap on S3: the first grants what its exclusions leave over, and the
  // second denies S3 calls on anything outside the site bucket.
  const std::string policy = R"({"Statement":[
    {"Effect":"Allow","NotAction":["iam:*","s3:Delete*"],"Resource":"*"},
    {"Effect":"Deny","Action":"s3:*","NotResource":["arn:aws:s3:::site","arn:aws:s3:::site/*"]}]})";
  // GetObject on site/a is allowed because the resource is listed in NotResource, which switches
  // the Deny off. On other/a the Allow still matches, but now the Deny does too and wins.
  // DeleteObject on site/a is excluded from the Allow and exempt from the Deny, which leaves
  // kNotApplicable. ListDistributions is not an S3 action, so the Deny cannot reach it even though
  // its resource "*" is not in the list.
  expectDecisions(
      policy, PolicyKind::kIdentity,
      {
          {"allowed by NotAction", request(user(), "s3:GetObject", "arn:aws:s3:::site/a"), Decision::kAllow},
          {"excluded by NotAction", request(user(), "s3:DeleteObject", "arn:aws:s3:::site/a"),
           Decision::kNotApplicable},
          {"iam excluded", request(user(), "iam:CreateUser", "*"), Decision::kNotApplicable},
          {"denied outside NotResource", request(user(), "s3:GetObject", "arn:aws:s3:::other/a"),
           Decision::kDeny},
          {"cloudfront allowed", request(user(), "cloudfront:ListDistributions", "*"), Decision::kAllow},
      });
}

// Parsing has to refuse these documents as a whole, so that a typing error cannot leave a policy
// partly in force.
TEST(PolicyDocumentParse, RefusesMalformedDocuments) {
  struct BadCase {
    std::string name;
    std::string text;
    PolicyKind kind;
  };
  // The inside of a valid identity statement, without its braces, so that a case can add one wrong
  // element before it or wrap it in a wrong document. What was added is then the only reason to
  // refuse it.
  const std::string okStatement = R"("Effect":"Allow","Action":"s3:GetObject","Resource":"*")";
  // The kind decides two of the cases: the valid fragment is refused as a resource policy because
  // it names no principal, and with a principal added it is refused as an identity policy. An
  // empty list counts as missing content for statements and for actions. Unknown names are errors
  // and are not skipped, at the top level, inside a statement and as a condition operator.
  const std::vector<BadCase> cases = {
      {"not json", "{", PolicyKind::kIdentity},
      {"not an object", "[]", PolicyKind::kIdentity},
      {"no statement", R"({"Version":"2012-10-17"})", PolicyKind::kIdentity},
      {"empty statement list", R"({"Statement":[]})", PolicyKind::kIdentity},
      {"bad version", R"({"Version":"2020-01-01","Statement":{)" + okStatement + "}}", PolicyKind::kIdentity},
      {"unknown top level", R"({"Foo":1,"Statement":{)" + okStatement + "}}", PolicyKind::kIdentity},
      {"bad effect", R"({"Statement":{"Effect":"Maybe","Action":"s3:GetObject","Resource":"*"}})",
       PolicyKind::kIdentity},
      {"both actions",
       R"({"Statement":{"Effect":"Allow","Action":"s3:A","NotAction":"s3:B","Resource":"*"}})",
       PolicyKind::kIdentity},
      {"no action", R"({"Statement":{"Effect":"Allow","Resource":"*"}})", PolicyKind::kIdentity},
      {"no resource", R"({"Statement":{"Effect":"Allow","Action":"s3:GetObject"}})", PolicyKind::kIdentity},
      {"action without vendor", R"({"Statement":{"Effect":"Allow","Action":"GetObject","Resource":"*"}})",
       PolicyKind::kIdentity},
      {"empty action list", R"({"Statement":{"Effect":"Allow","Action":[],"Resource":"*"}})",
       PolicyKind::kIdentity},
      {"principal in identity policy", R"({"Statement":{"Principal":"*",)" + okStatement + "}}",
       PolicyKind::kIdentity},
      {"no principal in resource policy", R"({"Statement":{)" + okStatement + "}}", PolicyKind::kResource},
      {"unknown operator", R"({"Statement":{"Condition":{"StringSorta":{"k":"v"}},)" + okStatement + "}}",
       PolicyKind::kIdentity},
      {"unknown element", R"({"Statement":{"Foo":"x",)" + okStatement + "}}", PolicyKind::kIdentity},
  };
  for (const auto& c : cases) {
    auto parsed = parsePolicy(c.text, c.kind);
    // The error may be read only from a failed result, so a document that parses by mistake must
    // stop the test here.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(vorlis::is(parsed.error(), ErrMalformedPolicy)) << c.name;
  }
}

TEST(PolicyDocumentParse, SizeCountsNonWhitespace) {
  // Spaces, the newline and the tab are skipped, which leaves { " a " : 1 } and so 7 characters.
  EXPECT_EQ(policySizeWithoutWhitespace("{ \"a\" :\n\t1 }"), 7u);
}

}  // namespace
}  // namespace awsemu::iam
