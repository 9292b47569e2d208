// CloudFront response decoding on real-shaped answers, and the request bodies whose form matters
// beyond the conformance table: base64 function code, the nested DistributionConfig without a
// namespace of its own, and tags only when a create has them.

#include "aws/cloudfront/codec.hpp"

#include <gtest/gtest.h>

#include "aws/protocol/xml.hpp"
#include "core/crypto.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// Parsed documents go through the codec's read functions and the resulting members are compared;
// the last two tests go the other way and compare request bodies as text. doc() turns a literal
// into a document and records a test failure if it does not parse, and the readers take its root
// element, so no client or server takes part. Some of those documents are gone by the time the
// decoded structures are checked, so the structures have to own their data.
xml::Document doc(std::string_view text) {
  auto d = xml::parse(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return std::move(*d);
}

TEST(CloudFrontCodec, ReadsADistributionSummaryWithItsFunctionAssociations) {
  auto d = doc(
      R"(<DistributionSummary><Id>E1</Id><ARN>arn:aws:cloudfront::123456789012:distribution/E1</ARN>)"
      R"(<ETag>E2X</ETag><Status>InProgress</Status><LastModifiedTime>2025-01-02T03:04:05.123Z</LastModifiedTime>)"
      R"(<DomainName>d1.cloudfront.net</DomainName><Aliases><Quantity>2</Quantity><Items><CNAME>a.example</CNAME>)"
      R"(<CNAME>b.example</CNAME></Items></Aliases><Origins><Quantity>0</Quantity></Origins>)"
      R"(<DefaultCacheBehavior><TargetOriginId>o</TargetOriginId><FunctionAssociations><Quantity>1</Quantity>)"
      R"(<Items><FunctionAssociation><FunctionARN>arn:f1</FunctionARN><EventType>viewer-request</EventType>)"
      R"(</FunctionAssociation></Items></FunctionAssociations></DefaultCacheBehavior><CacheBehaviors>)"
      R"(<Quantity>1</Quantity><Items><CacheBehavior><PathPattern>/x/*</PathPattern><TargetOriginId>o)"
      R"(</TargetOriginId><FunctionAssociations><Quantity>1</Quantity><Items><FunctionAssociation>)"
      R"(<FunctionARN>arn:f2</FunctionARN><EventType>viewer-response</EventType></FunctionAssociation>)"
      R"(</Items></FunctionAssociations></CacheBehavior></Items></CacheBehaviors><Comment>c</Comment>)"
      R"(<Enabled>true</Enabled></DistributionSummary>)");
  DistributionSummary s = codec::readDistributionSummary(d.root());
  EXPECT_EQ(s.Id, "E1");
  EXPECT_EQ(s.ARN, "arn:aws:cloudfront::123456789012:distribution/E1");
  EXPECT_EQ(s.Status, "InProgress");
  EXPECT_EQ(s.DomainName, "d1.cloudfront.net");
  EXPECT_EQ(s.Aliases, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.DefaultCacheBehavior.FunctionAssociations,
            (std::vector<FunctionAssociation>{{"arn:f1", "viewer-request"}}));
  ASSERT_EQ(s.CacheBehaviors.size(), 1u);
  EXPECT_EQ(s.CacheBehaviors[0].PathPattern, "/x/*");
  EXPECT_EQ(s.CacheBehaviors[0].FunctionAssociations,
            (std::vector<FunctionAssociation>{{"arn:f2", "viewer-response"}}));
}

// The configuration is nested in a Distribution here, and the namespace is declared on the outer
// element. Status and the invalidation count become typed members, while DistributionConfig is
// kept as a tree, which is what lets Future survive.
TEST(CloudFrontCodec, KeepsTheWholeConfigurationOfADistribution) {
  auto d = doc(
      R"(<?xml version="1.0" encoding="UTF-8"?><Distribution xmlns="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"
      R"(<Id>E1</Id><ARN>arn</ARN><Status>Deployed</Status><LastModifiedTime>2025-01-02T03:04:05Z</LastModifiedTime>)"
      R"(<InProgressInvalidationBatches>2</InProgressInvalidationBatches><DomainName>d1.cloudfront.net</DomainName>)"
      R"(<ActiveTrustedSigners><Enabled>false</Enabled><Quantity>0</Quantity></ActiveTrustedSigners>)"
      R"(<DistributionConfig><CallerReference>r</CallerReference><Comment>c</Comment><Enabled>true</Enabled>)"
      R"(<Future><A>1</A></Future></DistributionConfig></Distribution>)");
  // This reader returns a result that may hold an error, unlike readDistributionSummary, which
  // returns its structure directly, so it has to be checked before use.
  auto dist = codec::readDistribution(d.root());
  ASSERT_TRUE(dist) << dist.error().message();
  EXPECT_EQ(dist->Status, "Deployed");
  EXPECT_EQ(dist->InProgressInvalidationBatches, 2);
  ASSERT_TRUE(dist->LastModifiedTime);
  ASSERT_TRUE(dist->DistributionConfig);
  // Taken out of its parent, the configuration has to stand as a document of its own: toXml adds
  // the XML declaration and writes the namespace on DistributionConfig, although the answer
  // declared it on Distribution.
  EXPECT_EQ(
      dist->DistributionConfig->toXml(),
      R"(<?xml version="1.0" encoding="UTF-8"?><DistributionConfig xmlns="http://cloudfront.amazonaws.com/doc/)"
      R"(2020-05-31/"><CallerReference>r</CallerReference><Comment>c</Comment><Enabled>true</Enabled>)"
      R"(<Future><A>1</A></Future></DistributionConfig>)");
}

