// The site's distribution settings: a new configuration, and the reconciliation of an existing one
// that edits only the owned settings, keeps every other element byte for byte, and finds nothing to
// change in its own result.

#include "site/infra/distribution_reconcile.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "aws/protocol/xml.hpp"
#include "naming/site_names.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;

// The prefix of this name selects the origin id below, so the two constants must change together.
constexpr const char* kBucket = "vorlis-123456789012-a379a6f6eeaf";
// This is the prefix plus the bucket name, which already starts with that prefix. The doubled
// beginning is intended.
constexpr const char* kOriginID = "vorlis-vorlis-123456789012-a379a6f6eeaf";
// The desired ARN ends in "new" and the one in kDrifted ends in "old", so a certificate that was
// not replaced shows up at once.
constexpr const char* kCert = "arn:aws:acm:us-east-1:123456789012:certificate/new";
constexpr const char* kFunction = "arn:aws:cloudfront::123456789012:function/vorlis-route-new";

// The common starting point of the tests. No log bucket is set, so logging counts as not
// configured unless a test adds one.
config::Config siteConfig() {
  config::Config cfg;
  cfg.Domain = "example.com";
  cfg.Aliases = {"www.example.com", "static.example.com"};
  cfg.Region = "eu-west-1";
  cfg.IndexDocument = "index.html";
  cfg.ErrorDocument = "404.html";
  cfg.PriceClass = "PriceClass_100";
  cfg.SecurityHeaders = true;
  return cfg;
}

// The release path is given without a leading slash, and the finished configuration is expected to
// carry one. In the order of the fields these are bucket, certificate, access control, routing
// function and release path.
DistributionTargets targets() {
  return {BucketName(kBucket), kCert, "E3NEWOAC", kFunction,
          "_vorlis/releases/0123456789abcdef0123456789abcdef"};
}

// Stands in for the routing function's association reconciliation, which has its own tests: the
// desired function replaces the viewer-request associations, others stay.
Status setViewerRequest(cf::DefaultCacheBehaviorRef behavior, std::string_view desired) {
  // The survivors are collected first and the whole list is written back once, so nothing is
  // removed from the list while it is being read.
  std::vector<cf::FunctionAssociation> kept;
  for (const auto& a : behavior.functionAssociations())
    if (a.EventType != "viewer-request") kept.push_back(a);
  // The desired function goes last, after the operator's. Running this on its own result gives the
  // same list again, which the checks for an unchanged second pass rely on. An empty name only
  // removes the old association.
  if (!desired.empty()) kept.push_back({std::string(desired), "viewer-request"});
  behavior.setFunctionAssociations(kept);
  return {};
}

cf::DistributionConfig parse(const std::string& xml) {
  auto config = cf::DistributionConfig::parse(xml);
  // The streamed text is evaluated only when the check fails, so error() is not read from a
  // successful result.
  EXPECT_TRUE(config) << config.error().message();
  // After a failed parse an empty configuration is returned instead of reading a missing value.
  // The test has already been marked as failed by then.
  return config ? std::move(*config) : cf::DistributionConfig();
}

Result<ReconciledDistributionConfig> reconcile(const cf::DistributionConfig& current,
                                               const config::Config& cfg = siteConfig(),
                                               std::string_view loggingTag = "") {
  // The targets and the association callback are fixed here, so tests that need others call
  // reconcileDistributionConfig directly.
  return reconcileDistributionConfig(current, cfg, targets(), loggingTag, setViewerRequest);
}

// The XML of every element of the configuration's root with that name, in order.
std::string elementXml(const cf::DistributionConfig& config, std::string_view name) {
  std::ostringstream out;
  // Elements are matched by local name, so a namespace prefix makes no difference. Raw format adds
  // no whitespace of its own, which makes the texts fit for a byte comparison, and a missing
  // element gives an empty text.
  for (pugi::xml_node c = config.element().first_child(); c; c = c.next_sibling())
    if (aws::xml::localName(c) == name) c.print(out, "", pugi::format_raw);
  return out.str();
}

