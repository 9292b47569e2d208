// The CloudFront operations of the conformance table: JSON input (as the JavaScript SDK takes it)
// to the typed input of vorlis's CloudFront client. A DistributionConfig is built through the typed
// accessors, which place every member in schema order.
#include "aws/cloudfront.hpp"
#include "harness.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;
namespace cf = aws::cloudfront;

cf::Client client(const ClientFactory& clients) {
  return cf::Client(clients.client(aws::Service::kCloudFront));
}

std::optional<int> optInt(const json& j, const char* name) {
  if (!j.contains(name)) return std::nullopt;
  return j.at(name).get<int>();
}

std::vector<std::string> items(const json& list) {
  std::vector<std::string> out;
  if (list.contains("Items"))
    for (const auto& v : list.at("Items"))
      out.push_back(v.get<std::string>());
  return out;
}

cf::Tags tags(const json& j) {
  cf::Tags out;
  if (j.contains("Items"))
    for (const auto& t : j.at("Items"))
      out.Items.push_back({str(t, "Key"), str(t, "Value")});
  return out;
}

std::string utf8(const json& blob) {
  return blob.is_object() ? blob.at("$utf8").get<std::string>() : blob.get<std::string>();
}

// The members of the conformance cases; each setter writes its member at its schema place.
cf::DistributionConfig distributionConfig(const json& in) {
  cf::DistributionConfig c;
  if (in.contains("CallerReference")) c.setCallerReference(str(in, "CallerReference"));
  if (in.contains("Aliases")) c.setAliases(items(in.at("Aliases")));
  if (in.contains("DefaultRootObject")) c.setDefaultRootObject(str(in, "DefaultRootObject"));
  for (const auto& o : in.at("Origins").at("Items")) {
    cf::OriginRef origin = c.addOrigin(str(o, "Id"), str(o, "DomainName"));
    if (o.contains("OriginPath")) origin.setOriginPath(str(o, "OriginPath"));
    if (o.contains("S3OriginConfig"))
      origin.setS3OriginConfig(str(o.at("S3OriginConfig"), "OriginAccessIdentity"));
    if (o.contains("OriginAccessControlId")) origin.setOriginAccessControlId(str(o, "OriginAccessControlId"));
  }
  const json& b = in.at("DefaultCacheBehavior");
  cf::DefaultCacheBehaviorRef behavior = c.ensureDefaultCacheBehavior();
  behavior.setTargetOriginId(str(b, "TargetOriginId"));
  behavior.setViewerProtocolPolicy(str(b, "ViewerProtocolPolicy"));
  if (b.contains("AllowedMethods"))
    behavior.setAllowedMethods(items(b.at("AllowedMethods")),
                               items(b.at("AllowedMethods").at("CachedMethods")));
  if (b.contains("Compress")) behavior.setCompress(b.at("Compress").get<bool>());
  if (b.contains("FunctionAssociations")) {
    std::vector<cf::FunctionAssociation> fns;
    for (const auto& f : b.at("FunctionAssociations").value("Items", json::array()))
      fns.push_back({str(f, "FunctionARN"), str(f, "EventType")});
    behavior.setFunctionAssociations(fns);
  }
  if (b.contains("CachePolicyId")) behavior.setCachePolicyId(str(b, "CachePolicyId"));
  if (b.contains("ResponseHeadersPolicyId"))
    behavior.setResponseHeadersPolicyId(str(b, "ResponseHeadersPolicyId"));
  if (in.contains("CustomErrorResponses"))
    for (const auto& r : in.at("CustomErrorResponses").at("Items"))
      c.appendCustomErrorResponse({r.at("ErrorCode").get<int>(), str(r, "ResponsePagePath"),
                                   str(r, "ResponseCode"), r.at("ErrorCachingMinTTL").get<std::int64_t>()});
  c.setComment(str(in, "Comment"));
  if (in.contains("Logging")) {
    const json& l = in.at("Logging");
    c.setLogging({l.at("Enabled").get<bool>(), l.at("IncludeCookies").get<bool>(), str(l, "Bucket"),
                  str(l, "Prefix")});
  }
  if (in.contains("PriceClass")) c.setPriceClass(str(in, "PriceClass"));
  c.setEnabled(in.at("Enabled").get<bool>());
  if (in.contains("ViewerCertificate")) {
    const json& v = in.at("ViewerCertificate");
    c.setViewerCertificate({.ACMCertificateArn = str(v, "ACMCertificateArn"),
                            .SSLSupportMethod = str(v, "SSLSupportMethod"),
                            .MinimumProtocolVersion = str(v, "MinimumProtocolVersion")});
  }
  if (in.contains("HttpVersion")) c.setHttpVersion(str(in, "HttpVersion"));
  if (in.contains("IsIPV6Enabled")) c.setIsIPV6Enabled(in.at("IsIPV6Enabled").get<bool>());
  return c;
}

}  // namespace

