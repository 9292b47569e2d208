// The protocol codecs: error bodies of each protocol, Query forms and responses, REST-XML bindings
// and the XML writer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "aws/protocol/errors.hpp"
#include "aws/protocol/json.hpp"
#include "aws/protocol/query.hpp"
#include "aws/protocol/restxml.hpp"
#include "aws/protocol/xml.hpp"

namespace vorlis::aws {
namespace {

// Passes literal bodies, headers and values through the codecs and compares the results, with no
// client or connection involved. Error handling is followed in two stages: from an http::Response
// through parseErrorResponse to an ApiError, then from apiError through wrap to the accessors that
// find it again inside an Error. The remaining tests take one protocol at a time, both in what is
// written for a request and in what is read from a response. They share no state and can run in
// any order.
TEST(ProtocolErrors, ParsesEachProtocolsErrorBody) {
  struct Case {
    std::string name;
    Service service;
    int status;
    // Headers can outrank the body. X-Amzn-ErrorType replaces the body's "__type", and a request
    // id header replaces the one in the XML, which is why the first row expects HDR1 and not
    // BODY1.
    http::Headers headers;
    std::string body;
    // A JSON type is cut down to its bare name: the text up to "#" goes, and so does everything
    // from ":" on. Without a usable body the code comes from the status, so 404 gives "NotFound"
    // and 403 gives "Forbidden", while 418, which has no such name, gives its digits "418".
    std::string code;
    // Stays empty when the body has none; nothing is made up from the status. JSON bodies may
    // spell the member "message" or "Message".
    std::string message;
    std::string requestId;
  } cases[] = {
      {"S3",
       Service::kS3,
       404,
       {{"x-amz-request-id", "HDR1"}},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code><Message>The specified key "
       "does not "
       "exist.</Message><Key>k</Key><RequestId>BODY1</RequestId></Error>",
       "NoSuchKey",
       "The specified key does not exist.",
       "HDR1"},
      {"S3 without header id",
       Service::kS3,
       409,
       {},
       "<Error><Code>ConditionalRequestConflict</Code><Message>m</Message><RequestId>BODY2</RequestId></"
       "Error>",
       "ConditionalRequestConflict",
       "m",
       "BODY2"},
      {"CloudFront",
       Service::kCloudFront,
       404,
       {{"x-amzn-RequestId", "CF1"}},
       "<?xml version=\"1.0\"?><ErrorResponse "
       "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Error>"
       "<Type>Sender</Type><Code>NoSuchDistribution</Code><Message>The specified distribution does not exist."
       "</Message></Error><RequestId>CF1</RequestId></ErrorResponse>",
       "NoSuchDistribution",
       "The specified distribution does not exist.",
       "CF1"},
      {"IAM",
       Service::kIam,
       404,
       {},
       "<ErrorResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><Error><Type>Sender</Type><Code>"
       "NoSuchEntity</Code><Message>The user with name u cannot be found.</Message></Error><RequestId>IAM1"
       "</RequestId></ErrorResponse>",
       "NoSuchEntity",
       "The user with name u cannot be found.",
       "IAM1"},
      {"STS throttling",
       Service::kSts,
       400,
       {},
       "<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>Rate "
       "exceeded</Message></Error>"
       "<RequestId>STS1</RequestId></ErrorResponse>",
       "Throttling",
       "Rate exceeded",
       "STS1"},
      {"ACM",
       Service::kAcm,
       400,
       {{"x-amzn-RequestId", "ACM1"}},
       R"({"__type":"com.amazonaws.certificatemanager#ResourceNotFoundException","message":"Could not find"})",
       "ResourceNotFoundException",
       "Could not find",
       "ACM1"},
      {"ACM with URL suffix",
       Service::kAcm,
       400,
       {},
       R"({"__type":"AccessDeniedException:http://internal.amazon.com/coral/","Message":"denied"})",
       "AccessDeniedException",
       "denied",
       ""},
      {"JSON header wins",
       Service::kAcm,
       400,
       {{"X-Amzn-ErrorType", "ThrottlingException:http://x/"}},
       R"({"__type":"Other"})",
       "ThrottlingException",
       "",
       ""},
      {"HEAD 404 without body", Service::kS3, 404, {}, "", "NotFound", "", ""},
      {"403 with unparsable body", Service::kS3, 403, {}, "<html>denied", "Forbidden", "", ""},
      {"412 with empty JSON", Service::kAcm, 412, {}, "", "PreconditionFailed", "", ""},
      {"unknown status", Service::kS3, 418, {}, "", "418", "", ""},
  };
  for (const auto& c : cases) {
    const ServiceInfo& info = serviceInfo(c.service);
    http::Response resp{c.status, c.headers, c.body};
    ApiError api = protocol::parseErrorResponse(info.protocol, info, "Op", resp);
    EXPECT_EQ(api.code, c.code) << c.name;
    EXPECT_EQ(api.message, c.message) << c.name;
    EXPECT_EQ(api.requestId, c.requestId) << c.name;
    EXPECT_EQ(api.httpStatus, c.status) << c.name;
    EXPECT_EQ(api.service, info.id) << c.name;
    EXPECT_EQ(api.operation, "Op") << c.name;
  }
}

TEST(ProtocolErrors, ApiErrorIsFoundThroughWrapping) {
  // The initialiser order is service, operation, code, message, request id and status. Two layers
  // of wrap check that the accessors search the whole chain, while the text puts the outermost
  // context first.
  Error err = wrap("read release manifest",
                   wrap("outer", apiError({"S3", "GetObject", "NoSuchKey", "gone", "R", 404})));
  EXPECT_EQ(apiErrorCode(err), "NoSuchKey");
  EXPECT_EQ(httpStatus(err), 404);
  EXPECT_TRUE(hasApiErrorCode(err, "NoSuchKey"));
  EXPECT_FALSE(hasApiErrorCode(err, ""));
  EXPECT_EQ(err.message(),
            "read release manifest: outer: S3 GetObject: NoSuchKey (HTTP 404): gone (request id R)");
  // An error that holds no ApiError gives an empty code and status 0, so callers may ask without
  // testing the kind of error first.
  EXPECT_EQ(apiErrorCode(Error("plain")), "");
  EXPECT_EQ(httpStatus(Error("plain")), 0);
}

// The service's texts cannot break the line the error is reported on, nor flood it; the payload
// keeps them as they came.
TEST(ProtocolErrors, TheServicesTextsAreEscapedAndBounded) {
  // Holds a line break, a terminal escape sequence and 1 MiB of filler: 21 + 1048576 = 1048597
  // bytes.
  const std::string message = "line one\nline two\x1b[2J" + std::string(1 << 20, 'm');
  const Error err = apiError({"S3", "PutObject", "Bad\nCode", message, "R\t1", 400});
  const std::string& text = err.message();
  // In the raw string \n and \x1b are visible characters, so the expected text contains no real
  // control characters.
  EXPECT_TRUE(text.starts_with(R"(S3 PutObject: Bad\nCode (HTTP 400): line one\nline two\x1b[2Jmmm)"))
      << text.substr(0, 80);
  // The count after the ellipsis is the size of the original message, 1048597 bytes, not of the
  // part that was kept. The request id still follows the cut text.
  EXPECT_TRUE(text.ends_with(fmt::format("\u2026({} bytes) (request id R\\t1)", message.size())))
      << text.substr(text.size() - 80);
  EXPECT_LT(text.size(), 2048u);
  // Only the printed text is escaped and shortened. The payload has to keep the raw values, since
  // comparisons of codes work on them.
  EXPECT_EQ(as<ApiError>(err)->message, message);
  EXPECT_EQ(apiErrorCode(err), "Bad\nCode");
}

TEST(QueryProtocol, FormEncodesMembersInOrder) {
  query::Form form("PutUserPolicy", "2010-05-08");
  form.add("UserName", "site user").add("PolicyDocument", R"({"a":"s3:*/x~y+z"})");
  // List members are numbered from 1, as Statistics.member.1 and Statistics.member.2.
  form.addList("Statistics", {"Sum", "Average"});
  // Action and Version lead, then the members in the order they were added. A space becomes %20
  // and not "+", a literal "+" becomes %2B, and "~" stays as it is.
  EXPECT_EQ(form.encode(),
            "Action=PutUserPolicy&Version=2010-05-08&UserName=site%20user&PolicyDocument=%7B%22a%22%3A%22s3%"
            "3A%2A%2Fx~"
            "y%2Bz%22%7D&Statistics.member.1=Sum&Statistics.member.2=Average");
}

TEST(QueryProtocol, ParsesResponsesWithNamespaces) {
  auto r = query::parseResponse(
      "<GetCallerIdentityResponse "
      "xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><GetCallerIdentityResult>"
      "<Arn>arn:aws:iam::123456789012:user/u</Arn><UserId>AIDA</UserId><Account>123456789012</Account>"
      "</GetCallerIdentityResult><ResponseMetadata><RequestId>R</RequestId></ResponseMetadata>"
      "</GetCallerIdentityResponse>",
      "GetCallerIdentity");
  ASSERT_TRUE(r) << r.error().message();
  // The element is found by its plain name although the root declares a default namespace.
  EXPECT_EQ(xml::childText(r->result, "Account"), "123456789012");
  EXPECT_EQ(xml::childText(r->result, "Missing"), std::nullopt);

  auto empty = query::parseResponse(
      "<DeleteUserPolicyResponse><ResponseMetadata/></DeleteUserPolicyResponse>", "DeleteUserPolicy");
  ASSERT_TRUE(empty);
  // An action without output has no result element. That is a success with an empty result, not a
  // parse failure.
  EXPECT_FALSE(empty->result);

  // As the SDKs read it, the root's name does not matter; the result is its <ActionResult> child.
  auto other = query::parseResponse("<OtherResponse><GetUserResult><User/></GetUserResult></OtherResponse>",
                                    "GetUser");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_TRUE(xml::child(other->result, "User"));
  auto bare = query::parseResponse("<OtherResponse/>", "GetUser");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_FALSE(bare->result);
  // The root is never closed, so this is not well-formed XML and fails, unlike the empty but
  // complete root above.
  EXPECT_FALSE(query::parseResponse("<GetUserResponse>", "GetUser"));
}

TEST(QueryProtocol, DecodesUrlEncodedPolicyDocuments) {
  // Here "+" decodes to a space, although the form encoder writes a space as %20.
  EXPECT_EQ(query::decodeComponent("%7B%22Version%22%3A+%222012-10-17%22%7D"),
            R"({"Version": "2012-10-17"})");
}

TEST(RestXml, EncodesKeysAndLabels) {
  // Slashes separate the parts of a key and stay, whereas a label is a single path segment, so its
  // slash becomes %2F. Other characters are escaped byte by byte in UTF-8, which turns ü into
  // %C3%BC.
  EXPECT_EQ(restxml::encodeKey("releases/a b/ü+x.html"), "releases/a%20b/%C3%BC%2Bx.html");
  EXPECT_EQ(restxml::encodeLabel("bucket/key"), "bucket%2Fkey");
}

TEST(RestXml, EtagFallsBackToTheMisspelledHeader) {
  EXPECT_EQ(restxml::etag(http::Headers{{"ETag", "E1"}}), "E1");
  EXPECT_EQ(restxml::etag(http::Headers{{"ETtag", "E2"}}), "E2");
  // With both headers present the correct name wins, and it is found in lower case too, as HTTP
  // header names ignore case.
  EXPECT_EQ(restxml::etag(http::Headers{{"etag", "E3"}, {"ETtag", "E4"}}), "E3");
  EXPECT_EQ(restxml::etag(http::Headers{}), std::nullopt);
}

TEST(XmlWriter, WritesQuantityItemsListsInTheNamespace) {
  xml::Writer w("InvalidationBatch", "http://cloudfront.amazonaws.com/doc/2020-05-31/");
  xml::appendQuantityItems(w.root(), "Paths", "Path", {"/*", "/a&b"});
  // An empty list still writes its Quantity of 0 but leaves out the Items element.
  xml::appendQuantityItems(w.root(), "Aliases", "CNAME", {});
  xml::appendText(w.root(), "CallerReference", "ref");
  EXPECT_EQ(
      w.str(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InvalidationBatch "
      "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Paths><Quantity>2</Quantity><Items><Path>/*"
      "</Path><Path>/a&amp;b</Path></Items></Paths><Aliases><Quantity>0</Quantity></Aliases><CallerReference>"
      "ref</CallerReference></InvalidationBatch>");
  // Reading the output back shows that the escaped "&amp;" returns as "&" and that a list without
  // Items is read as empty.
  auto doc = xml::parse(w.str());
  ASSERT_TRUE(doc);
  EXPECT_EQ(xml::itemTexts(xml::child(doc->root(), "Paths"), "Path"),
            (std::vector<std::string>{"/*", "/a&b"}));
  EXPECT_TRUE(xml::itemTexts(xml::child(doc->root(), "Aliases"), "CNAME").empty());
}

TEST(JsonProtocol, HeadersAndBodies) {
  http::Headers h;
  json11::setHeaders(h, "CertificateManager", "ListCertificates");
  EXPECT_EQ(h.get("X-Amz-Target"), "CertificateManager.ListCertificates");
  EXPECT_EQ(h.get("Content-Type"), "application/x-amz-json-1.1");
  // A null input still has to produce a JSON object, because the body cannot be left empty.
  EXPECT_EQ(json11::encode(nullptr).value(), "{}");
  EXPECT_EQ(json11::encode({{"MaxItems", 1}}).value(), R"({"MaxItems":1})");
  // The byte 0xff is never valid in UTF-8, so encoding has to report a failure instead of sending
  // a broken body.
  EXPECT_FALSE(json11::encode({{"bad", std::string("\xff")}}));
  // An empty response body counts as an empty object, so an operation without output parses; the
  // cut-off "{" below does not.
  EXPECT_TRUE(json11::parse("")->is_object());
  EXPECT_FALSE(json11::parse("{"));
}

}  // namespace
}  // namespace vorlis::aws
