// The bucket policy's managed statements, the merge into an operator's policy, and the checks that
// refuse foreign grants and drift.

#include "site/infra/bucket_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "site/infra/policy_document.hpp"
#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

// The bucket and account are also written out in the expected texts below, so a change here has to
// be made there too.
constexpr const char* kBucket = "vorlis-123456789012-a379a6f6eeaf";
constexpr const char* kAccount = "123456789012";
constexpr const char* kDist = "E2QWRUHEXAMPLE";
const SiteTarget kSite = testing::siteTarget(kAccount, kBucket);

// A parse failure marks the test as failed and yields a default value, so the caller can continue
// without reading a failed result.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Gives the compact form with sorted members. Comparing two encoded values therefore ignores
// spacing and member order, but not the order of statements.
std::string encoded(const json::Value& value) {
  auto text = encodePolicyDocument(value);
  EXPECT_TRUE(text);
  return text ? *text : "";
}

// `std::nullopt` stands for a bucket that has no policy at all, which is a different case from a
// policy with an empty list.
Result<BucketPolicyMerge> merge(const std::optional<json::Value>& existing, std::string_view dist = kDist) {
  return mergeManagedBucketPolicy(existing, kSite, dist);
}

// The exact read grant for a distribution of this site; the tests alter it or name another
// distribution to get near misses.
json::Value grant(std::string_view dist = kDist) {
  return cloudFrontReadPolicyStatement(kSite, dist);
}

