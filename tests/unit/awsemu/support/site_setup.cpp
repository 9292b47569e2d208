/*
 * Renders CloudFront distribution documents from a DistributionSpec and creates the resources such
 * a document refers to through a Client. The ids and ARNs returned by the creating helpers belong
 * in the spec, so those helpers run before the document is rendered. They check statuses with
 * EXPECT, which records a failure but does not stop the helper. Spec values, names and tags enter
 * the XML unchanged, so callers must pass text that is already valid there.
 */
#include "support/site_setup.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace awsemu::servicetest {

std::string base64(std::string_view text) {
  return vorlis::crypto::base64Encode(text);
}

std::string distributionConfig(const DistributionSpec& s) {
  std::string aliases;
  for (const auto& a : s.aliases)
    aliases += "<CNAME>" + a + "</CNAME>";
  // Without a function the element stays, with Quantity 0, whereas the error responses and the
  // headers policy below are left out entirely when unset.
  std::string functions =
      s.functionArn.empty()
          ? "<FunctionAssociations><Quantity>0</Quantity></FunctionAssociations>"
          : "<FunctionAssociations><Quantity>1</Quantity><Items><FunctionAssociation><FunctionARN>" +
                s.functionArn +
                "</FunctionARN><EventType>viewer-request</EventType></FunctionAssociation></Items>"
                "</FunctionAssociations>";
  // Turns a 403 from the origin into the given page with status 404. S3 answers 403 for a missing
  // key when the requester may not list the bucket. The zero TTL keeps the error from being
  // cached, so an object added later is not hidden by it.
  std::string errors = s.errorPagePath.empty()
                           ? ""
                           : "<CustomErrorResponses><Quantity>1</"
                             "Quantity><Items><CustomErrorResponse><ErrorCode>403</ErrorCode>"
                             "<ResponsePagePath>" +
                                 s.errorPagePath +
                                 "</ResponsePagePath><ResponseCode>404</ResponseCode><ErrorCachingMinTTL>0</"
                                 "ErrorCachingMinTTL>"
                                 "</CustomErrorResponse></Items></CustomErrorResponses>";
  // Without an ARN the distribution uses CloudFront's default certificate; the SNI and minimum TLS
  // settings are written only alongside an ACM certificate.
  std::string certificate = s.certificateArn.empty()
                                ? "<ViewerCertificate><CloudFrontDefaultCertificate>true</"
                                  "CloudFrontDefaultCertificate></ViewerCertificate>"
                                : "<ViewerCertificate><ACMCertificateArn>" + s.certificateArn +
                                      "</ACMCertificateArn><SSLSupportMethod>sni-only</"
                                      "SSLSupportMethod><MinimumProtocolVersion>TLSv1.2_2021"
                                      "</MinimumProtocolVersion></ViewerCertificate>";
  // Placeholders are filled by position, so a new one needs its argument at the same place in the
  // list. The bucket is passed three times: for the origin's Id, its domain name and
  // TargetOriginId. The first and last must match, as in vorlis-site-bucket, because the cache
  // behaviour finds its origin by that Id. With no aliases, Quantity is 0 and Items is omitted.
  return fmt::format(
      "<DistributionConfig xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\">"
      "<CallerReference>{}</CallerReference><Aliases><Quantity>{}</Quantity>{}</Aliases>"
      "<DefaultRootObject>{}</DefaultRootObject>"
      "<Origins><Quantity>1</Quantity><Items><Origin><Id>vorlis-{}</"
      "Id><DomainName>{}.s3.us-east-1.amazonaws.com</DomainName>"
      "<OriginPath>{}</OriginPath><S3OriginConfig><OriginAccessIdentity></OriginAccessIdentity></"
      "S3OriginConfig>"
      "<OriginAccessControlId>{}</OriginAccessControlId></Origin></Items></Origins>"
      "<DefaultCacheBehavior><TargetOriginId>vorlis-{}</"
      "TargetOriginId>{}<ViewerProtocolPolicy>redirect-to-https"
      "</ViewerProtocolPolicy><AllowedMethods><Quantity>3</Quantity><Items><Method>GET</Method><Method>HEAD</"
      "Method>"
      "<Method>OPTIONS</Method></Items><CachedMethods><Quantity>2</Quantity><Items><Method>GET</"
      "Method><Method>HEAD"
      "</Method></Items></CachedMethods></AllowedMethods><Compress>true</Compress>"
      "<CachePolicyId>658327ea-f89d-4fab-a63d-7e88639e58f6</CachePolicyId>{}</DefaultCacheBehavior>"
      "{}<Comment>{}</Comment><PriceClass>PriceClass_100</PriceClass><Enabled>{}</Enabled>{}"
      "<HttpVersion>http2and3</HttpVersion><IsIPV6Enabled>true</IsIPV6Enabled></DistributionConfig>",
      s.callerReference, s.aliases.size(), s.aliases.empty() ? "" : "<Items>" + aliases + "</Items>",
      s.defaultRootObject, s.bucket, s.bucket, s.originPath, s.accessControlId, s.bucket, functions,
      s.responseHeadersPolicyId.empty()
          ? ""
          : "<ResponseHeadersPolicyId>" + s.responseHeadersPolicyId + "</ResponseHeadersPolicyId>",
      errors, s.comment, s.enabled ? "true" : "false", certificate);
}

