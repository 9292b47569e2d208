// The DistributionConfig tree: unknown members survive a read-modify-write byte for byte and in
// place, edits land in schema order, and equivalence holds between what is sent and what the
// service writes back (defaults filled in, lists reordered, empty lists as Quantity 0).

#include "aws/cloudfront/distribution_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aws/protocol/xml.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// Configurations are parsed or built with setters, edited through the references that findOrigin,
// addOrigin and the cache behaviour accessors hand out, and then checked as serialised text or
// with equivalent(). Those references write into the configuration they came from, which the edits
// here depend on. kServiceConfig is the shared starting point, and applyOwnedSettings writes
// values it already holds, so reconciling it must not count as a change. Text comparisons pin
// position and bytes; equivalent() ignores differences without meaning, and its table runs every
// pair in both directions.
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// An existing distribution as GetDistributionConfig returns it: defaults filled in, an operator's
// second origin and cache behaviour, geo restrictions, a web ACL, and members this code does not
// know (FutureSetting, an origin's FutureOriginKnob, a behaviour's FutureBehaviorFlag).
const std::string kServiceConfig =
    std::string(kDecl) +
    R"(<DistributionConfig xmlns="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"
    "<CallerReference>vorlis-site-generation-abc</CallerReference>"
    "<Aliases><Quantity>2</Quantity><Items><CNAME>www.example.com</CNAME><CNAME>example.com</CNAME></Items></"
    "Aliases>"
    "<DefaultRootObject>index.html</DefaultRootObject>"
    "<Origins><Quantity>2</Quantity><Items>"
    "<Origin><Id>vorlis-site-bucket</Id><DomainName>site-bucket.s3.eu-west-1.amazonaws.com</DomainName>"
    "<OriginPath>/_vorlis/releases/r1</OriginPath><CustomHeaders><Quantity>0</Quantity></CustomHeaders>"
    "<S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity><OriginReadTimeout>30</OriginReadTimeout></"
    "S3OriginConfig>"
    "<ConnectionAttempts>3</ConnectionAttempts><ConnectionTimeout>10</ConnectionTimeout>"
    "<OriginShield><Enabled>false</Enabled></OriginShield><FutureOriginKnob a=\"1\">x &amp; "
    "y</FutureOriginKnob>"
    "<OriginAccessControlId>E2OAC</OriginAccessControlId></Origin>"
    "<Origin><Id>api</Id><DomainName>api.example.net</DomainName><OriginPath></OriginPath>"
    "<CustomHeaders><Quantity>0</Quantity></CustomHeaders><CustomOriginConfig><HTTPPort>80</HTTPPort>"
    "<HTTPSPort>443</HTTPSPort><OriginProtocolPolicy>https-only</OriginProtocolPolicy></CustomOriginConfig>"
    "<ConnectionAttempts>3</ConnectionAttempts><ConnectionTimeout>10</ConnectionTimeout>"
    "<OriginAccessControlId></OriginAccessControlId></Origin>"
    "</Items></Origins>"
    "<OriginGroups><Quantity>0</Quantity></OriginGroups>"
    "<DefaultCacheBehavior><TargetOriginId>vorlis-site-bucket</TargetOriginId>"
    "<TrustedSigners><Enabled>false</Enabled><Quantity>0</Quantity></TrustedSigners>"
    "<TrustedKeyGroups><Enabled>false</Enabled><Quantity>0</Quantity></TrustedKeyGroups>"
    "<ViewerProtocolPolicy>redirect-to-https</ViewerProtocolPolicy>"
    "<AllowedMethods><Quantity>3</Quantity><Items><Method>HEAD</Method><Method>GET</Method><Method>OPTIONS</"
    "Method></Items>"
    "<CachedMethods><Quantity>2</Quantity><Items><Method>HEAD</Method><Method>GET</Method></Items></"
    "CachedMethods></AllowedMethods>"
    "<SmoothStreaming>false</SmoothStreaming><Compress>true</Compress>"
    "<LambdaFunctionAssociations><Quantity>0</Quantity></LambdaFunctionAssociations>"
    "<FunctionAssociations><Quantity>1</Quantity><Items><FunctionAssociation>"
    "<FunctionARN>arn:aws:cloudfront::111122223333:function/vorlis-route</FunctionARN>"
    "<EventType>viewer-request</EventType></FunctionAssociation></Items></FunctionAssociations>"
    "<FieldLevelEncryptionId></FieldLevelEncryptionId>"
    "<CachePolicyId>658327ea-f89d-4fab-a63d-7e88639e58f6</CachePolicyId>"
    "<ResponseHeadersPolicyId>67f7725c-6f97-4210-82d7-5512b31e9d03</ResponseHeadersPolicyId>"
    "<GrpcConfig><Enabled>false</Enabled></GrpcConfig><FutureBehaviorFlag>on</FutureBehaviorFlag>"
    "</DefaultCacheBehavior>"
    "<CacheBehaviors><Quantity>1</Quantity><Items><CacheBehavior><PathPattern>/api/*</PathPattern>"
    "<TargetOriginId>api</TargetOriginId><ViewerProtocolPolicy>https-only</ViewerProtocolPolicy>"
    "<CachePolicyId>4135ea2d-6df8-44a3-9df3-4b5a84be39ad</CachePolicyId></CacheBehavior></Items></"
    "CacheBehaviors>"
    "<CustomErrorResponses><Quantity>2</Quantity><Items>"
    "<CustomErrorResponse><ErrorCode>404</ErrorCode><ResponsePagePath>/missing.html</ResponsePagePath>"
    "<ResponseCode>404</ResponseCode><ErrorCachingMinTTL>10</ErrorCachingMinTTL></CustomErrorResponse>"
    "<CustomErrorResponse><ErrorCode>403</ErrorCode><ResponsePagePath>/404.html</ResponsePagePath>"
    "<ResponseCode>404</ResponseCode><ErrorCachingMinTTL>0</ErrorCachingMinTTL></CustomErrorResponse>"
    "</Items></CustomErrorResponses>"
    "<Comment>Managed by plovik for example.com</Comment>"
    "<Logging><Enabled>false</Enabled><IncludeCookies>false</IncludeCookies><Bucket></Bucket><Prefix></"
    "Prefix></Logging>"
    "<PriceClass>PriceClass_100</PriceClass><Enabled>true</Enabled>"
    "<ViewerCertificate><CloudFrontDefaultCertificate>false</CloudFrontDefaultCertificate>"
    "<ACMCertificateArn>arn:aws:acm:us-east-1:111122223333:certificate/c1</ACMCertificateArn>"
    "<SSLSupportMethod>sni-only</SSLSupportMethod><MinimumProtocolVersion>TLSv1.2_2021</"
    "MinimumProtocolVersion>"
    "<Certificate>arn:aws:acm:us-east-1:111122223333:certificate/c1</Certificate>"
    "<CertificateSource>acm</CertificateSource></ViewerCertificate>"
    "<Restrictions><GeoRestriction><RestrictionType>blacklist</RestrictionType><Quantity>1</Quantity>"
    "<Items><Location>KP</Location></Items></GeoRestriction></Restrictions>"
    "<WebACLId>arn:aws:wafv2:us-east-1:111122223333:global/webacl/w/1</WebACLId>"
    "<HttpVersion>http2and3</HttpVersion><IsIPV6Enabled>true</IsIPV6Enabled>"
    "<ContinuousDeploymentPolicyId></ContinuousDeploymentPolicyId><Staging>false</Staging>"
    "<FutureSetting><Mode>strict</Mode><Quantity>0</Quantity></FutureSetting>"
    "</DistributionConfig>";

