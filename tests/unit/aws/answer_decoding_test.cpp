// Answers decoded as the official SDKs decode them, over real HTTP on loopback: the root element's
// name is not checked, namespaces (default or prefixed), unknown elements and whitespace between
// elements are ignored, and missing members read as absent. (tests/conformance compares every
// operation's decoding with the JavaScript SDK's; these are the cases behind that rule.)

#include <gtest/gtest.h>

#include "aws/cloudfront/client.hpp"
#include "aws/errors.hpp"
#include "aws/protocol/query.hpp"
#include "aws/s3/client.hpp"
#include "aws/sts.hpp"
#include "support/responder.hpp"

namespace vorlis::aws {
namespace {

using testing::ReceivedRequest;
using testing::Reply;
using testing::Responder;

// The client tests start a Responder with a canned body, build a client on dependencies(), call
// one operation and check the decoded members or the error. Request and answer pass through the
// client's own transport and decoder, so the call is tested as a whole. server.url() is read when
// dependencies() runs, which is why each client is built after its Responder. The CloudFront test
// also reads server.requests() to compare what was sent back, and the last test leaves the network
// out and works on a parsed document.
ClientDependencies dependencies(const Responder& server) {
  ClientDependencies deps;
  deps.credentials = staticCredentials({"AKIDEXAMPLE", "secret", "", std::nullopt});
  deps.transport = std::make_shared<http::Client>();
  // The lookup answers for AWS_ENDPOINT_URL and reports other names as unset, so the loopback
  // address is the one endpoint it offers. The init-capture evaluates server.url() once, when the
  // resolver is made.
  deps.endpoints =
      EndpointResolver([url = server.url()](std::string_view name) -> std::optional<std::string> {
        if (name == "AWS_ENDPOINT_URL") return url;
        return std::nullopt;
      });
  // With a single attempt a failed answer comes back to the test as it is. It also keeps the
  // request count predictable: the CloudFront test expects exactly two, one read and one update.
  deps.retry.maxAttempts = 1;
  return deps;
}

// One canned answer: name labels the case in failure output, body is what the server sends, and
// want is the text the decoded member must have.
struct Answer {
  std::string name;
  std::string body;
  std::string want;
};

// The case with unknown elements shows that the lookup is limited to direct children: Unknown
// holds a Status of Suspended ahead of the real one, and a search through descendants would return
// that instead of Enabled. The never configured case is a root without children and must still
// succeed, because an absent member is no decoding error.
TEST(AnswerDecoding, GetBucketVersioningReadsStatusWhateverTheRootIsNamed) {
  const std::string ns = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
  const std::vector<Answer> answers = {
      {"AWS", "<VersioningConfiguration" + ns + "><Status>Enabled</Status></VersioningConfiguration>",
       "Enabled"},
      {"another S3 implementation",
       "<GetBucketVersioningResponse" + ns + "><Status>Enabled</Status></GetBucketVersioningResponse>",
       "Enabled"},
      {"no namespace", "<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>",
       "Suspended"},
      {"prefixed",
       R"(<s3:VersioningConfiguration xmlns:s3="http://s3.amazonaws.com/doc/2006-03-01/">)"
       "<s3:Status>Enabled</s3:Status></s3:VersioningConfiguration>",
       "Enabled"},
      {"indented with CRLF and a comment",
       "<?xml version=\"1.0\"?>\r\n<!-- answer -->\r\n<VersioningConfiguration" + ns +
           ">\r\n\t<Status>Enabled</Status>\r\n\t<MfaDelete>Disabled</MfaDelete>\r\n</"
           "VersioningConfiguration>\r\n",
       "Enabled"},
      {"unknown elements, one holding a member of the same name",
       "<VersioningConfiguration" + ns +
           "><Unknown><Status>Suspended</Status></Unknown><Status>Enabled</Status><Newer/></"
           "VersioningConfiguration>",
       "Enabled"},
      {"never configured", "<VersioningConfiguration" + ns + "/>", ""},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    // The handler captures the loop's answer by reference, which holds because the Responder ends
    // with the loop body while answers outlives it.
    Responder server([&](const ReceivedRequest&) {
      return Reply{Reply::Action::kRespond, 200, {{"Content-Type", "application/xml"}}, a.body};
    });
    s3::Client s3("eu-west-1", dependencies(server));
    auto out = s3.GetBucketVersioning(Context::background(), {"site-bucket", "123456789012"});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->Status, a.want);
  }
}

// The leniency shown above ends at well-formedness: a root that is not closed and bare text
// without a root must both fail, although the unclosed one does contain a complete Status element.
TEST(AnswerDecoding, AMalformedAnswerIsStillAnError) {
  for (std::string body : {"", "<VersioningConfiguration><Status>Enabled</Status>", "Enabled"}) {
    SCOPED_TRACE(body);
    Responder server([&](const ReceivedRequest&) { return Reply{Reply::Action::kRespond, 200, {}, body}; });
    s3::Client s3("eu-west-1", dependencies(server));
    EXPECT_FALSE(s3.GetBucketVersioning(Context::background(), {"site-bucket", "123456789012"}));
  }
}

// S3 can start a 200 answer before the copy is finished, so the outcome has to be read from the
// body: an Error root makes the call fail despite the status.
TEST(AnswerDecoding, ACopyThatFailsAfterItsStatusLineIsAnErrorWhateverItsNamespace) {
  for (std::string root : {"<Error>", R"(<Error xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"}) {
    SCOPED_TRACE(root);
    Responder server([&](const ReceivedRequest&) {
      return Reply{Reply::Action::kRespond,
                   200,
                   {},
                   root + "<Code>InternalError</Code><Message>try again</Message></Error>"};
    });
    s3::Client s3("eu-west-1", dependencies(server));
    auto copied = s3.CopyObject(Context::background(), {.Bucket = "b",
                                                        .Key = "k",
                                                        .CopySource = s3::copySource("b", "src"),
                                                        .ChecksumAlgorithm = "SHA256",
                                                        .MetadataDirective = "",
                                                        .ExpectedBucketOwner = "",
                                                        .ExpectedSourceBucketOwner = ""});
    ASSERT_FALSE(copied);
    // Checking the code tells the service's own error apart from a decoding failure, which would
    // also satisfy the assertion above.
    EXPECT_EQ(apiErrorCode(copied.error()), "InternalError") << copied.error().message();
  }
}

TEST(AnswerDecoding, QueryResultIsTheActionResultUnderAnyRoot) {
  const std::string result =
      "<GetCallerIdentityResult><Arn>arn:aws:iam::123456789012:user/u</Arn><UserId>AIDA</UserId>"
      "<Account>123456789012</Account></GetCallerIdentityResult>";
  // The prefixed case spells out its own result because the shared one has no prefixes; there the
  // prefix has to be dropped at each level, from the root down to Account.
  const std::vector<Answer> answers = {
      {"AWS",
       R"(<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">)" + result +
           "<ResponseMetadata><RequestId>R</RequestId></ResponseMetadata></GetCallerIdentityResponse>",
       "123456789012"},
      {"another root", "<Response>" + result + "</Response>", "123456789012"},
      {"prefixed",
       R"(<sts:GetCallerIdentityResponse xmlns:sts="https://sts.amazonaws.com/doc/2011-06-15/">)"
       "<sts:GetCallerIdentityResult><sts:Account>123456789012</sts:Account></sts:GetCallerIdentityResult>"
       "</sts:GetCallerIdentityResponse>",
       "123456789012"},
      // The SDKs look for <ActionResult> below the root; an answer that is the result itself carries
      // none of the members they read.
      {"no envelope", result, ""},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    Responder server([&](const ReceivedRequest&) { return Reply{Reply::Action::kRespond, 200, {}, a.body}; });
    sts::Client sts("eu-west-1", dependencies(server));
    auto id = sts.GetCallerIdentity(Context::background());
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->Account, a.want);
  }
}