std::string originXml(const cf::DistributionConfig& config, std::string_view id) {
  std::ostringstream out;
  // An unknown id gives an empty text, so a comparison of two results has meaning only when the
  // origin is known to exist.
  if (auto origin = config.findOrigin(id)) origin->element().print(out, "", pugi::format_raw);
  return out.str();
}

// An existing distribution as the service returns it, after the operator added an API origin and
// behaviour, geo restrictions, a web ACL and more, and after the site's owned settings drifted:
// an old release path and OAC, a missing alias, the comment in the current slug, HTTP/2 only, an
// operator 404 page next to an old 403 page, the default certificate members the service adds, and
// an association of the operator's at viewer response.
const std::string kDrifted =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<DistributionConfig xmlns="http://cloudfront.amazonaws.com/doc/2020-05-31/">)"
    "<CallerReference>vorlis-site-generation-abc</CallerReference>"
    "<Aliases><Quantity>1</Quantity><Items><CNAME>example.com</CNAME></Items></Aliases>"
    "<DefaultRootObject>home.html</DefaultRootObject>"
    "<Origins><Quantity>2</Quantity><Items>"
    "<Origin><Id>api</Id><DomainName>api.example.net</DomainName><OriginPath>/v1</OriginPath>"
    "<CustomHeaders><Quantity>1</Quantity><Items><OriginCustomHeader><HeaderName>X-K</HeaderName>"
    "<HeaderValue>v &amp; w</HeaderValue></OriginCustomHeader></Items></CustomHeaders>"
    "<CustomOriginConfig><HTTPPort>80</HTTPPort><HTTPSPort>443</HTTPSPort>"
    "<OriginProtocolPolicy>https-only</OriginProtocolPolicy></CustomOriginConfig>"
    "<ConnectionAttempts>2</ConnectionAttempts><ConnectionTimeout>7</ConnectionTimeout>"
    "<OriginAccessControlId></OriginAccessControlId></Origin>"
    "<Origin><Id>vorlis-vorlis-123456789012-a379a6f6eeaf</Id>"
    "<DomainName>vorlis-123456789012-a379a6f6eeaf.s3.us-east-1.amazonaws.com</DomainName>"
    "<OriginPath>/_vorlis/releases/old</OriginPath><CustomHeaders><Quantity>0</Quantity></CustomHeaders>"
    "<S3OriginConfig><OriginAccessIdentity>origin-access-identity/cloudfront/E1</OriginAccessIdentity>"
    "<OriginReadTimeout>45</OriginReadTimeout></S3OriginConfig>"
    "<ConnectionAttempts>3</ConnectionAttempts><ConnectionTimeout>10</ConnectionTimeout>"
    "<OriginShield><Enabled>true</Enabled><OriginShieldRegion>eu-west-1</OriginShieldRegion></OriginShield>"
    "<OriginAccessControlId>E1OLDOAC</OriginAccessControlId></Origin>"
    "</Items></Origins>"
    "<OriginGroups><Quantity>0</Quantity></OriginGroups>"
    "<DefaultCacheBehavior><TargetOriginId>api</TargetOriginId>"
    "<TrustedSigners><Enabled>false</Enabled><Quantity>0</Quantity></TrustedSigners>"
    "<TrustedKeyGroups><Enabled>false</Enabled><Quantity>0</Quantity></TrustedKeyGroups>"
    "<ViewerProtocolPolicy>allow-all</ViewerProtocolPolicy>"
    "<AllowedMethods><Quantity>2</Quantity><Items><Method>HEAD</Method><Method>GET</Method></Items>"
    "<CachedMethods><Quantity>2</Quantity><Items><Method>HEAD</Method><Method>GET</Method></Items>"
    "</CachedMethods></AllowedMethods>"
    "<SmoothStreaming>false</SmoothStreaming><Compress>false</Compress>"
    "<LambdaFunctionAssociations><Quantity>0</Quantity></LambdaFunctionAssociations>"
    "<FunctionAssociations><Quantity>1</Quantity><Items><FunctionAssociation>"
    "<FunctionARN>arn:aws:cloudfront::123456789012:function/operator-headers</FunctionARN>"
    "<EventType>viewer-response</EventType></FunctionAssociation></Items></FunctionAssociations>"
    "<FieldLevelEncryptionId></FieldLevelEncryptionId>"
    "<CachePolicyId>4135ea2d-6df8-44a3-9df3-4b5a84be39ad</CachePolicyId>"
    "<OriginRequestPolicyId>88a5eaf4-2fd4-4709-b370-b4c650ea3fcf</OriginRequestPolicyId>"
    "<GrpcConfig><Enabled>false</Enabled></GrpcConfig>"
    "</DefaultCacheBehavior>"
    "<CacheBehaviors><Quantity>1</Quantity><Items><CacheBehavior><PathPattern>/api/*</PathPattern>"
    "<TargetOriginId>api</TargetOriginId><ViewerProtocolPolicy>https-only</ViewerProtocolPolicy>"
    "<CachePolicyId>4135ea2d-6df8-44a3-9df3-4b5a84be39ad</CachePolicyId></CacheBehavior></Items>"
    "</CacheBehaviors>"
    "<CustomErrorResponses><Quantity>2</Quantity><Items>"
    "<CustomErrorResponse><ErrorCode>403</ErrorCode><ResponsePagePath>/old.html</ResponsePagePath>"
    "<ResponseCode>200</ResponseCode><ErrorCachingMinTTL>60</ErrorCachingMinTTL></CustomErrorResponse>"
    "<CustomErrorResponse><ErrorCode>404</ErrorCode><ResponsePagePath>/missing.html</ResponsePagePath>"
    "<ResponseCode>404</ResponseCode><ErrorCachingMinTTL>10</ErrorCachingMinTTL></CustomErrorResponse>"
    "</Items></CustomErrorResponses>"
    "<Comment>Managed by vorlis for example.com</Comment>"
    "<Logging><Enabled>false</Enabled><IncludeCookies>false</IncludeCookies><Bucket></Bucket>"
    "<Prefix></Prefix></Logging>"
    "<PriceClass>PriceClass_All</PriceClass><Enabled>false</Enabled>"
    "<ViewerCertificate><CloudFrontDefaultCertificate>false</CloudFrontDefaultCertificate>"
    "<ACMCertificateArn>arn:aws:acm:us-east-1:123456789012:certificate/old</ACMCertificateArn>"
    "<SSLSupportMethod>vip</SSLSupportMethod><MinimumProtocolVersion>TLSv1</MinimumProtocolVersion>"
    "<Certificate>arn:aws:acm:us-east-1:123456789012:certificate/old</Certificate>"
    "<CertificateSource>acm</CertificateSource></ViewerCertificate>"
    "<Restrictions><GeoRestriction><RestrictionType>blacklist</RestrictionType><Quantity>2</Quantity>"
    "<Items><Location>KP</Location><Location>IR</Location></Items></GeoRestriction></Restrictions>"
    "<WebACLId>arn:aws:wafv2:us-east-1:123456789012:global/webacl/site/1</WebACLId>"
    "<HttpVersion>http2</HttpVersion><IsIPV6Enabled>false</IsIPV6Enabled>"
    "<ContinuousDeploymentPolicyId></ContinuousDeploymentPolicyId><Staging>false</Staging>"
    "<FutureSetting mode=\"x\">kept</FutureSetting>"
    "</DistributionConfig>";