// Parses text for a test that needs a configuration to go on with. On a parse error the failure is
// recorded with its message and a default configuration is returned, so the caller carries on and
// the test is reported as failed without reading a missing value.
DistributionConfig parsed(std::string_view text) {
  Result<DistributionConfig> c = DistributionConfig::parse(text);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return c ? std::move(*c) : DistributionConfig();
}

// The text of the named element and everything in it, as serialised.
std::string elementText(const std::string& xml, std::string_view name) {
  // The tag is left open so that an element with attributes still matches, as FutureOriginKnob
  // does. The search is therefore by prefix: Origin would stop at Origins, so pass a name that no
  // earlier element's name begins with.
  std::string open = "<" + std::string(name);
  std::string close = "</" + std::string(name) + ">";
  std::size_t begin = xml.find(open);
  std::size_t end = xml.find(close, begin);
  // A missing element gives an empty text, and so does a lone self-closing tag, since it has no
  // closing tag to find.
  if (begin == std::string::npos || end == std::string::npos) return "";
  // The length runs to the end of the closing tag. With an element that opens at 3 and whose
  // 4-character closing tag starts at 7, it is 7 + 4 - 3 = 8.
  return xml.substr(begin, end + close.size() - begin);
}

// The product's owned settings applied to a configuration (the values of the service config).
void applyOwnedSettings(DistributionConfig& c) {
  // The fixture lists these two the other way round. The order of aliases has no meaning to
  // equivalent(), so the reconciled configuration still has to compare as unchanged.
  std::vector<std::string> aliases{"example.com", "www.example.com"};
  c.setAliases(aliases);
  c.setComment("Managed by plovik for example.com");
  c.setDefaultRootObject("index.html");
  c.setEnabled(true);
  c.setHttpVersion("http2and3");
  c.setIsIPV6Enabled(true);
  c.setPriceClass("PriceClass_100");
  // The fixture's certificate also has CloudFrontDefaultCertificate, Certificate and
  // CertificateSource. The setter replaces the whole element and drops them, and equivalent() has
  // to see through that.
  c.setViewerCertificate({.ACMCertificateArn = "arn:aws:acm:us-east-1:111122223333:certificate/c1",
                          .SSLSupportMethod = "sni-only",
                          .MinimumProtocolVersion = "TLSv1.2_2021"});
  auto origin = c.findOrigin("vorlis-site-bucket");
  // In a helper a fatal assertion returns from the helper alone: the settings below are skipped,
  // the caller goes on and the test still counts as failed.
  ASSERT_TRUE(origin);
  origin->setDomainName("site-bucket.s3.eu-west-1.amazonaws.com");
  origin->setOriginAccessControlId("E2OAC");
  origin->setOriginPath("/_vorlis/releases/r1");
  origin->setS3OriginConfig("");
  // The fixture has a default behaviour, so this must return that one: a fresh element would lose
  // TrustedSigners, GrpcConfig and FutureBehaviorFlag, which the reconcile test looks for.
  auto behavior = c.ensureDefaultCacheBehavior();
  std::vector<std::string> allowed{"GET", "HEAD", "OPTIONS"}, cached{"GET", "HEAD"};
  // Both lists go in together because CachedMethods is nested inside AllowedMethods. The fixture
  // has HEAD before GET, the reverse of this order, which again must not count as a change.
  behavior.setAllowedMethods(allowed, cached);
  behavior.setCachePolicyId("658327ea-f89d-4fab-a63d-7e88639e58f6");
  behavior.setCompress(true);
  behavior.setTargetOriginId("vorlis-site-bucket");
  behavior.setViewerProtocolPolicy("redirect-to-https");
  behavior.setResponseHeadersPolicyId("67f7725c-6f97-4210-82d7-5512b31e9d03");
  std::vector<FunctionAssociation> fns{
      {"arn:aws:cloudfront::111122223333:function/vorlis-route", "viewer-request"}};
  behavior.setFunctionAssociations(fns);
  // Dropping the 403 entry before adding it back keeps repeated runs from piling up duplicates,
  // and it leaves the operator's 404 entry alone. The predicate says which entries to keep.
  c.retainCustomErrorResponses([](const CustomErrorResponse& r) { return r.ErrorCode != 403; });
  // The values are the error code, the page, the response code as text and the minimum caching
  // time. The entry goes to the end of the list, where the fixture already has it.
  c.appendCustomErrorResponse({403, "/404.html", "404", 0});
}

