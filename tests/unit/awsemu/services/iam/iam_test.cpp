// IAM over real HTTPS: users, inline policies, access keys with their propagation delay, and the
// evaluation of requests that IAM users sign against their inline policies.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "support/service_client.hpp"
#include "support/site_setup.hpp"

namespace awsemu::servicetest {
namespace {

// Each test drives the emulated service through one signing client: iam() appends the API version
// to a form and posts it, and the reply's status and XML fields are checked. createUser() and
// newKey() build the state that later steps depend on, so a user has to exist before its keys or
// policies. The client's current credentials are shared state: client->use() changes who signs the
// following calls, and tests go back to adminKey() before administrative work. Control calls alter
// what the IAM forms here do not set, such as the clock, the propagation delay and a user's
// groups.
constexpr std::string_view kVersion = "&Version=2010-05-08";

class IamTest : public ServiceTest {
 protected:
  Reply iam(const std::string& form) { return client->query("iam", form + std::string(kVersion)); }

  // The form is already percent-encoded, so the path arrives as /vorlis/ and shows up again in the
  // user's ARN. ASSERT_EQ leaves this helper only, not the calling test, which runs on after a
  // failed creation.
  void createUser(const std::string& name) {
    Reply created = iam("Action=CreateUser&UserName=" + name +
                        "&Path=%2Fvorlis%2F&Tags.member.1.Key=ManagedBy&Tags.member.1.Value=vorlis"
                        "&Tags.member.2.Key=Domain&Tags.member.2.Value=www.example.org");
    ASSERT_EQ(created.status, 200) << created.body;
  }

  // Returns a value, so it has to use EXPECT rather than ASSERT; after a failed creation the
  // caller still gets credentials, built from whatever the error reply holds.
  vorlis::aws::Credentials newKey(const std::string& user) {
    Reply key = iam("Action=CreateAccessKey&UserName=" + user);
    EXPECT_EQ(key.status, 200) << key.body;
    return {key.xml("AccessKeyId"), key.xml("SecretAccessKey"), {}, std::nullopt};
  }
};

TEST_F(IamTest, UsersKeepPathTagsAndIdentity) {
  createUser("vorlis-site");
  Reply user = iam("Action=GetUser&UserName=vorlis-site");
  ASSERT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(user.xml("Path"), "/vorlis/");
  // The ARN puts the path between "user" and the name: user + /vorlis/ + vorlis-site.
  EXPECT_EQ(user.xml("Arn"), "arn:aws:iam::123456789012:user/vorlis/vorlis-site");
  EXPECT_EQ(user.xml("UserId").substr(0, 4), "AIDA");
  EXPECT_EQ(user.xml("PermissionsBoundary"), "");
  Reply tags = iam("Action=ListUserTags&UserName=vorlis-site");
  // Compares the whole vector, so the tags must come back in the order in which CreateUser
  // numbered them.
  EXPECT_EQ(tags.xmlAll("Key"), (std::vector<std::string>{"ManagedBy", "Domain"}));

  // Sends no path or tags, so the name alone is enough to cause the conflict.
  Reply duplicate = iam("Action=CreateUser&UserName=vorlis-site");
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.xml("Code"), "EntityAlreadyExists");
  Reply missing = iam("Action=GetUser&UserName=nobody");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.xml("Code"), "NoSuchEntity");

  // Gives the user a group, an attached policy and a boundary in one control call. It runs after
  // the checks above because they expect a user that has no boundary yet.
  client->control("POST", "iam/user-shape",
                  {{"user_name", "vorlis-site"},
                   {"groups", {"admins"}},
                   {"attached_policies", {"arn:aws:iam::aws:policy/ReadOnlyAccess"}},
                   {"permissions_boundary", "arn:aws:iam::123456789012:policy/boundary"}});
  EXPECT_EQ(iam("Action=ListGroupsForUser&UserName=vorlis-site").xml("GroupName"), "admins");
  EXPECT_EQ(iam("Action=ListAttachedUserPolicies&UserName=vorlis-site").xml("PolicyName"), "ReadOnlyAccess");
  EXPECT_EQ(iam("Action=GetUser&UserName=vorlis-site").xml("PermissionsBoundaryArn"),
            "arn:aws:iam::123456789012:policy/boundary");
}