// The four managed statements exactly as a new policy holds them.
const std::string kManagedStatements =
    R"({"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2QWRUHEXAMPLE"}},)"
    R"("Effect":"Allow","Principal":{"Service":"cloudfront.amazonaws.com"},"Resource":"arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/*",)"
    R"("Sid":"AllowCloudFrontReadFromHarnwick"},)"
    R"({"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2QWRUHEXAMPLE"}},)"
    R"("Effect":"Deny","Principal":{"Service":"cloudfront.amazonaws.com"},"Resource":[)"
    R"("arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/_vorlis/ownership.json",)"
    R"("arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/_vorlis/locks/release-mutation.json",)"
    R"("arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/_vorlis/lifecycle.json"],)"
    R"("Sid":"DenyCloudFrontReadOfHarnwickOwnership"},)"
    R"({"Action":"s3:GetObject","Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E2QWRUHEXAMPLE"}},)"
    R"("Effect":"Deny","Principal":{"Service":"cloudfront.amazonaws.com"},)"
    R"("Resource":"arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/_vorlis/releases/*/.release.json",)"
    R"("Sid":"DenyCloudFrontReadOfHarnwickReleaseManifests"},)"
    R"({"Action":"s3:*","Condition":{"Bool":{"aws:SecureTransport":"false"}},"Effect":"Deny","Principal":"*",)"
    R"("Resource":["arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf","arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/*"],)"
    R"("Sid":"DenyInsecureTransportToHarnwick"})";

// Its members are not in sorted order, unlike those of the managed text above. Expected documents
// therefore pass it through `parsed` and `encoded` first, while the managed text is used as it
// stands.
const std::string kOperatorDeny =
    R"({"Sid":"OperatorDeny","Effect":"Deny","Principal":"*","Action":"s3:DeleteBucket",)"
    R"("Resource":"arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf"})";

TEST(BucketPolicyMerge, NoPolicyGivesExactlyTheFourManagedStatementsSortedAndCompact) {
  auto merged = merge(std::nullopt);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->changed);
  // The whole text is compared, so a change in wording, order or spacing of any managed statement
  // shows up here.
  EXPECT_EQ(encoded(merged->document),
            R"({"Statement":[)" + kManagedStatements + R"(],"Version":"2012-10-17"})");

  // A bucket of the earlier generation protects its own internal keys.
  const json::Value legacy =
      internalMetadataDenyPolicyStatement(testing::siteTarget(kAccount, "plovik-1-x"), kDist);
  // The bucket's name decides the prefix: "plovik-1-x" gives `_plovik/` in all three keys, where
  // the buckets of the other tests have `_vorlis/`.
  EXPECT_EQ(json::toText(*legacy.find("Resource")),
            "[arn:aws:s3:::plovik-1-x/_plovik/ownership.json arn:aws:s3:::plovik-1-x/_plovik/locks/"
            "release-mutation.json arn:aws:s3:::plovik-1-x/_plovik/lifecycle.json]");
}

TEST(BucketPolicyMerge, OperatorStatementsKeepOrderAndFormAheadOfTheManagedOnes) {
  // Has no Sid, lists with one element and the string "10.50". The merge must not add a name, turn
  // a list into a single value or rewrite the number-like text.
  const std::string secondDeny =
      R"({"Effect":"Deny","Principal":{"AWS":["arn:aws:iam::111122223333:root"]},"Action":["s3:PutObject"],)"
      R"("Resource":["arn:aws:s3:::vorlis-123456789012-a379a6f6eeaf/*"],"Condition":{"NumericGreaterThan":{"s3:max-keys":"10.50"}}})";
  // A stale TLS deny of an earlier form sits between the operator's statements.
  const json::Value existing =
      parsed(R"({"Id":"keep-me","Version":"2012-10-17","Statement":[)" + kOperatorDeny +
             R"(,{"Sid":"DenyInsecureTransportToHarnwick","Effect":"Deny","Principal":"*",)"
             R"("Action":"s3:*","Resource":"*"},)" +
             secondDeny + "]}");
  // Three statements go in and six come out: the stale one is recognised by its Sid and replaced,
  // the two of the operator keep their order, and the four managed ones follow as a block.
  auto merged = merge(existing);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->changed);
  // `Id` is not managed, so it has to come through the merge unchanged.
  EXPECT_EQ(encoded(merged->document), R"({"Id":"keep-me","Statement":[)" + encoded(parsed(kOperatorDeny)) +
                                           "," + encoded(parsed(secondDeny)) + "," + kManagedStatements +
                                           R"(],"Version":"2012-10-17"})");

  // Merging what was written finds nothing to change.
  auto again = merge(merged->document);
  // The merge has to be stable on its own output. Were `changed` true here, each further run would
  // find a policy to write again.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(encoded(again->document), encoded(merged->document));
}

TEST(BucketPolicyMerge, AdoptsASingleStatementObjectAndAnOldVersionAsChanges) {
  auto managed = merge(std::nullopt);
  ASSERT_TRUE(managed);

  // The same statements under an older language version: rewritten.
  json::Value old = managed->document;
  // Only the version differs from the managed document, so a reported change can come from nothing
  // else.
  old.set("Version", json::Value::string("2008-10-17"));
  auto fromOld = merge(old);
  ASSERT_TRUE(fromOld) << fromOld.error().message();
  EXPECT_TRUE(fromOld->changed);
  EXPECT_EQ(encoded(fromOld->document), encoded(managed->document));

  // Without a Version member (which S3 reads as the oldest language): rewritten with the current one,
  // as the exact-policy check that follows the write requires.
  json::Value unversioned = managed->document;
  unversioned.erase("Version");
  auto fromUnversioned = merge(unversioned);
  ASSERT_TRUE(fromUnversioned);
  EXPECT_TRUE(fromUnversioned->changed);
  // The reason is the same text that `validateManagedBucketPolicy` gives for a wrong version; the
  // validation test below expects it too.
  EXPECT_EQ(fromUnversioned->reason, "managed S3 bucket policy has an unexpected version");
  EXPECT_EQ(encoded(fromUnversioned->document), encoded(managed->document));

  // One statement object: written back as a list.
  auto single = merge(parsed(R"({"Version":"2012-10-17","Statement":)" + kOperatorDeny + "}"));
  // The lone operator statement is kept as the first element of the new list, ahead of the managed
  // ones.
  ASSERT_TRUE(single) << single.error().message();
  EXPECT_TRUE(single->changed);
  EXPECT_EQ(encoded(single->document), R"({"Statement":[)" + encoded(parsed(kOperatorDeny)) + "," +
                                           kManagedStatements + R"(],"Version":"2012-10-17"})");
}

TEST(BucketPolicyMerge, RefusesForeignAllowsAndMalformedStatements) {
  // The braces are filled with the quoted Sid of each case. `fmt::runtime` is needed there because
  // this string is not a compile-time constant.
  const std::string foreign =
      "refusing content mutation because S3 bucket-policy allow statement {} is not the exact managed "
      "CloudFront grant";
  const std::string malformed =
      "refusing content mutation because the S3 bucket policy contains a malformed statement";
  json::Value listGrant = grant();
  // Only the form of `Action` changes, from a string to a list holding that string. The allow
  // means the same to AWS, yet the comparison is by exact shape and refuses it.
  listGrant.set("Action", parsed(R"(["s3:GetObject"])"));
  // The effect is matched without regard to case, so "allow" and "ALLOW" are refused like "Allow".
  // A statement without a Sid is reported as "<nil>". A string as an element of the list, or in
  // place of it, is malformed rather than foreign.
  struct Case {
    std::string statements;
    std::string message;
  } cases[] = {
      {R"([{"Sid":"Public","Effect":"Allow","Principal":"*","Action":"s3:GetObject","Resource":"*"}])",
       fmt::format(fmt::runtime(foreign), "\"Public\"")},
      {R"([{"Sid":"Lower","Effect":"allow","Principal":"*","Action":"s3:GetObject","Resource":"*"}])",
       fmt::format(fmt::runtime(foreign), "\"Lower\"")},
      {R"([{"Effect":"ALLOW","Principal":"*","Action":"s3:*","Resource":"*"}])",
       fmt::format(fmt::runtime(foreign), "\"<nil>\"")},
      // The exact grant in list form is another statement.
      {"[" + encoded(listGrant) + "]",
       fmt::format(fmt::runtime(foreign), "\"AllowCloudFrontReadFromHarnwick\"")},
      // A grant for another distribution is not this distribution's grant.
      {"[" + encoded(grant("EOLDDISTRIBUTION")) + "]",
       fmt::format(fmt::runtime(foreign), "\"AllowCloudFrontReadFromHarnwick\"")},
      {R"([)" + kOperatorDeny + R"(,"text"])", malformed},
      {R"("text")", malformed},
  };
  // Each text is placed as the value of `Statement`, so a case can supply a list or something that
  // is not a list.
  for (const Case& c : cases) {
    auto merged = merge(parsed(R"({"Version":"2012-10-17","Statement":)" + c.statements + "}"));
    ASSERT_FALSE(merged) << c.statements;
    EXPECT_EQ(merged.error().message(), c.message) << c.statements;
  }

  // The exact grant of this distribution is an allowed allow.
  auto exact = merge(parsed(R"({"Statement":[)" + encoded(grant()) + "]}"));
  // The policy has no version either, which the merge does not treat as a reason to refuse.
  ASSERT_TRUE(exact) << exact.error().message();
}

TEST(BucketPolicyValidation, ManagedPolicyMustCarryEveryManagedStatementExactlyOnce) {
  // The operator's deny comes first, so the managed statements have the indexes 1 to 4 in the list
  // made from this text. The cases below rely on that.
  const std::string statements = "[" + kOperatorDeny + "," + kManagedStatements + "]";
  // The doubled braces are literal ones in the format string. The list is inserted as raw JSON, so
  // it must already be encoded.
  auto policy = [](std::string_view version, std::string_view list) {
    return parsed(fmt::format(R"({{"Version":"{}","Statement":{}}})", version, list));
  };
  auto validate = [](const std::optional<json::Value>& p) {
    return validateManagedBucketPolicy(p, kSite, kDist);
  };
  // An extra Deny of the operator does not disturb the check; only additional allows do.
  EXPECT_TRUE(validate(policy("2012-10-17", statements)));

  // Index 0 is the operator's deny, 1 the read grant, 2 the deny on ownership keys, 3 the deny on
  // release manifests and 4 the deny of insecure transport.
  json::Value::Array managed = *normalizePolicyStatements(policy("2012-10-17", statements).find("Statement"));
  // Erases from a copy, so `managed` stays whole for the other cases.
  auto without = [&](std::size_t index) {
    json::Value::Array copy = managed;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(index));
    return encoded(json::Value::array(copy));
  };
  // Narrows the transport deny from `s3:*` to one action while it keeps its Sid. It is then found
  // by name but differs in content, which is drift and not a missing statement.
  json::Value drifted = managed[4];
  drifted.set("Action", json::Value::string("s3:GetObject"));
  // The added statement is an identical copy. A second one under the same Sid still counts as
  // drift, since each managed statement must occur once.
  json::Value::Array duplicated = managed;
  duplicated.push_back(managed[2]);
  json::Value::Array extraAllow = managed;
  // Written with a lower-case effect, so it shows that this check ignores case as well.
  extraAllow.push_back(
      parsed(R"({"Sid":"Mine","Effect":"allow","Principal":"*","Action":"s3:*","Resource":"*"})"));
  json::Value::Array driftedList = managed;
  driftedList[4] = drifted;

  // The version is checked before the statements: a policy with no version and an empty list gets
  // the version message, not one about a missing statement.
  struct Case {
    std::optional<json::Value> policy;
    std::string message;
  } cases[] = {
      {std::nullopt, "managed S3 bucket policy is missing"},
      {policy("2008-10-17", statements), "managed S3 bucket policy has an unexpected version"},
      {parsed(R"({"Statement":[]})"), "managed S3 bucket policy has an unexpected version"},
      {policy("2012-10-17", without(3)),
       "managed S3 bucket-policy statement \"DenyCloudFrontReadOfHarnwickReleaseManifests\" is missing"},
      {policy("2012-10-17", without(1)),
       "managed S3 bucket-policy statement \"AllowCloudFrontReadFromHarnwick\" is missing"},
      {policy("2012-10-17", encoded(json::Value::array(duplicated))),
       "managed S3 bucket-policy statement \"DenyCloudFrontReadOfHarnwickOwnership\" has drifted"},
      {policy("2012-10-17", encoded(json::Value::array(driftedList))),
       "managed S3 bucket-policy statement \"DenyInsecureTransportToHarnwick\" has drifted"},
      {policy("2012-10-17", encoded(json::Value::array(extraAllow))),
       "managed S3 bucket policy contains unexpected allow statement \"Mine\""},
      {policy("2012-10-17", R"([1])"), "managed S3 bucket policy contains a malformed statement"},
  };
  for (const Case& c : cases) {
    auto st = validate(c.policy);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message(), c.message);
  }
  // Another distribution's grant is drift.
  auto other = validateManagedBucketPolicy(policy("2012-10-17", statements), kSite, "EOTHER");
  // The three statements that name the source distribution all differ from what is expected for
  // "EOTHER"; the error names the first of them, the read grant.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "managed S3 bucket-policy statement \"AllowCloudFrontReadFromHarnwick\" has drifted");
}

TEST(BucketPolicyValidation, RetainedPolicyYieldsTheGrantedDistributionOrRefuses) {
  // Takes the policy as text and returns the distribution ID. An empty ID is a success and means
  // that the policy holds no managed grant.
  auto idOf = [](const std::string& policy) {
    return managedBucketPolicyDistributionID(parsed(policy), kSite);
  };
  // There is no version in this policy: reading the ID does not ask for one, unlike the full
  // validation.
  const std::string managed = R"({"Statement":[)" + kManagedStatements + "]}";
  auto id = idOf(managed);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, kDist);
  // No `Statement` member at all gives an empty ID, whereas an empty list is malformed, as the
  // first case below shows.
  EXPECT_EQ(*idOf(R"({"Version":"2012-10-17"})"), "");
  EXPECT_EQ(*idOf(R"({"Statement":)" + kOperatorDeny + "}"), "");
  // Spaces around the effect and its case are ignored, so this counts as a Deny.
  EXPECT_EQ(*idOf(R"({"Statement":{"Effect":" deny ","Sid":"x"}})"), "");

  // Same bucket but another account, so the source ARN of the grant names an account that is not
  // the site's.
  json::Value otherAccount =
      cloudFrontReadPolicyStatement(testing::siteTarget("999999999999", kBucket), kDist);
  // Keeps the Sid and the source ARN but covers every resource. The ID can still be read from it,
  // yet the statement no longer equals the exact grant.
  json::Value widened = grant();
  widened.set("Resource", json::Value::string("*"));
  // A Sid is trimmed before it is reported, so " Mine " becomes "Mine", and one that is not a
  // string is replaced by a placeholder. An effect given as a list is not a Deny, even when it
  // holds only "Deny". An empty distribution ID is reported as drift and not as an invalid source
  // ARN. Two grants are refused together although the first is exact.
  struct Case {
    std::string policy;
    std::string message;
  } cases[] = {
      {R"({"Statement":[]})", "inspect retained S3 bucket policy: malformed statements"},
      {R"({"Statement":"x"})", "inspect retained S3 bucket policy: malformed statements"},
      {R"({"Statement":[7]})", "inspect retained S3 bucket policy: malformed statement"},
      {R"({"Statement":[{"Sid":" Mine ","Effect":"Allow"}]})",
       "inspect retained S3 bucket policy: refusing retained S3 bucket-policy statement \"Mine\": only Deny "
       "statements may remain"},
      {R"({"Statement":[{"Sid":1,"Effect":["Deny"]}]})",
       "inspect retained S3 bucket policy: refusing retained S3 bucket-policy statement "
       "\"<missing-or-malformed>\": only Deny statements may remain"},
      {"{\"Statement\":[" + encoded(otherAccount) + "]}",
       "managed S3 bucket-policy CloudFront grant has an invalid source ARN"},
      {"{\"Statement\":[" + encoded(widened) + "]}",
       "managed S3 bucket-policy CloudFront grant has drifted from its exact shape"},
      {"{\"Statement\":[" + encoded(grant("")) + "]}",
       "managed S3 bucket-policy CloudFront grant has drifted from its exact shape"},
      {"{\"Statement\":[" + encoded(grant()) + "," + encoded(grant("EOTHER")) + "]}",
       "retained S3 bucket policy contains multiple managed CloudFront distribution grants"},
  };
  for (const Case& c : cases) {
    auto result = idOf(c.policy);
    ASSERT_FALSE(result) << c.policy;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(PolicyDocument, ComparesDecodedValues) {
  // Spacing, member order and escapes do not matter, but the order of list elements does, and a
  // string differs from a list holding it. Numbers compare by how they are written, so 1 and 1.0
  // differ. Of a repeated member the last value counts, which makes the final pair equal.
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {R"({"A":1,"B":["x","y"]})", " { \"B\" : [ \"x\" , \"y\" ] , \"A\" : 1 } ", true},
      {R"({"A":"s3:GetObject"})", R"({"A":["s3:GetObject"]})", false},
      {R"({"A":["x","y"]})", R"({"A":["y","x"]})", false},
      {R"({"A":1})", R"({"A":1.0})", false},
      {R"({"A":"\u003c"})", R"({"A":"<"})", true},
      {R"({"A":1,"A":2})", R"({"A":2})", true},
  };
  for (const Case& c : cases) {
    auto equal = semanticJSONEqual(parsed(c.a), parsed(c.b));
    // The comparison can itself fail, so its success is checked apart from the answer it holds.
    ASSERT_TRUE(equal);
    EXPECT_EQ(*equal, c.equal) << c.a << " vs " << c.b;
    // Both comparisons have to agree on each pair, since the merge and the checks are only
    // consistent if they share one notion of equality.
    EXPECT_EQ(policyStatementsEqual(parsed(c.a), parsed(c.b)), c.equal);
  }

  // Stored texts: blank means no policy; anything but one object is an error.
  EXPECT_FALSE(decodePolicyDocument(" \n\t")->has_value());
  // Two levels are read here: the outer result tells whether the text could be decoded, the inner
  // optional whether it held a policy.
  EXPECT_TRUE(decodePolicyDocument(R"({"Version":"2012-10-17"})")->has_value());
  // "null" and "[]" are valid JSON but not objects, "{} {}" has a second value after the first,
  // and "{" is cut short. None of them may pass for an absent policy.
  for (std::string_view bad : {"[]", "null", "{} {}", "{"})
    EXPECT_FALSE(decodePolicyDocument(bad)) << bad;
}

}  // namespace
}  // namespace vorlis::site