// Nothing may be normalised on the way through: the fixture has an attribute, an escaped
// ampersand, members with no text and methods listed HEAD first, and each has to come out with the
// same bytes. The fixture begins with kDecl because toXml writes that declaration first.
TEST(DistributionConfigTree, UnchangedRoundTripIsByteForByte) {
  DistributionConfig c = parsed(kServiceConfig);
  EXPECT_EQ(c.toXml(), kServiceConfig);
  DistributionConfig copy = c;
  EXPECT_EQ(copy.toXml(), kServiceConfig);
}

TEST(DistributionConfigTree, ReconcilingOwnedSettingsKeepsEverythingElseInPlace) {
  DistributionConfig current = parsed(kServiceConfig);
  // The edits go into a copy, and they must not reach current, because the equivalence check below
  // compares the two.
  DistributionConfig next = current;
  applyOwnedSettings(next);

  std::string out = next.toXml();
  // Untouched members, including the unknown ones, come out exactly as they went in.
  for (std::string_view name : {"FutureSetting", "FutureOriginKnob", "FutureBehaviorFlag", "Restrictions",
                                "WebACLId", "CacheBehaviors", "OriginGroups", "TrustedSigners", "GrpcConfig",
                                "CallerReference", "ContinuousDeploymentPolicyId"}) {
    SCOPED_TRACE(name);
    // Without this check a name missing from both texts would pass, since elementText returns the
    // same empty text for each.
    EXPECT_FALSE(elementText(out, name).empty());
    EXPECT_EQ(elementText(out, name), elementText(kServiceConfig, name));
  }
  // The operator's origin stays whole.
  std::size_t api = kServiceConfig.find("<Origin><Id>api</Id>");
  // The 9 is the length of the closing Origin tag, so the cut includes it. The search starts at
  // api, which skips the closing tag of the first origin.
  std::string apiOrigin = kServiceConfig.substr(api, kServiceConfig.find("</Origin>", api) + 9 - api);
  EXPECT_NE(out.find(apiOrigin), std::string::npos);
  // Schema order of the top level is unchanged, the unknown member stays where it was.
  EXPECT_LT(out.find("<Staging>"), out.find("<FutureSetting>"));
  // Both members are in the fixture, Logging untouched and PriceClass rewritten with its old
  // value, so setting a member must not move it.
  EXPECT_LT(out.find("<Logging>"), out.find("<PriceClass>"));

  // Nothing the product owns changed value, so nothing counts as changed.
  EXPECT_TRUE(equivalent(next, current)) << next.canonicalForm() << "\n" << current.canonicalForm();
  // Reconciling the result again is a fixed point.
  DistributionConfig again = next;
  applyOwnedSettings(again);
  // This compares bytes, which is stricter than equivalent(): a second run over its own output has
  // to write the same text, so repeated updates settle after one.
  EXPECT_EQ(again.toXml(), next.toXml());
}

// A certificate setting is one choice made of several members, so leftovers would contradict it:
// after the change to c2 the old Certificate member would still name c1.
TEST(DistributionConfigTree, ReplacesTheViewerCertificateAsAWhole) {
  DistributionConfig c = parsed(kServiceConfig);
  c.setViewerCertificate({.ACMCertificateArn = "arn:aws:acm:us-east-1:111122223333:certificate/c2",
                          .SSLSupportMethod = "sni-only",
                          .MinimumProtocolVersion = "TLSv1.2_2021"});
  EXPECT_EQ(elementText(c.toXml(), "ViewerCertificate"),
            "<ViewerCertificate><ACMCertificateArn>arn:aws:acm:us-east-1:111122223333:certificate/c2"
            "</ACMCertificateArn><SSLSupportMethod>sni-only</SSLSupportMethod>"
            "<MinimumProtocolVersion>TLSv1.2_2021</MinimumProtocolVersion></ViewerCertificate>");
  EXPECT_FALSE(equivalent(c, parsed(kServiceConfig)));
}

TEST(DistributionConfigTree, ReadsTheOwnedMembers) {
  DistributionConfig c = parsed(kServiceConfig);
  EXPECT_EQ(c.aliases(), (std::vector<std::string>{"www.example.com", "example.com"}));
  EXPECT_EQ(c.comment(), "Managed by plovik for example.com");
  EXPECT_EQ(c.callerReference(), "vorlis-site-generation-abc");
  EXPECT_EQ(c.enabled(), true);
  EXPECT_EQ(c.priceClass(), "PriceClass_100");
  EXPECT_EQ(c.httpVersion(), "http2and3");
  EXPECT_EQ(c.isIPV6Enabled(), true);
  EXPECT_EQ(c.webACLId(), "arn:aws:wafv2:us-east-1:111122223333:global/webacl/w/1");
  EXPECT_TRUE(c.hasRestrictions());
  ASSERT_EQ(c.origins().size(), 2u);
  auto site = c.findOrigin("vorlis-site-bucket");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->originPath(), "/_vorlis/releases/r1");
  EXPECT_EQ(site->originAccessControlId(), "E2OAC");
  EXPECT_EQ(site->s3OriginAccessIdentity(), "");
  // The api origin has a CustomOriginConfig instead, so the accessor has to tell an absent
  // S3OriginConfig from one without an identity. An unknown id, as in the next check, gives an
  // empty result.
  EXPECT_FALSE(c.findOrigin("api")->hasS3OriginConfig());
  EXPECT_FALSE(c.findOrigin("missing"));
  auto b = c.defaultCacheBehavior();
  ASSERT_TRUE(b);
  // CachedMethods sits inside AllowedMethods with an Items list of its own. The allowed list must
  // stop at its own level: three methods here, where a search through descendants would find five.
  EXPECT_EQ(b->allowedMethods(), (std::vector<std::string>{"HEAD", "GET", "OPTIONS"}));
  EXPECT_EQ(b->cachedMethods(), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(b->functionAssociations().size(), 1u);
  EXPECT_EQ(b->compress(), true);
  auto errors = c.customErrorResponses();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], (CustomErrorResponse{403, "/404.html", "404", 0}));
  EXPECT_EQ(c.viewerCertificate()->CertificateSource, "acm");
  // The fixture has a Logging element with its switches off, which reads as a default
  // LoggingConfig. That is not the same as having none: after removeLogging the accessor gives an
  // empty result.
  EXPECT_EQ(c.logging(), LoggingConfig{});
}