TEST_F(IamTest, InlinePoliciesAreUrlEncodedOnReadAndBounded) {
  createUser("vorlis-site");
  const std::string document =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*"}]})";
  Reply put = iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access&PolicyDocument=" +
                  encode(document));
  ASSERT_EQ(put.status, 200) << put.body;
  Reply got = iam("Action=GetUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access");
  // The form decoding removes one layer of encoding, and the service puts it back on read, so the
  // answer equals the encoded text and not the plain JSON.
  EXPECT_EQ(got.xml("PolicyDocument"), encode(document));
  EXPECT_EQ(iam("Action=ListUserPolicies&UserName=vorlis-site").xmlAll("member"),
            (std::vector<std::string>{"vorlis-site-access"}));

  struct Case {
    std::string name;
    std::string document;
    int status;
    std::string code;
  };
  // Holds no white space, so its full length counts: 91 characters of prefix, 1989 for 80 quoted
  // ARNs with their commas, and 4 closing brackets give 2084, just over the limit of 2048.
  std::string big =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":[)";
  for (int i = 0; i < 80; ++i)
    big += std::string(i ? "," : "") + "\"arn:aws:s3:::bucket/" + std::to_string(i) + "\"";
  big += "]}]}";
  const std::vector<Case> cases = {
      {"not json", "{", 400, "MalformedPolicyDocument"},
      {"no statement", R"({"Version":"2012-10-17"})", 400, "MalformedPolicyDocument"},
      {"over 2048 characters", big, 409, "LimitExceeded"},
  };
  for (const auto& c : cases) {
    // The refused documents use the name p2, so the stored vorlis-site-access policy is left alone
    // for the steps below.
    Reply reply =
        iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=p2&PolicyDocument=" + encode(c.document));
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.xml("Code"), c.code) << c.name;
  }
  // White space does not count against the limit.
  std::string spaced = document;
  // The newlines go in behind the opening brace, where JSON permits them. The raw text grows from
  // 111 to 2111 characters, which is over 2048, while the counted size stays at 111. Storing it
  // under the existing name must replace the policy without a conflict.
  spaced.insert(1, std::string(2000, '\n'));
  EXPECT_EQ(iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access&PolicyDocument=" +
                encode(spaced))
                .status,
            200);

  EXPECT_EQ(iam("Action=DeleteUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access").status, 200);
  Reply again = iam("Action=DeleteUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access");
  EXPECT_EQ(again.xml("Code"), "NoSuchEntity");
  EXPECT_EQ(iam("Action=GetUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access").status, 404);
}

// AWS counts an inline policy without its white space, so a document at the limit may be far longer
// on the wire: this one, indented with eight spaces, travels as a form body of almost 10 KB, more
// than the 8 KiB that HTTP servers commonly accept for forms.
TEST_F(IamTest, PolicyNearTheSizeLimitFitsInOneRequest) {
  createUser("vorlis-site");
  const std::string in(8, ' ');
  // Zero-padding the number to four digits gives each statement the same visible size, 120
  // characters, and keeps the Sids distinct. Doubled braces are fmt's escape for literal ones.
  auto statement = [&](int i) {
    return fmt::format(
        "{0}{0}{{\n{0}{0}{0}\"Sid\": \"ReadRelease{1:04}\",\n{0}{0}{0}\"Effect\": \"Allow\",\n"
        "{0}{0}{0}\"Action\": \"s3:GetObject\",\n"
        "{0}{0}{0}\"Resource\": \"arn:aws:s3:::site-bucket/releases/{1:04}/*\"\n{0}{0}}}",
        in, i);
  };
  auto visible = [](const std::string& text) {
    // Taking unsigned char matters because std::isspace is undefined for negative values other
    // than EOF.
    return std::count_if(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
  };
  auto document = [&](int statements) {
    std::string text = "{\n" + in + "\"Version\": \"2012-10-17\",\n" + in + "\"Statement\": [\n";
    for (int i = 0; i < statements; ++i)
      text += (i ? ",\n" : "") + statement(i);
    return text + "\n" + in + "]\n}\n";
  };
  int statements = 1;
  // Looks one statement ahead, so it stops at the largest document that still fits. With n
  // statements the visible size is 38 + 121n: 16 give 1974 and 17 give 2095, so the loop ends at
  // 16.
  while (visible(document(statements + 1)) <= 2048)
    ++statements;
  const std::string largest = document(statements);
  auto put = [&](const std::string& text) {
    return iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access&PolicyDocument=" +
               encode(text));
  };
  // Guards the purpose of the test: if the encoded document were shorter than 8 KiB, the request
  // below would pass without trying a large form body.
  ASSERT_GT(encode(largest).size(), 9000u);

  Reply accepted = put(largest);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  Reply got = iam("Action=GetUserPolicy&UserName=vorlis-site&PolicyName=vorlis-site-access");
  EXPECT_EQ(got.xml("PolicyDocument"), encode(largest));

  // One more statement crosses the limit, which shows that the accepted document was really next
  // to it.
  Reply over = put(document(statements + 1));
  EXPECT_EQ(over.status, 409) << over.body;
  EXPECT_EQ(over.xml("Code"), "LimitExceeded");
}