std::string distributionWithTags(const DistributionSpec& spec,
                                 const std::vector<std::pair<std::string, std::string>>& tags) {
  std::string config = distributionConfig(spec);
  // Cuts through the first '>', which ends the root's opening tag, and puts back a bare tag. The
  // wrapper below declares the same namespace and the nested elements inherit it.
  config.replace(0, config.find('>') + 1, "<DistributionConfig>");
  std::string items;
  for (const auto& [k, v] : tags)
    items += "<Tag><Key>" + k + "</Key><Value>" + v + "</Value></Tag>";
  return "<DistributionConfigWithTags xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\">" + config +
         "<Tags><Items>" + items + "</Items></Tags></DistributionConfigWithTags>";
}

std::string issuedCertificate(const Client& client, const std::vector<std::string>& names) {
  nlohmann::json input = {{"DomainName", names.front()}, {"ValidationMethod", "DNS"}};
  if (names.size() > 1)
    input["SubjectAlternativeNames"] = std::vector<std::string>(names.begin() + 1, names.end());
  Reply reply = client.acm("RequestCertificate", input);
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::string arn = reply.json().value("CertificateArn", "");
  // Issues the certificate through the control API, so no DNS validation record has to be created.
  // It needs the ARN from the reply above.
  client.control("POST", "acm/issue", {{"certificate_arn", arn}});
  return arn;
}

std::string accessControl(const Client& client, const std::string& name) {
  Reply reply = client.cloudfront(
      "POST", "origin-access-control", {},
      "<OriginAccessControlConfig xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Name>" + name +
          "</Name><Description>Managed by plovik for www.example.org</Description><SigningProtocol>sigv4"
          "</SigningProtocol><SigningBehavior>always</SigningBehavior><OriginAccessControlOriginType>s3"
          "</OriginAccessControlOriginType></OriginAccessControlConfig>");
  EXPECT_EQ(reply.status, 201) << reply.body;
  // This id is the value for the spec's accessControlId.
  return reply.xml("Id");
}

std::string publishedFunction(const Client& client, const std::string& name, const std::string& code) {
  Reply created = client.cloudfront(
      "POST", "function", {},
      "<CreateFunctionRequest xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Name>" + name +
          "</Name><FunctionConfig><Comment>routing</Comment><Runtime>cloudfront-js-2.0</Runtime></"
          "FunctionConfig>"
          "<FunctionCode>" +
          base64(code) + "</FunctionCode></CreateFunctionRequest>");
  EXPECT_EQ(created.status, 201) << created.body;
  // Publishing names the revision it applies to, so the ETag from the creation reply goes back as
  // If-Match.
  Reply published = client.cloudfront("POST", "function/" + name + "/publish", {}, {},
                                      {{"If-Match", created.header("ETag")}});
  EXPECT_EQ(published.status, 200) << published.body;
  // The ARN is read from the publish reply, not the creation one, so it is empty if publishing
  // returned no such element.
  return published.xml("FunctionARN");
}

}  // namespace awsemu::servicetest