TEST(DistributionConfigTree, InsertsAbsentMembersAtTheirSchemaPlace) {
  // A minimal config as an older client wrote it: several optional members absent.
  DistributionConfig c = parsed(
      "<DistributionConfig><CallerReference>r</CallerReference>"
      "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
      "<CustomOriginConfig><HTTPPort>80</HTTPPort></CustomOriginConfig></Origin></Items></Origins>"
      "<DefaultCacheBehavior><TargetOriginId>o</TargetOriginId><ViewerProtocolPolicy>allow-all"
      "</ViewerProtocolPolicy><MinTTL>0</MinTTL></DefaultCacheBehavior>"
      "<Comment>c</Comment><Enabled>false</Enabled><Unknown>u</Unknown></DistributionConfig>");
  // The setters run in an order unlike the schema's, so the place of each new element has to come
  // from the schema and not from the call order. IsIPV6Enabled, set first, ends up after Enabled
  // and ahead of Unknown, which stays last.
  c.setIsIPV6Enabled(true);
  c.setDefaultRootObject("index.html");
  std::vector<std::string> one{"example.com"};
  c.setAliases(one);
  c.setLogging({true, false, "logs.s3.amazonaws.com", "p/"});
  auto origin = c.findOrigin("o");
  origin->setOriginAccessControlId("E1");
  // The path is set after the access control id yet belongs before it. The id ends the origin,
  // while the path and S3OriginConfig go ahead of the CustomOriginConfig that was already there
  // and is kept.
  origin->setOriginPath("/p");
  origin->setS3OriginConfig("");
  auto b = c.ensureDefaultCacheBehavior();
  b.setCompress(true);
  b.setResponseHeadersPolicyId("rh");
  std::vector<FunctionAssociation> none;
  // Setting an empty list writes FunctionAssociations with a Quantity of 0 and no Items; it does
  // not leave the member out.
  b.setFunctionAssociations(none);

  // The input had no namespace and gets none, while the XML declaration is added. MinTTL stays
  // behind the newly inserted behaviour members, so the schema order also holds around a member
  // that no setter here touched.
  EXPECT_EQ(c.toXml(),
            std::string(kDecl) +
                "<DistributionConfig><CallerReference>r</CallerReference>"
                "<Aliases><Quantity>1</Quantity><Items><CNAME>example.com</CNAME></Items></Aliases>"
                "<DefaultRootObject>index.html</DefaultRootObject>"
                "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
                "<OriginPath>/p</OriginPath><S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity>"
                "</S3OriginConfig><CustomOriginConfig><HTTPPort>80</HTTPPort></CustomOriginConfig>"
                "<OriginAccessControlId>E1</OriginAccessControlId></Origin></Items></Origins>"
                "<DefaultCacheBehavior><TargetOriginId>o</TargetOriginId><ViewerProtocolPolicy>allow-all"
                "</ViewerProtocolPolicy><Compress>true</Compress><FunctionAssociations><Quantity>0"
                "</Quantity></FunctionAssociations><ResponseHeadersPolicyId>rh</ResponseHeadersPolicyId>"
                "<MinTTL>0</MinTTL></DefaultCacheBehavior>"
                "<Comment>c</Comment><Logging><Enabled>true</Enabled><IncludeCookies>false</IncludeCookies>"
                "<Bucket>logs.s3.amazonaws.com</Bucket><Prefix>p/</Prefix></Logging><Enabled>false</Enabled>"
                "<IsIPV6Enabled>true</IsIPV6Enabled><Unknown>u</Unknown></DistributionConfig>");
}

// Quantity is written out beside the items, so each edit has to bring it up to date; these steps
// check the text as well as the accessors.
TEST(DistributionConfigTree, EditsListsAndCounts) {
  DistributionConfig c = parsed(kServiceConfig);
  c.retainCustomErrorResponses([](const CustomErrorResponse& r) { return r.ErrorCode != 403; });
  EXPECT_EQ(c.customErrorResponses().size(), 1u);
  EXPECT_NE(c.toXml().find("<CustomErrorResponses><Quantity>1</Quantity>"), std::string::npos);
  c.retainCustomErrorResponses([](const CustomErrorResponse&) { return false; });
  EXPECT_EQ(elementText(c.toXml(), "CustomErrorResponses"),
            "<CustomErrorResponses><Quantity>0</Quantity></CustomErrorResponses>");
  // The list was just emptied and has lost its Items element, so appending has to create that
  // again and the list must hold nothing but the new entry.
  c.appendCustomErrorResponse({403, "/e.html", "404", 0});
  EXPECT_EQ(c.customErrorResponses(), (std::vector<CustomErrorResponse>{{403, "/e.html", "404", 0}}));

  std::vector<std::string> none;
  c.setAliases(none);
  EXPECT_EQ(elementText(c.toXml(), "Aliases"), "<Aliases><Quantity>0</Quantity></Aliases>");

  // The returned reference stands for the new origin, so it can be filled in without another
  // lookup. The count goes from 2 to 3.
  OriginRef added = c.addOrigin("third", "third.example.net");
  EXPECT_EQ(added.id(), "third");
  EXPECT_NE(c.toXml().find("<Origins><Quantity>3</Quantity>"), std::string::npos);

  auto b = c.defaultCacheBehavior();
  b->removeResponseHeadersPolicyId();
  EXPECT_FALSE(b->responseHeadersPolicyId());
  c.removeLogging();
  EXPECT_FALSE(c.logging());
}