TEST_F(IamTest, AccessKeysAreLimitedPropagateAndStopWhenDeleted) {
  createUser("vorlis-site");
  // Set before the first key is created, so that the key is still propagating when it is first
  // used.
  client->control("POST", "iam/settings", {{"key_propagation_seconds", 30}});
  vorlis::aws::Credentials first = newKey("vorlis-site");
  // The second key only fills the quota of two, so its credentials are dropped.
  newKey("vorlis-site");
  Reply third = iam("Action=CreateAccessKey&UserName=vorlis-site");
  EXPECT_EQ(third.status, 409);
  EXPECT_EQ(third.xml("Code"), "LimitExceeded");
  Reply listed = iam("Action=ListAccessKeys&UserName=vorlis-site");
  ASSERT_EQ(listed.xmlAll("AccessKeyId").size(), 2u);
  EXPECT_EQ(listed.xmlAll("AccessKeyId")[0], first.accessKeyId);

  const std::string policy =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"iam:GetUser","Resource":"*"}]})";
  // Without this permission the 403 below could come from the policy instead of the delay, and the
  // later 200 could not happen.
  iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=p&PolicyDocument=" + encode(policy));
  client->use(first);
  // Names no user, so GetUser answers for the user whose key signed the request.
  Reply early = iam("Action=GetUser");
  EXPECT_EQ(early.status, 403) << early.body;
  client->use(adminKey());
  // 31 seconds takes the emulated clock past the 30 second delay without real waiting.
  client->control("POST", "clock/advance", {{"seconds", 31}});
  client->use(first);
  Reply ready = iam("Action=GetUser");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(ready.xml("UserName"), "vorlis-site");

  // The user may only call iam:GetUser, so the deletion has to be signed by the administrator.
  client->use(adminKey());
  EXPECT_EQ(iam("Action=DeleteAccessKey&UserName=vorlis-site&AccessKeyId=" + first.accessKeyId).status, 200);
  EXPECT_EQ(iam("Action=DeleteAccessKey&UserName=vorlis-site&AccessKeyId=" + first.accessKeyId).xml("Code"),
            "NoSuchEntity");
  client->use(first);
  // The same key and policy gave 200 before, so the deletion is what makes this call fail.
  EXPECT_EQ(iam("Action=GetUser").status, 403);
}

TEST_F(IamTest, AnswerWithoutSecretCanBeInjected) {
  createUser("vorlis-site");
  // A count of 1 affects just the next answer: the first key has an id but no secret, and the
  // second creation, still within the quota of two, is complete again.
  client->control("POST", "iam/omit-secret", {{"count", 1}});
  Reply key = iam("Action=CreateAccessKey&UserName=vorlis-site");
  EXPECT_FALSE(key.xml("AccessKeyId").empty());
  EXPECT_EQ(key.xml("SecretAccessKey"), "");
  EXPECT_FALSE(iam("Action=CreateAccessKey&UserName=vorlis-site").xml("SecretAccessKey").empty());
}

TEST_F(IamTest, RequestsOfUsersAreEvaluatedAgainstTheirPolicies) {
  // The certificate, like the distribution below, is created while the administrator signs,
  // because the user's policy grants neither creation.
  std::string certificate = issuedCertificate(*client, {"www.example.org"});
  createUser("vorlis-site");
  const std::string policy =
      R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":["cloudfront:ListDistributions","acm:ListCertificates"],"Resource":"*"},
        {"Effect":"Allow","Action":["cloudfront:Get*","cloudfront:UpdateDistribution"],"Resource":"arn:aws:cloudfront::123456789012:distribution/*"},
        {"Effect":"Deny","Action":"cloudfront:GetDistributionConfig","Resource":"*"}]})";
  ASSERT_EQ(
      iam("Action=PutUserPolicy&UserName=vorlis-site&PolicyName=p&PolicyDocument=" + encode(policy)).status,
      200);
  vorlis::aws::Credentials key = newKey("vorlis-site");
  DistributionSpec spec;
  spec.aliases = {};
  Reply created = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
  std::string id = created.xml("Id");

  client->use(key);
  EXPECT_EQ(client->cloudfront("GET", "distribution").status, 200);
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id).status, 200);
  // Both cloudfront:Get* and the explicit Deny match GetDistributionConfig, and the Deny wins
  // although the plain read of the same distribution was allowed.
  Reply denied = client->cloudfront("GET", "distribution/" + id + "/config");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.xml("Code"), "AccessDenied");
  // No statement covers this call, so it is refused by default, with the same code as an explicit
  // Deny.
  EXPECT_EQ(client->cloudfront("GET", "origin-access-control").xml("Code"), "AccessDenied");
  // Allowed to update: the stale ETag is what answers.
  Reply probe = client->cloudfront("PUT", "distribution/" + id + "/config", {}, distributionConfig(spec),
                                   {{"If-Match", "vorlis-intentionally-invalid-permission-probe"}});
  EXPECT_EQ(probe.xml("Code"), "PreconditionFailed");
  EXPECT_EQ(client->acm("ListCertificates", nlohmann::json::object()).status, 200);
  Reply acmDenied = client->acm("DescribeCertificate", {{"CertificateArn", certificate}});
  // ACM speaks JSON: a refusal is status 400 with the reason in __type, where CloudFront and IAM
  // answer 403 with an XML code.
  EXPECT_EQ(acmDenied.status, 400);
  EXPECT_EQ(acmDenied.json().value("__type", ""), "AccessDeniedException");
  Reply iamDenied = iam("Action=ListUserPolicies&UserName=vorlis-site");
  EXPECT_EQ(iamDenied.status, 403);
  EXPECT_EQ(iamDenied.xml("Code"), "AccessDenied");
}

}  // namespace
}  // namespace awsemu::servicetest