// Used for a new and for a reconciled configuration alike, so both paths must arrive at the same
// owned settings. An ASSERT in here ends only this helper, and the calling test goes on.
void expectOwnedSettings(const cf::DistributionConfig& c, const config::Config& cfg) {
  // The main domain comes first and the aliases follow in the order of the configuration.
  EXPECT_EQ(c.aliases(), (std::vector<std::string>{"example.com", "www.example.com", "static.example.com"}));
  EXPECT_EQ(c.comment(), naming::ExpectedManagementComment("example.com"));
  // Repeats the check with the literal text, so a change to the naming function cannot pass
  // unnoticed by changing both sides.
  EXPECT_EQ(c.comment(), "Managed by plovik for example.com");
  EXPECT_EQ(c.defaultRootObject(), "index.html");
  EXPECT_EQ(c.enabled(), true);
  EXPECT_EQ(c.httpVersion(), "http2and3");
  EXPECT_EQ(c.isIPV6Enabled(), true);
  EXPECT_EQ(c.priceClass(), "PriceClass_100");
  // In the drifted configuration this means a new certificate, "vip" turned into "sni-only" and a
  // higher minimum TLS version.
  EXPECT_EQ(c.viewerCertificate(), (cf::ViewerCertificate{.ACMCertificateArn = kCert,
                                                          .SSLSupportMethod = "sni-only",
                                                          .MinimumProtocolVersion = "TLSv1.2_2021"}));

  auto origin = c.findOrigin(kOriginID);
  ASSERT_TRUE(origin);
  // The region is part of the host name. The drifted origin points to us-east-1 and must move to
  // the configured region.
  EXPECT_EQ(origin->domainName(), "vorlis-123456789012-a379a6f6eeaf.s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(origin->originAccessControlId(), "E3NEWOAC");
  // The slash in front is added by the code under test, since the target's release path has none.
  EXPECT_EQ(origin->originPath(), "/_vorlis/releases/0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(origin->hasS3OriginConfig());
  // An origin access identity is the older way in and must not remain beside the access control.
  // Both an empty and a missing element are accepted.
  EXPECT_EQ(origin->s3OriginAccessIdentity().value_or(""), "");

  auto behavior = c.defaultCacheBehavior();
  ASSERT_TRUE(behavior);
  EXPECT_EQ(behavior->targetOriginId(), kOriginID);
  EXPECT_EQ(behavior->viewerProtocolPolicy(), "redirect-to-https");
  EXPECT_EQ(behavior->allowedMethods(), (std::vector<std::string>{"GET", "HEAD", "OPTIONS"}));
  EXPECT_EQ(behavior->cachedMethods(), (std::vector<std::string>{"GET", "HEAD"}));
  EXPECT_EQ(behavior->cachePolicyId(), "658327ea-f89d-4fab-a63d-7e88639e58f6");
  EXPECT_EQ(behavior->compress(), true);
  // The literal id fixes the policy itself, independently of the constant that another test uses.
  EXPECT_EQ(behavior->responseHeadersPolicyId(), "67f7725c-6f97-4210-82d7-5512b31e9d03");

  const std::vector<cf::CustomErrorResponse> errors = c.customErrorResponses();
  ASSERT_FALSE(errors.empty());
  // Only the last entry is checked, because responses of the operator may stand before it. A 403
  // is mapped because S3 answers 403 for a missing object when the reader may not list the bucket.
  // Visitors get the error document with status 404, and a minimum caching time of 0.
  EXPECT_EQ(errors.back(), (cf::CustomErrorResponse{403, "/404.html", "404", 0}));
  // Logging must be on exactly when a log bucket is configured. A missing logging element counts
  // as off, and it is tested first so that an absent value is not read.
  EXPECT_EQ(cfg.LogBucket.empty(), !c.logging() || !c.logging()->Enabled);
}

TEST(DistributionConfiguration, NewConfigurationHoldsExactlyTheOwnedSettings) {
  config::Config cfg = siteConfig();
  cfg.LogBucket = "logs";
  cfg.LogPrefix = "cdn/";
  const cf::DistributionConfig created = distributionConfig(cfg, targets(), "vorlis-ref-generation-t1");
  expectOwnedSettings(created, cfg);
  EXPECT_EQ(created.callerReference(), "vorlis-ref-generation-t1");
  EXPECT_EQ(created.origins().size(), 1u);
  // The association comes from distributionConfig() itself, since no callback is passed for a new
  // configuration.
  EXPECT_EQ(created.defaultCacheBehavior()->functionAssociations(),
            (std::vector<cf::FunctionAssociation>{{kFunction, "viewer-request"}}));
  EXPECT_EQ(created.customErrorResponses().size(), 1u);
  // The bare bucket name "logs" becomes the host name that CloudFront expects, and cookies are
  // left out of the logs.
  EXPECT_EQ(created.logging(), (cf::LoggingConfig{true, false, "logs.s3.amazonaws.com", "cdn/"}));
  // The element is missing altogether, rather than present with a quantity of 0.
  EXPECT_EQ(elementXml(created, "CacheBehaviors"), "");

  // Creation tags, with the fingerprint of the logging the site set up.
  EXPECT_EQ(distributionCreationTags(cfg, BucketName(kBucket)),
            (std::vector<cf::Tag>{{"ManagedBy", "vorlis"},
                                  {"Domain", "example.com"},
                                  {"SiteId", naming::siteID("example.com")},
                                  {"PlovikLegacyLogging", "ba0249144377784e9aceb10c87d0b623"}}));
  // Without a log bucket there is no logging to recognise later, so the fingerprint tag disappears
  // and three of the four tags remain.
  cfg.LogBucket.clear();
  // ManagedBy follows the prefix of the bucket, so a site that keeps its earlier bucket also keeps
  // its earlier tag.
  EXPECT_EQ(distributionCreationTags(cfg, BucketName("plovik-old")).front(),
            (cf::Tag{"ManagedBy", "plovik"}));
  EXPECT_EQ(distributionCreationTags(cfg, BucketName(kBucket)).size(), 3u);

  // Nothing to reconcile in a configuration just built, not a byte, nor in it as the service returns
  // it: its defaults filled in and its lists reordered.
  cfg.LogBucket = "logs";
  auto same = reconcileDistributionConfig(created, cfg, targets(), "", setViewerRequest);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_FALSE(same->changed) << same->config.canonicalForm();
  // Checked in addition to the flag, since an edit that makes no difference in meaning would leave
  // the flag false and still change the text.
  EXPECT_EQ(same->config.toXml(), created.toXml());

  std::string served = created.toXml();
  // Replaces the first occurrence in served, and the edits build on each other. If the text is not
  // found, the ASSERT fails the test instead of letting it pass on unchanged XML. It ends only
  // this lambda, which is allowed because the lambda returns nothing.
  auto replace = [&](std::string_view from, std::string_view to) {
    const auto at = served.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    served.replace(at, from.size(), to);
  };
  // Three lists of the service carry no meaning in their order. Here it is the allowed methods,
  // and the aliases follow.
  replace("<Method>GET</Method><Method>HEAD</Method><Method>OPTIONS</Method>",
          "<Method>HEAD</Method><Method>OPTIONS</Method><Method>GET</Method>");
  replace("<CNAME>example.com</CNAME><CNAME>www.example.com</CNAME>",
          "<CNAME>www.example.com</CNAME><CNAME>example.com</CNAME>");
  // The service repeats the certificate's ARN in additional members. They describe the same
  // certificate and must not count as drift.
  replace("</ViewerCertificate>",
          "<Certificate>" + std::string(kCert) +
              "</Certificate><CertificateSource>acm</CertificateSource></ViewerCertificate>");
  replace("<Enabled>true</Enabled><ViewerCertificate>",
          "<Enabled>true</Enabled><ViewerCertificate><CloudFrontDefaultCertificate>false</"
          "CloudFrontDefaultCertificate>");
  // An empty web ACL and a staging flag of false mean the same as leaving both elements out.
  replace("</DistributionConfig>", "<WebACLId></WebACLId><Staging>false</Staging></DistributionConfig>");
  auto fromService = reconcileDistributionConfig(parse(served), cfg, targets(), "", setViewerRequest);
  ASSERT_TRUE(fromService) << fromService.error().message();
  // If reordered lists or filled-in defaults counted as changes, a site that is already up to date
  // would be updated on each run.
  EXPECT_FALSE(fromService->changed) << fromService->config.canonicalForm();
}

TEST(DistributionConfiguration, ReconcileEditsOnlyOwnedSettingsAndKeepsTheRestByteForByte) {
  const cf::DistributionConfig current = parse(kDrifted);
  auto result = reconcile(current);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->changed);
  const cf::DistributionConfig& next = result->config;
  // Reconciling must reach the same owned settings as a new configuration, even though the input
  // differs in nearly all of them.
  expectOwnedSettings(next, siteConfig());

  // Logging is in this list because no log bucket is configured and no tag claims the existing
  // element. FutureSetting stands for an element the code does not know, which must survive with
  // its attribute.
  for (std::string_view name :
       {"CallerReference", "OriginGroups", "CacheBehaviors", "Logging", "Restrictions", "WebACLId",
        "ContinuousDeploymentPolicyId", "Staging", "FutureSetting"}) {
    EXPECT_EQ(elementXml(next, name), elementXml(current, name)) << name;
    // Without this line a misspelt or missing name would compare two empty texts and pass.
    EXPECT_NE(elementXml(current, name), "") << name;
  }
  // This origin contains an escaped ampersand and an empty element, two details that are easily
  // lost when XML is rebuilt instead of edited in place.
  EXPECT_EQ(originXml(next, "api"), originXml(current, "api"));
  EXPECT_EQ(next.origins().front().id(), "api");  // origins keep their order

  // The managed origin keeps what the site does not own.
  const std::string managedOrigin = originXml(next, kOriginID);
  // The read timeout sits in the same element as the access identity that is cleared, so that
  // element must be edited and not replaced.
  EXPECT_NE(managedOrigin.find("<OriginReadTimeout>45</OriginReadTimeout>"), std::string::npos);
  EXPECT_NE(managedOrigin.find("<OriginShieldRegion>eu-west-1</OriginShieldRegion>"), std::string::npos);
  EXPECT_NE(managedOrigin.find("<ConnectionAttempts>3</ConnectionAttempts>"), std::string::npos);

  // The default behaviour keeps the operator's origin request policy and viewer-response function.
  auto behavior = next.defaultCacheBehavior();
  // The operator's function stands first because the callback keeps the others and appends its
  // own. The comparison depends on that order.
  EXPECT_EQ(behavior->functionAssociations(),
            (std::vector<cf::FunctionAssociation>{
                {"arn:aws:cloudfront::123456789012:function/operator-headers", "viewer-response"},
                {kFunction, "viewer-request"}}));
  std::ostringstream behaviorXml;
  behavior->element().print(behaviorXml, "", pugi::format_raw);
  EXPECT_NE(behaviorXml.str().find("<OriginRequestPolicyId>88a5eaf4-2fd4-4709-b370-b4c650ea3fcf<"),
            std::string::npos);

  // The operator's 404 page stays in front; the old 403 page is replaced.
  EXPECT_EQ(next.customErrorResponses(),
            (std::vector<cf::CustomErrorResponse>{{404, "/missing.html", "404", 10},
                                                  {403, "/404.html", "404", 0}}));

  // Reconciling the result changes nothing, not a byte.
  auto again = reconcile(next);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->changed) << again->config.canonicalForm();
  EXPECT_EQ(again->config.toXml(), next.toXml());
  // The input was not touched.
  EXPECT_EQ(current.toXml(), parse(kDrifted).toXml());
}