TEST(DistributionConfigTree, BuildsANewConfigurationInSchemaOrder) {
  // A default-constructed configuration is filled from here on. The calls below add Comment first
  // and CallerReference last, and the text still has to follow the schema.
  DistributionConfig c;
  c.setComment("Managed by vorlis for example.com");
  c.setEnabled(true);
  auto b = c.ensureDefaultCacheBehavior();
  b.setTargetOriginId("vorlis-b");
  b.setViewerProtocolPolicy("redirect-to-https");
  // The first origin has to create the Origins list too, ahead of the DefaultCacheBehavior that is
  // already there.
  OriginRef o = c.addOrigin("vorlis-b", "b.s3.us-east-1.amazonaws.com");
  o.setS3OriginConfig("");
  c.setCallerReference("ref");
  std::string out = c.toXml();
  // find gives npos, the largest value, for a missing element, so each of the four names on the
  // left is also shown to be present.
  EXPECT_LT(out.find("<CallerReference>"), out.find("<Origins>"));
  EXPECT_LT(out.find("<Origins>"), out.find("<DefaultCacheBehavior>"));
  EXPECT_LT(out.find("<DefaultCacheBehavior>"), out.find("<Comment>"));
  EXPECT_LT(out.find("<Comment>"), out.find("<Enabled>"));
  // A configuration built from nothing gets the CloudFront namespace, whereas one parsed without a
  // namespace stays without it.
  EXPECT_NE(out.find(R"(<DistributionConfig xmlns="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"),
            std::string::npos);

  auto reparsed = DistributionConfig::parse(out);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->toXml(), out);
}

TEST(DistributionConfigTree, RejectsOtherDocuments) {
  // parse insists on a DistributionConfig root, so a Distribution is refused even though it is
  // well formed. fromElement, in the next test, accepts a root of another name, because an answer
  // may call its payload differently.
  EXPECT_FALSE(DistributionConfig::parse("<Distribution/>"));
  EXPECT_FALSE(DistributionConfig::parse("<DistributionConfig>"));
  EXPECT_FALSE(DistributionConfig::parse(""));
}

// An answer's payload element is taken with its prefixes removed; a name that is only a prefix, or
// whose rest is no name by itself, would be written back as no element or as XML that does not parse.
TEST(DistributionConfigTree, RefusesAnAnswerWithAnElementThatHasNoValidLocalName) {
  // The answers must get through xml::parse, because the refusal under test comes from
  // fromElement. error holds the part of the message that differs; the fixed start is added at the
  // comparison.
  const struct {
    const char* answer;
    const char* error;
  } cases[] = {
      {"<S><a:/></S>", "element \"a:\" has no valid local name"},
      {"<S><Comment>c</Comment><Origins><:/></Origins></S>", "element \":\" has no valid local name"},
      {"<x:><Comment>c</Comment></x:>", "element \"x:\" has no valid local name"},
      {"<S><a:5/></S>", "element \"a:5\" has no valid local name"},
      {"<S><Comment>c</Comment><Enabled><:-x>true</:-x></Enabled></S>",
       "element \":-x\" has no valid local name"},
  };
  // The name is judged after the prefix is cut off. a: leaves nothing, a:5 leaves 5 and :-x leaves
  // -x, and an XML name can start with neither a digit nor a hyphen. The bad element may be the
  // root, a child or deeper, so the check has to cover the whole tree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto doc = xml::parse(c.answer);
    ASSERT_TRUE(doc) << doc.error().message();
    auto config = DistributionConfig::fromElement(doc->root());
    ASSERT_FALSE(config) << config->toXml();
    // The message quotes the name with its prefix, as it stands in the answer, so the element can
    // be found there.
    EXPECT_EQ(config.error().message(), std::string("decode CloudFront DistributionConfig: ") + c.error);
  }
  // The counterpart: prefixes with a usable name behind them are accepted, on the root as well as
  // on the member, and comment() finds its element by the bare name.
  auto doc =
      xml::parse("<p:GetDistributionConfigResult><p:Comment>c</p:Comment></p:GetDistributionConfigResult>");
  ASSERT_TRUE(doc);
  auto config = DistributionConfig::fromElement(doc->root());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->comment(), "c");
}

TEST(DistributionConfigTree, KeepsWhitespaceOnlyValuesButNotIndentation) {
  // The line breaks and spaces between members vanish in the output, which puts the members on one
  // line. The single space in Comment is its value and has to survive both reading and writing.
  DistributionConfig c = parsed(
      "<DistributionConfig>\n  <Comment> </Comment>\n  <Enabled>true</Enabled>\n"
      "</DistributionConfig>");
  EXPECT_EQ(c.comment(), " ");
  EXPECT_EQ(c.toXml(),
            std::string(kDecl) +
                "<DistributionConfig><Comment> </Comment><Enabled>true</Enabled></DistributionConfig>");
}

// ---- equivalence ----

struct EquivalenceCase {
  // The name also becomes part of the test's name, so it has to be unique and made of letters,
  // digits and underscores.
  std::string name;
  std::string a;  // inner members of DistributionConfig
  // This side gets a namespaced root while a gets a plain one, so each case expected to be equal
  // also shows that the namespace alone is no difference.
  std::string b;
  bool equal;
  // The name, not the object's bytes, goes into the test list ctest discovers.
  friend void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }
};

class DistributionConfigEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

// Wraps both fragments in a root, parses them and compares. A failure prints the two canonical
// forms, so the differing member can be found after normalising.
TEST_P(DistributionConfigEquivalence, ComparesAsTheServiceUnderstands) {
  const auto& p = GetParam();
  DistributionConfig a = parsed("<DistributionConfig>" + p.a + "</DistributionConfig>");
  DistributionConfig b =
      parsed("<DistributionConfig xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\">" + p.b +
             "</DistributionConfig>");
  EXPECT_EQ(equivalent(a, b), p.equal) << a.canonicalForm() << "\n" << b.canonicalForm();
  // Equivalence must be symmetric; a default that is filled in on one side alone would fail here.
  EXPECT_EQ(equivalent(b, a), p.equal);
}

// Left side of the three origin cases, which add defaults, add a path or drop S3OriginConfig.
// Changing it changes what each of them tests. It has to stand above the table that uses it.
const std::string kOrigin =
    "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
    "<S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity></S3OriginConfig></Origin></Items></"
    "Origins>";

// The table pins which differences count. Aliases, methods and error responses compare without
// regard to order, but cache behaviours keep theirs, since CloudFront uses the first path pattern
// that matches. A member left out equals its default, for example 3 connection attempts, a timeout
// of 10, PriceClass_All, http2 or an empty list. Too lax a rule would hide a needed update, and
// too strict a one would report a change where there is none, so a new rule needs an equal case
// and a differing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistributionConfigEquivalence,
    ::testing::Values(
        EquivalenceCase{
            "AliasesInAnotherOrder",
            "<Aliases><Quantity>2</Quantity><Items><CNAME>a</CNAME><CNAME>b</CNAME></Items></Aliases>",
            "<Aliases><Quantity>2</Quantity><Items><CNAME>b</CNAME><CNAME>a</CNAME></Items></Aliases>", true},
        EquivalenceCase{"AliasChanged",
                        "<Aliases><Quantity>1</Quantity><Items><CNAME>a</CNAME></Items></Aliases>",
                        "<Aliases><Quantity>1</Quantity><Items><CNAME>b</CNAME></Items></Aliases>", false},
        EquivalenceCase{"AliasCaseMatters",
                        "<Aliases><Quantity>1</Quantity><Items><CNAME>a.com</CNAME></Items></Aliases>",
                        "<Aliases><Quantity>1</Quantity><Items><CNAME>A.com</CNAME></Items></Aliases>",
                        false},
        EquivalenceCase{"EmptyListAbsent", "", "<Aliases><Quantity>0</Quantity></Aliases>", true},
        EquivalenceCase{"EmptyListWithEmptyItems",
                        "<CacheBehaviors><Quantity>0</Quantity><Items/></CacheBehaviors>", "", true},
        EquivalenceCase{
            "MethodsInAnotherOrder",
            "<DefaultCacheBehavior><AllowedMethods><Quantity>2</Quantity><Items><Method>GET</Method>"
            "<Method>HEAD</Method></Items></AllowedMethods></DefaultCacheBehavior>",
            "<DefaultCacheBehavior><AllowedMethods><Quantity>2</Quantity><Items><Method>HEAD</Method>"
            "<Method>GET</Method></Items></AllowedMethods></DefaultCacheBehavior>",
            true},
        EquivalenceCase{
            "CacheBehaviorOrderMatters",
            "<CacheBehaviors><Quantity>2</Quantity><Items><CacheBehavior><PathPattern>/a</PathPattern>"
            "</CacheBehavior><CacheBehavior><PathPattern>/b</PathPattern></CacheBehavior></Items>"
            "</CacheBehaviors>",
            "<CacheBehaviors><Quantity>2</Quantity><Items><CacheBehavior><PathPattern>/b</PathPattern>"
            "</CacheBehavior><CacheBehavior><PathPattern>/a</PathPattern></CacheBehavior></Items>"
            "</CacheBehaviors>",
            false},
        EquivalenceCase{
            "ServiceFilledCertificateMembers",
            "<ViewerCertificate><ACMCertificateArn>c</ACMCertificateArn><SSLSupportMethod>sni-only"
            "</SSLSupportMethod></ViewerCertificate>",
            "<ViewerCertificate><CloudFrontDefaultCertificate>false</CloudFrontDefaultCertificate>"
            "<ACMCertificateArn>c</ACMCertificateArn><SSLSupportMethod>sni-only</SSLSupportMethod>"
            "<Certificate>c</Certificate><CertificateSource>acm</CertificateSource></ViewerCertificate>",
            true},
        EquivalenceCase{"DefaultCertificateIsNotAnAcmCertificate",
                        "<ViewerCertificate><ACMCertificateArn>c</ACMCertificateArn></ViewerCertificate>",
                        "<ViewerCertificate><CloudFrontDefaultCertificate>true</CloudFrontDefaultCertificate>"
                        "</ViewerCertificate>",
                        false},
        EquivalenceCase{
            "LoggingOffEqualsAbsent", "",
            "<Logging><Enabled>false</Enabled><IncludeCookies>false</IncludeCookies><Bucket></Bucket>"
            "<Prefix></Prefix></Logging>",
            true},
        EquivalenceCase{
            "LoggingOnDiffers", "",
            "<Logging><Enabled>true</Enabled><IncludeCookies>false</IncludeCookies><Bucket>b</Bucket>"
            "<Prefix></Prefix></Logging>",
            false},
        EquivalenceCase{"OriginDefaults", kOrigin,
                        "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
                        "<OriginPath></OriginPath><CustomHeaders><Quantity>0</Quantity></CustomHeaders>"
                        "<S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity></S3OriginConfig>"
                        "<ConnectionAttempts>3</ConnectionAttempts><ConnectionTimeout>10</ConnectionTimeout>"
                        "<OriginShield><Enabled>false</Enabled></OriginShield>"
                        "<OriginAccessControlId></OriginAccessControlId></Origin></Items></Origins>",
                        true},
        EquivalenceCase{
            "OriginPathChanged", kOrigin,
            "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
            "<OriginPath>/r2</OriginPath><S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity>"
            "</S3OriginConfig></Origin></Items></Origins>",
            false},
        EquivalenceCase{"S3OriginConfigPresenceMatters", kOrigin,
                        "<Origins><Quantity>1</Quantity><Items><Origin><Id>o</Id><DomainName>d</DomainName>"
                        "</Origin></Items></Origins>",
                        false},
        EquivalenceCase{
            "BehaviorDefaults",
            "<DefaultCacheBehavior><TargetOriginId>o</TargetOriginId></DefaultCacheBehavior>",
            "<DefaultCacheBehavior><TargetOriginId>o</TargetOriginId><TrustedSigners><Enabled>false"
            "</Enabled><Quantity>0</Quantity></TrustedSigners><TrustedKeyGroups><Enabled>false"
            "</Enabled><Quantity>0</Quantity></TrustedKeyGroups><SmoothStreaming>false"
            "</SmoothStreaming><LambdaFunctionAssociations><Quantity>0</Quantity>"
            "</LambdaFunctionAssociations><FunctionAssociations><Quantity>0</Quantity>"
            "</FunctionAssociations><FieldLevelEncryptionId></FieldLevelEncryptionId><GrpcConfig>"
            "<Enabled>false</Enabled></GrpcConfig></DefaultCacheBehavior>",
            true},
        EquivalenceCase{"CompressDiffers",
                        "<DefaultCacheBehavior><Compress>true</Compress></DefaultCacheBehavior>",
                        "<DefaultCacheBehavior><Compress>false</Compress></DefaultCacheBehavior>", false},
        EquivalenceCase{"ResponseHeadersPolicyRemoved",
                        "<DefaultCacheBehavior><ResponseHeadersPolicyId>p</ResponseHeadersPolicyId>"
                        "</DefaultCacheBehavior>",
                        "<DefaultCacheBehavior></DefaultCacheBehavior>", false},
        EquivalenceCase{
            "TopLevelDefaults", "<Comment>c</Comment><Enabled>true</Enabled>",
            "<DefaultRootObject></DefaultRootObject><OriginGroups><Quantity>0</Quantity>"
            "</OriginGroups><Comment>c</Comment><PriceClass>PriceClass_All</PriceClass>"
            "<Enabled>true</Enabled><Restrictions><GeoRestriction><RestrictionType>none"
            "</RestrictionType><Quantity>0</Quantity></GeoRestriction></Restrictions><WebACLId>"
            "</WebACLId><HttpVersion>http2</HttpVersion><IsIPV6Enabled>false</IsIPV6Enabled>"
            "<ContinuousDeploymentPolicyId></ContinuousDeploymentPolicyId><Staging>false</Staging>",
            true},
        EquivalenceCase{"EnabledFlipped", "<Enabled>true</Enabled>", "<Enabled>false</Enabled>", false},
        EquivalenceCase{"CommentWhitespaceMatters", "<Comment>c</Comment>", "<Comment>c </Comment>", false},
        EquivalenceCase{
            "ErrorResponsesInAnotherOrder",
            "<CustomErrorResponses><Quantity>2</Quantity><Items><CustomErrorResponse><ErrorCode>404"
            "</ErrorCode></CustomErrorResponse><CustomErrorResponse><ErrorCode>403</ErrorCode>"
            "</CustomErrorResponse></Items></CustomErrorResponses>",
            "<CustomErrorResponses><Quantity>2</Quantity><Items><CustomErrorResponse><ErrorCode>403"
            "</ErrorCode></CustomErrorResponse><CustomErrorResponse><ErrorCode>404</ErrorCode>"
            "</CustomErrorResponse></Items></CustomErrorResponses>",
            true},
        EquivalenceCase{"UnknownMemberMatters", "<Future>1</Future>", "<Future>2</Future>", false},
        EquivalenceCase{"UnknownMemberOrderDoesNot", "<Comment>c</Comment><Future>1</Future>",
                        "<Future>1</Future><Comment>c</Comment>", true},
        EquivalenceCase{
            "GeoRestrictionDiffers", "",
            "<Restrictions><GeoRestriction><RestrictionType>whitelist</RestrictionType><Quantity>1"
            "</Quantity><Items><Location>DE</Location></Items></GeoRestriction></Restrictions>",
            false}),
    [](const ::testing::TestParamInfo<EquivalenceCase>& c) { return c.param.name; });