TEST(CloudFrontCodec, ReadsFunctionsInvalidationsAndOriginAccessControls) {
  // The parsed document is a temporary that lives until the end of this statement, so f must hold
  // copies and not views into it. The two reads below follow the same pattern.
  FunctionSummary f =
      codec::readFunctionSummary(doc("<FunctionSummary><Name>route</Name><Status>UNPUBLISHED</"
                                     "Status><FunctionConfig><Comment>c</Comment>"
                                     "<Runtime>cloudfront-js-2.0</Runtime></"
                                     "FunctionConfig><FunctionMetadata><FunctionARN>arn:f</FunctionARN>"
                                     "<Stage>DEVELOPMENT</Stage><LastModifiedTime>2025-01-02T03:04:05Z</"
                                     "LastModifiedTime></FunctionMetadata>"
                                     "</FunctionSummary>")
                                     .root());
  EXPECT_EQ(f.Name, "route");
  EXPECT_EQ(f.FunctionConfig.Runtime, "cloudfront-js-2.0");
  EXPECT_EQ(f.FunctionMetadata.FunctionARN, "arn:f");
  EXPECT_EQ(f.FunctionMetadata.Stage, "DEVELOPMENT");
  EXPECT_TRUE(f.FunctionMetadata.LastModifiedTime);
  // The answer has no CreatedTime, which must read as absent and not as an error or a default
  // time.
  EXPECT_FALSE(f.FunctionMetadata.CreatedTime);

  Invalidation inv = codec::readInvalidation(
      doc("<Invalidation><Id>I1</Id><Status>InProgress</Status><CreateTime>2025-01-02T03:04:05Z</CreateTime>"
          "<InvalidationBatch><Paths><Quantity>2</Quantity><Items><Path>/*</Path><Path>/a "
          "b</Path></Items></Paths>"
          "<CallerReference>ref</CallerReference></InvalidationBatch></Invalidation>")
          .root());
  EXPECT_EQ(inv.Id, "I1");
  // The path with a space in it must stay one path: items are separated by elements, not by
  // whitespace.
  EXPECT_EQ(inv.InvalidationBatch.Paths, (std::vector<std::string>{"/*", "/a b"}));
  EXPECT_EQ(inv.InvalidationBatch.CallerReference, "ref");

  OriginAccessControl oac = codec::readOriginAccessControl(
      doc("<OriginAccessControl><Id>O1</Id><OriginAccessControlConfig><Name>n</Name><Description>d</"
          "Description>"
          "<SigningProtocol>sigv4</SigningProtocol><SigningBehavior>always</SigningBehavior>"
          "<OriginAccessControlOriginType>s3</OriginAccessControlOriginType></OriginAccessControlConfig>"
          "</OriginAccessControl>")
          .root());
  EXPECT_EQ(oac.Id, "O1");
  ASSERT_TRUE(oac.OriginAccessControlConfig);
  // The positional values are name, description, signing protocol, signing behaviour and origin
  // type.
  EXPECT_EQ(*oac.OriginAccessControlConfig, (OriginAccessControlConfig{"n", "d", "sigv4", "always", "s3"}));
}

// The code ends in the byte 0xFF, which is not valid UTF-8 and could not stand in the XML as text;
// base64 makes it plain ASCII.
TEST(CloudFrontCodec, FunctionRequestsCarryBase64CodeAndTagsOnlyWhenGiven) {
  std::string code = "function handler(event) { return event.request; }\n\xff";
  Tags tags{{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}};
  std::string create = codec::functionRequestXml("CreateFunctionRequest", "route",
                                                 {"comment", "cloudfront-js-2.0"}, code, &tags);
  // The expected body takes its base64 from crypto::base64Encode, so this checks where the encoded
  // code goes and that it is encoded once, not the encoder itself. Tags follow the order given.
  EXPECT_EQ(
      create,
      R"(<?xml version="1.0" encoding="UTF-8"?><CreateFunctionRequest xmlns="http://cloudfront.amazonaws.com/)"
      R"(doc/2020-05-31/"><Name>route</Name><FunctionConfig><Comment>comment</Comment><Runtime>)"
      R"(cloudfront-js-2.0</Runtime></FunctionConfig><FunctionCode>)" +
          crypto::base64Encode(code) +
          "</FunctionCode><Tags><Items><Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag><Tag><Key>Domain"
          "</Key><Value>example.com</Value></Tag></Items></Tags></CreateFunctionRequest>");

  // The null pointer stands for no tags, and the update must then carry no Tags element.
  std::string update =
      codec::functionRequestXml("UpdateFunctionRequest", "", {"", "cloudfront-js-2.0"}, code, nullptr);
  EXPECT_EQ(update.find("<Name>"), std::string::npos);
  EXPECT_EQ(update.find("<Tags>"), std::string::npos);
  EXPECT_NE(update.find("<Comment></Comment>"), std::string::npos);  // required, even when empty
}

TEST(CloudFrontCodec, NestsTheDistributionConfigWithoutANamespaceOfItsOwn) {
  CreateDistributionWithTagsInput in;
  in.DistributionConfig.setCallerReference("ref");
  in.Tags.Items = {{"ManagedBy", "vorlis"}};
  // Just the outer element declares the namespace, and the nested one inherits it. toXml would
  // write an XML declaration and a namespace with the configuration, so its output cannot simply
  // be pasted in here.
  EXPECT_EQ(
      codec::distributionConfigWithTagsXml(in),
      R"(<?xml version="1.0" encoding="UTF-8"?><DistributionConfigWithTags xmlns="http://cloudfront.amazonaws.)"
      R"(com/doc/2020-05-31/"><DistributionConfig><CallerReference>ref</CallerReference></DistributionConfig>)"
      R"(<Tags><Items><Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag></Items></Tags>)"
      R"(</DistributionConfigWithTags>)");
}

}  // namespace
}  // namespace vorlis::aws::cloudfront