TEST(DistributionConfiguration, ResponseHeadersPolicyOfTheOperatorSurvivesWithHeadersOff) {
  const std::string managed(kSecurityHeadersPolicyID);
  // With the setting on, the managed policy replaces whatever is there. With it off, only the
  // managed policy is removed, because it is the one the site could have set, and a policy of the
  // operator stays.
  struct Case {
    bool securityHeaders;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {true, std::nullopt, managed},       {true, "operator-policy", managed},
      {false, managed, std::nullopt},      {false, "operator-policy", "operator-policy"},
      {false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    config::Config cfg = siteConfig();
    cfg.SecurityHeaders = c.securityHeaders;
    cf::DistributionConfig current = parse(kDrifted);
    // The drifted text has no such policy, so a case without a value needs no preparation. The
    // setter works through a reference into current.
    if (c.before) current.defaultCacheBehavior()->setResponseHeadersPolicyId(*c.before);
    auto result = reconcile(current, cfg);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->config.defaultCacheBehavior()->responseHeadersPolicyId(), c.after)
        << c.securityHeaders << " " << c.before.value_or("none");
  }
}

TEST(DistributionConfiguration, ErrorResponsesAndLoggingFollowWhatTheSiteOwns) {
  // Without an error document the 403 page goes and the operator's 404 page stays; without any the
  // list is empty.
  config::Config noErrorDocument = siteConfig();
  // Clearing the name means that the site wants no error page, so its 403 entry has to go even if
  // the page path was an old one.
  noErrorDocument.ErrorDocument.clear();
  auto dropped = reconcile(parse(kDrifted), noErrorDocument);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->config.customErrorResponses(),
            (std::vector<cf::CustomErrorResponse>{{404, "/missing.html", "404", 10}}));
  cf::DistributionConfig only403 = parse(kDrifted);
  // The predicate says what to keep, so only the 403 entry is left and the operator's 404 page is
  // gone.
  only403.retainCustomErrorResponses([](const cf::CustomErrorResponse& r) { return r.ErrorCode == 403; });
  auto none = reconcile(only403, noErrorDocument);
  ASSERT_TRUE(none);
  // With its last entry removed the list must be empty, and reading it must still work.
  EXPECT_TRUE(none->config.customErrorResponses().empty());

  // Logging: set with a log bucket; without one removed only while it matches the site's tag.
  const cf::LoggingConfig siteLogging{true, false, "logs.s3.amazonaws.com", "cdn/"};
  const cf::LoggingConfig operatorLogging{true, true, "audit.s3.amazonaws.com", ""};
  const std::string siteTag = "ba0249144377784e9aceb10c87d0b623";
  // The same literal appears in the creation tags of the first test. Existing distributions may
  // carry it as a tag, so a change in how it is computed would make their logging unrecognisable.
  EXPECT_EQ(legacyLoggingFingerprint(siteLogging), siteTag);
  EXPECT_EQ(legacyLoggingFingerprint(cf::LoggingConfig{}), "061764fc7ddea30bd0a84d8daa1994da");
  // Missing logging gives an empty text and not a hash, unlike logging that is present with empty
  // fields.
  EXPECT_EQ(legacyLoggingFingerprint(std::nullopt), "");
  // A configured log bucket overrides even the operator's logging. Without one, logging is removed
  // only if its fingerprint equals the tag: an empty or different tag keeps it, and so does a
  // right tag when the operator has since changed the logging.
  struct Case {
    std::string logBucket;
    cf::LoggingConfig existing;
    std::string tag;
    std::optional<cf::LoggingConfig> after;
  } cases[] = {
      {"logs", operatorLogging, "", siteLogging},
      {"", siteLogging, siteTag, std::nullopt},
      {"", siteLogging, "", siteLogging},
      {"", siteLogging, "0000000000000000000000000000000", siteLogging},
      {"", operatorLogging, siteTag, operatorLogging},
  };
  for (const Case& c : cases) {
    config::Config cfg = siteConfig();
    cfg.LogBucket = c.logBucket;
    // The prefix is set in all cases, also where the log bucket is empty. A prefix alone must not
    // switch logging on.
    cfg.LogPrefix = "cdn/";
    cf::DistributionConfig current = parse(kDrifted);
    current.setLogging(c.existing);
    auto result = reconcile(current, cfg, c.tag);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->config.logging(), c.after) << c.logBucket << " " << c.tag;
  }
}