TEST(AnswerDecoding, CloudFrontConfigurationUnderAnotherRootGoesBackAsDistributionConfig) {
  // GetDistributionConfig's payload is kept and sent back on update: it must go back named and
  // namespaced as CloudFront expects, whatever the answer called it.
  Responder server([](const ReceivedRequest& r) {
    if (r.method == "PUT") return Reply{Reply::Action::kRespond, 200, {{"ETag", "E2"}}, ""};
    return Reply{
        Reply::Action::kRespond,
        200,
        {{"ETag", "E1"}},
        R"(<cf:GetDistributionConfigResponse xmlns:cf="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"
        "<cf:Comment>site</cf:Comment><cf:Enabled>true</cf:Enabled></cf:GetDistributionConfigResponse>"};
  });
  cloudfront::Client cf(dependencies(server));
  auto got = cf.GetDistributionConfig(Context::background(), {"E123"});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->DistributionConfig);
  EXPECT_EQ(got->DistributionConfig->comment(), "site");
  EXPECT_EQ(got->DistributionConfig->enabled(), true);
  // The ETag, E1 here, and the configuration come from the same read, so the update refers to the
  // version it was based on.
  auto updated = cf.UpdateDistribution(Context::background(), {"E123", got->ETag, *got->DistributionConfig});
  ASSERT_TRUE(updated) << updated.error().message();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(
      seen[1].body,
      R"(<?xml version="1.0" encoding="UTF-8"?><DistributionConfig xmlns="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"
      "<Comment>site</Comment><Enabled>true</Enabled></DistributionConfig>");
}

// A single space in A is a value, while the whitespace with line breaks in B and E counts as
// indentation and reads like D, which has no content. A missing element is different again: F
// gives nullopt.
TEST(AnswerDecoding, ElementTextKeepsSpacesButNotAnIndentedEmptyElement) {
  auto doc = xml::parse("<R><A> </A><B>\n  </B><C>x y</C><D/><E>\r\n\t</E></R>");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(xml::childText(doc->root(), "A"), " ");
  EXPECT_EQ(xml::childText(doc->root(), "B"), "");
  EXPECT_EQ(xml::childText(doc->root(), "C"), "x y");
  EXPECT_EQ(xml::childText(doc->root(), "D"), "");
  EXPECT_EQ(xml::childText(doc->root(), "E"), "");
  EXPECT_EQ(xml::childText(doc->root(), "F"), std::nullopt);
}

}  // namespace
}  // namespace vorlis::aws