// Builds a whole configuration with the setters and compares it with a complete read-back, so the
// single rules of the table are tried together. The instantiated cases run under the Cases/
// prefix, which keeps this plain test apart from their fixture class.
TEST(DistributionConfigEquivalence, SentAndReadBackConfigurationsAreEquivalent) {
  // What the product sends for a new distribution, then the same with what the service fills in.
  DistributionConfig sent;
  sent.setCallerReference("ref");
  std::vector<std::string> aliases{"example.com"};
  sent.setAliases(aliases);
  sent.setDefaultRootObject("index.html");
  OriginRef o = sent.addOrigin("vorlis-b", "b.s3.eu-west-1.amazonaws.com");
  o.setOriginPath("");
  o.setS3OriginConfig("");
  o.setOriginAccessControlId("E1");
  auto b = sent.ensureDefaultCacheBehavior();
  b.setTargetOriginId("vorlis-b");
  b.setViewerProtocolPolicy("redirect-to-https");
  std::vector<std::string> allowed{"GET", "HEAD", "OPTIONS"}, cached{"GET", "HEAD"};
  b.setAllowedMethods(allowed, cached);
  b.setCompress(true);
  b.setCachePolicyId("658327ea-f89d-4fab-a63d-7e88639e58f6");
  std::vector<FunctionAssociation> fns{{"arn:f", "viewer-request"}};
  b.setFunctionAssociations(fns);
  sent.setComment("Managed by vorlis for example.com");
  // PriceClass_100 is not the default, nor is http2and3 below, so both must appear in the
  // read-back with the same value.
  sent.setPriceClass("PriceClass_100");
  sent.setEnabled(true);
  // The read-back adds Certificate with the same ARN, CertificateSource acm and a false
  // CloudFrontDefaultCertificate to these three members.
  sent.setViewerCertificate({.ACMCertificateArn = "arn:c",
                             .SSLSupportMethod = "sni-only",
                             .MinimumProtocolVersion = "TLSv1.2_2021"});
  sent.setHttpVersion("http2and3");
  sent.setIsIPV6Enabled(true);

  // Beyond what was sent, this text holds members with default values, such as OriginShield off,
  // Staging false and a geo restriction of none, and lists with Quantity 0. It also has HEAD ahead
  // of GET in both method lists. None of this may count as a change.
  DistributionConfig back = parsed(
      "<DistributionConfig xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\">"
      "<CallerReference>ref</CallerReference><Aliases><Quantity>1</Quantity><Items><CNAME>example.com</CNAME>"
      "</Items></Aliases><DefaultRootObject>index.html</DefaultRootObject><Origins><Quantity>1</Quantity>"
      "<Items><Origin><Id>vorlis-b</Id><DomainName>b.s3.eu-west-1.amazonaws.com</DomainName><OriginPath>"
      "</OriginPath><CustomHeaders><Quantity>0</Quantity></CustomHeaders><S3OriginConfig>"
      "<OriginAccessIdentity></OriginAccessIdentity></S3OriginConfig><ConnectionAttempts>3"
      "</ConnectionAttempts><ConnectionTimeout>10</ConnectionTimeout><OriginShield><Enabled>false</Enabled>"
      "</OriginShield><OriginAccessControlId>E1</OriginAccessControlId></Origin></Items></Origins>"
      "<OriginGroups><Quantity>0</Quantity></OriginGroups><DefaultCacheBehavior><TargetOriginId>vorlis-b"
      "</TargetOriginId><TrustedSigners><Enabled>false</Enabled><Quantity>0</Quantity></TrustedSigners>"
      "<TrustedKeyGroups><Enabled>false</Enabled><Quantity>0</Quantity></TrustedKeyGroups>"
      "<ViewerProtocolPolicy>redirect-to-https</ViewerProtocolPolicy><AllowedMethods><Quantity>3</Quantity>"
      "<Items><Method>HEAD</Method><Method>GET</Method><Method>OPTIONS</Method></Items><CachedMethods>"
      "<Quantity>2</Quantity><Items><Method>HEAD</Method><Method>GET</Method></Items></CachedMethods>"
      "</AllowedMethods><SmoothStreaming>false</SmoothStreaming><Compress>true</Compress>"
      "<LambdaFunctionAssociations><Quantity>0</Quantity></LambdaFunctionAssociations><FunctionAssociations>"
      "<Quantity>1</Quantity><Items><FunctionAssociation><FunctionARN>arn:f</FunctionARN><EventType>"
      "viewer-request</EventType></FunctionAssociation></Items></FunctionAssociations>"
      "<FieldLevelEncryptionId></FieldLevelEncryptionId><CachePolicyId>658327ea-f89d-4fab-a63d-7e88639e58f6"
      "</CachePolicyId><GrpcConfig><Enabled>false</Enabled></GrpcConfig></DefaultCacheBehavior>"
      "<CacheBehaviors><Quantity>0</Quantity></CacheBehaviors><CustomErrorResponses><Quantity>0</Quantity>"
      "</CustomErrorResponses><Comment>Managed by vorlis for example.com</Comment><Logging><Enabled>false"
      "</Enabled><IncludeCookies>false</IncludeCookies><Bucket></Bucket><Prefix></Prefix></Logging>"
      "<PriceClass>PriceClass_100</PriceClass><Enabled>true</Enabled><ViewerCertificate>"
      "<CloudFrontDefaultCertificate>false</CloudFrontDefaultCertificate><ACMCertificateArn>arn:c"
      "</ACMCertificateArn><SSLSupportMethod>sni-only</SSLSupportMethod><MinimumProtocolVersion>"
      "TLSv1.2_2021</MinimumProtocolVersion><Certificate>arn:c</Certificate><CertificateSource>acm"
      "</CertificateSource></ViewerCertificate><Restrictions><GeoRestriction><RestrictionType>none"
      "</RestrictionType><Quantity>0</Quantity></GeoRestriction></Restrictions><WebACLId></WebACLId>"
      "<HttpVersion>http2and3</HttpVersion><IsIPV6Enabled>true</IsIPV6Enabled>"
      "<ContinuousDeploymentPolicyId></ContinuousDeploymentPolicyId><Staging>false</Staging>"
      "</DistributionConfig>");
  EXPECT_TRUE(equivalent(sent, back)) << sent.canonicalForm() << "\n" << back.canonicalForm();
  // And a real change is still seen.
  back.findOrigin("vorlis-b")->setOriginPath("/_vorlis/releases/r2");
  // The path was changed through the reference from findOrigin, so this also shows that such an
  // edit reaches the configuration itself. One differing origin path is enough to make the two
  // unequal.
  EXPECT_FALSE(equivalent(sent, back));
}

}  // namespace
}  // namespace vorlis::aws::cloudfront