TEST(DistributionConfiguration, RefusesIncompleteOrForeignConfigurations) {
  // Each call parses the text anew, so the cases cannot influence each other.
  auto withoutElement = [](std::string_view name) {
    cf::DistributionConfig c = parse(kDrifted);
    c.element().remove_child(aws::xml::child(c.element(), name));
    return c;
  };
  // Here the Origins element exists and says that it is empty, which is a different path from the
  // element being absent. Both lead to the same refusal.
  cf::DistributionConfig noOrigins = parse(kDrifted);
  noOrigins.element().remove_child(aws::xml::child(noOrigins.element(), "Origins"));
  noOrigins.element().append_child("Origins").append_child("Quantity").text().set("0");

  // The targets are part of each case because the last one fails through its bucket and not
  // through its configuration.
  struct Case {
    cf::DistributionConfig current;
    DistributionTargets targets;
    std::string message;
  } cases[] = {
      {withoutElement("DefaultCacheBehavior"), targets(),
       "CloudFront distribution configuration is incomplete"},
      {withoutElement("Origins"), targets(), "CloudFront distribution configuration is incomplete"},
      {noOrigins, targets(), "CloudFront distribution configuration is incomplete"},
      // A bucket of neither prefix belongs to the earlier namespace, whose origin id is not the
      // current one the distribution carries.
      {parse(kDrifted),
       {BucketName("site-bucket"), kCert, "E3NEWOAC", kFunction, ""},
       "managed CloudFront origin \"plovik-site-bucket\" was not found"},
  };
  for (Case& c : cases) {
    // The callback always succeeds, so the refusals in this loop come from the reconciliation
    // itself.
    auto result = reconcileDistributionConfig(c.current, siteConfig(), c.targets, "", setViewerRequest);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
  }

  // The association reconciliation's refusal ends the reconciliation.
  const Error external(
      "the managed default cache behavior already has an external viewer-request "
      "CloudFront Function");
  // The inputs are those of the successful test, so nothing but the callback can cause the
  // refusal.
  auto refused = reconcileDistributionConfig(
      parse(kDrifted), siteConfig(), targets(), "",
      [&](cf::DefaultCacheBehaviorRef, std::string_view) -> Status { return fail(external); });
  ASSERT_FALSE(refused);
  // The callback's error must arrive recognisable and not be replaced by a general one, so that
  // callers can react to it.
  EXPECT_TRUE(is(refused.error(), external));
}