void addCloudFrontOperations(Registry& r) {
  r.add("cloudfront", "ListDistributions", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListDistributions(ctx, {str(c.input, "Marker"), optInt(c.input, "MaxItems")});
  });
  r.add("cloudfront", "GetDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetDistribution(ctx, {str(c.input, "Id")});
  });
  r.add("cloudfront", "GetDistributionConfig", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetDistributionConfig(ctx, {str(c.input, "Id")});
  });
  r.add("cloudfront", "CreateDistributionWithTags",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          const json& with = c.input.at("DistributionConfigWithTags");
          (void)client(f).CreateDistributionWithTags(
              ctx, {distributionConfig(with.at("DistributionConfig")), tags(with.at("Tags"))});
        });
  r.add("cloudfront", "UpdateDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).UpdateDistribution(ctx, {str(c.input, "Id"), str(c.input, "IfMatch"),
                                             distributionConfig(c.input.at("DistributionConfig"))});
  });
  r.add("cloudfront", "DeleteDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DeleteDistribution(ctx, {str(c.input, "Id"), str(c.input, "IfMatch")});
  });
  r.add("cloudfront", "ListTagsForResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListTagsForResource(ctx, {str(c.input, "Resource")});
  });
  r.add("cloudfront", "TagResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).TagResource(ctx, {str(c.input, "Resource"), tags(c.input.at("Tags"))});
  });
  r.add("cloudfront", "UntagResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).UntagResource(ctx, {str(c.input, "Resource"), {items(c.input.at("TagKeys"))}});
  });
  r.add("cloudfront", "CreateInvalidation", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    const json& batch = c.input.at("InvalidationBatch");
    (void)client(f).CreateInvalidation(
        ctx, {str(c.input, "DistributionId"), {items(batch.at("Paths")), str(batch, "CallerReference")}});
  });
  r.add("cloudfront", "ListInvalidations", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListInvalidations(
        ctx, {str(c.input, "DistributionId"), str(c.input, "Marker"), optInt(c.input, "MaxItems")});
  });
  r.add("cloudfront", "GetInvalidation", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetInvalidation(ctx, {str(c.input, "DistributionId"), str(c.input, "Id")});
  });
  r.add(
      "cloudfront", "ListOriginAccessControls",
      [](const Context& ctx, const Case& c, const ClientFactory& f) {
        (void)client(f).ListOriginAccessControls(ctx, {str(c.input, "Marker"), optInt(c.input, "MaxItems")});
      });
  r.add("cloudfront", "GetOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          (void)client(f).GetOriginAccessControl(ctx, {str(c.input, "Id")});
        });
  r.add("cloudfront", "CreateOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          const json& o = c.input.at("OriginAccessControlConfig");
          (void)client(f).CreateOriginAccessControl(
              ctx, {{str(o, "Name"), str(o, "Description"), str(o, "SigningProtocol"),
                     str(o, "SigningBehavior"), str(o, "OriginAccessControlOriginType")}});
        });
  r.add("cloudfront", "DeleteOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          (void)client(f).DeleteOriginAccessControl(ctx, {str(c.input, "Id"), str(c.input, "IfMatch")});
        });
  r.add("cloudfront", "DescribeFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DescribeFunction(ctx, {str(c.input, "Name"), str(c.input, "Stage")});
  });
  r.add("cloudfront", "GetFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).GetFunction(ctx, {str(c.input, "Name"), str(c.input, "Stage")});
  });
  r.add("cloudfront", "CreateFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    const json& config = c.input.at("FunctionConfig");
    (void)client(f).CreateFunction(ctx, {str(c.input, "Name"),
                                         {str(config, "Comment"), str(config, "Runtime")},
                                         utf8(c.input.at("FunctionCode")),
                                         {}});
  });
  r.add("cloudfront", "UpdateFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    const json& config = c.input.at("FunctionConfig");
    (void)client(f).UpdateFunction(ctx, {str(c.input, "Name"),
                                         str(c.input, "IfMatch"),
                                         {str(config, "Comment"), str(config, "Runtime")},
                                         utf8(c.input.at("FunctionCode"))});
  });
  r.add("cloudfront", "PublishFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).PublishFunction(ctx, {str(c.input, "Name"), str(c.input, "IfMatch")});
  });
  r.add("cloudfront", "ListFunctions", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).ListFunctions(
        ctx, {str(c.input, "Marker"), optInt(c.input, "MaxItems"), str(c.input, "Stage")});
  });
  r.add("cloudfront", "DeleteFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    (void)client(f).DeleteFunction(ctx, {str(c.input, "Name"), str(c.input, "IfMatch")});
  });
  r.knownDifference(
      "cloudfront", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. CloudFront does not need it.");
}

}  // namespace vorlis::conformance