TEST(DistributionConfiguration, LooksUpTheManagedOriginAccessControlAndAliases) {
  const cf::DistributionConfig current = parse(kDrifted);
  // The lookup goes by the origin id derived from the bucket. It does not follow the default
  // behaviour, which points to the "api" origin in this text.
  EXPECT_EQ(managedDistributionOACID(current, BucketName(kBucket)), "E1OLDOAC");
  // This name has neither prefix, so its origin id takes the earlier one and is not in the
  // configuration. The answer is an empty text and not an error.
  EXPECT_EQ(managedDistributionOACID(current, BucketName("site-bucket")), "");
  cf::DistributionConfig withoutOAC = current;
  // A plain element name is enough here, because the text uses a default namespace without a
  // prefix.
  withoutOAC.findOrigin(kOriginID)->element().remove_child("OriginAccessControlId");
  // An origin without the element gives the same empty answer as an origin that does not exist, so
  // callers cannot tell the two apart.
  EXPECT_EQ(managedDistributionOACID(withoutOAC, BucketName(kBucket)), "");

  cf::DistributionSummary summary;
  // The second alias has both other letter case and a trailing dot, so matching it needs both
  // rules at once.
  summary.Aliases = {"www.example.com", "Example.COM."};
  EXPECT_TRUE(distributionHasAlias(summary, "example.com"));
  // The same rules apply to the name that is asked for, not only to the stored aliases.
  EXPECT_TRUE(distributionHasAlias(summary, "EXAMPLE.com."));
  EXPECT_TRUE(distributionHasAlias(summary, "www.example.com"));
  // Only one dot is removed: "example.com.." becomes "example.com.", which still differs from
  // "example.com".
  EXPECT_FALSE(distributionHasAlias(summary, "example.com.."));
  EXPECT_FALSE(distributionHasAlias(summary, "static.example.com"));
  EXPECT_FALSE(distributionHasAlias(cf::DistributionSummary{}, "example.com"));
}

}  // namespace
}  // namespace vorlis::site
