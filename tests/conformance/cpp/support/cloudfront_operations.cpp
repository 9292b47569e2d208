// The CloudFront operations of the conformance tables: JSON input (as the JavaScript SDK takes it)
// to the typed input of vorlis's CloudFront client, and its output back in the SDK's JSON form. A
// DistributionConfig is built through the typed accessors, which place every member in schema
// order, and read back through them: the members vorlis reads are compared, the rest of the tree it
// keeps as it was read.
#include "aws/cloudfront/client.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;
namespace cf = aws::cloudfront;

// Each runner below builds a fresh client for its one call, so no CloudFront client state passes
// from one case to the next.
cf::Client client(const ClientFactory& clients) {
  return cf::Client(clients.client(aws::Service::kCloudFront));
}

// A missing key stays distinct from zero: {} gives nullopt, while {"MaxItems": 0} gives 0. A key
// that is present must hold a number, because get<int> throws on text or null.
std::optional<int> optInt(const json& j, const char* name) {
  if (!j.contains(name)) return std::nullopt;
  return j.at(name).get<int>();
}

// Unwraps the SDK's list shape: {"Quantity": 2, "Items": ["a", "b"]} becomes {"a", "b"}, in the
// same order. Quantity is not read, and a list without Items gives an empty vector. An element
// that is not text makes get throw.
std::vector<std::string> items(const json& list) {
  std::vector<std::string> out;
  if (list.contains("Items"))
    for (const auto& v : list.at("Items"))
      out.push_back(v.get<std::string>());
  return out;
}

// Takes the same wrapped shape as items(), with objects as elements. str() turns a missing Value
// into empty text, so {"Key": "env"} becomes the tag env with an empty value instead of failing.
cf::Tags tags(const json& j) {
  cf::Tags out;
  if (j.contains("Items"))
    for (const auto& t : j.at("Items"))
      out.Items.push_back({str(t, "Key"), str(t, "Value")});
  return out;
}

// Function code comes either as plain text or as an object such as {"$utf8": "abc"}; both give
// abc. An object without the $utf8 key throws.
std::string utf8(const json& blob) {
  return blob.is_object() ? blob.at("$utf8").get<std::string>() : blob.get<std::string>();
}

// The members of the conformance cases; each setter writes its member at its schema place.
cf::DistributionConfig distributionConfig(const json& in) {
  // Optional members are guarded by contains(), so the setter is not called for a key the case
  // leaves out. This keeps "absent" apart from "present but empty", which the service's XML can
  // also tell apart. Origins with its Items, DefaultCacheBehavior and Enabled are read with at(),
  // so a case that lacks one of them throws here, before any request is sent.
  cf::DistributionConfig c;
  if (in.contains("CallerReference")) c.setCallerReference(str(in, "CallerReference"));
  // Aliases given without Items still calls the setter, with an empty vector; only a missing
  // Aliases key skips it.
  if (in.contains("Aliases")) c.setAliases(items(in.at("Aliases")));
  if (in.contains("DefaultRootObject")) c.setDefaultRootObject(str(in, "DefaultRootObject"));
  for (const auto& o : in.at("Origins").at("Items")) {
    // The returned ref edits the origin just added to c, which is why the optional members are set
    // through it and nothing is put back into c afterwards.
    cf::OriginRef origin = c.addOrigin(str(o, "Id"), str(o, "DomainName"));
    if (o.contains("OriginPath")) origin.setOriginPath(str(o, "OriginPath"));
    // The test is on the presence of the object, not on its text. An S3 origin that uses an access
    // control commonly carries an empty OriginAccessIdentity, and that empty identity must still
    // reach the setter.
    if (o.contains("S3OriginConfig"))
      origin.setS3OriginConfig(str(o.at("S3OriginConfig"), "OriginAccessIdentity"));
    if (o.contains("OriginAccessControlId")) origin.setOriginAccessControlId(str(o, "OriginAccessControlId"));
  }
  const json& b = in.at("DefaultCacheBehavior");
  // As with origins, the ref writes into c. The target and the viewer policy are set without a
  // guard, so a key missing from the case becomes empty text.
  cf::DefaultCacheBehaviorRef behavior = c.ensureDefaultCacheBehavior();
  behavior.setTargetOriginId(str(b, "TargetOriginId"));
  behavior.setViewerProtocolPolicy(str(b, "ViewerProtocolPolicy"));
  // CachedMethods sits inside AllowedMethods in the SDK's shape, while the accessor takes both
  // lists in one call: allowed first, cached second. AllowedMethods without a CachedMethods object
  // throws at the inner at().
  if (b.contains("AllowedMethods"))
    behavior.setAllowedMethods(items(b.at("AllowedMethods")),
                               items(b.at("AllowedMethods").at("CachedMethods")));
  if (b.contains("Compress")) behavior.setCompress(b.at("Compress").get<bool>());
  if (b.contains("FunctionAssociations")) {
    std::vector<cf::FunctionAssociation> fns;
    // value() returns the array by value, and the range-for keeps that temporary alive for the
    // whole loop. With no Items it is an empty array, so the loop does not run.
    for (const auto& f : b.at("FunctionAssociations").value("Items", json::array()))
      fns.push_back({str(f, "FunctionARN"), str(f, "EventType")});
    // Runs for an empty list too, so a case that names FunctionAssociations with nothing in it
    // differs from one that leaves the key out.
    behavior.setFunctionAssociations(fns);
  }
  if (b.contains("CachePolicyId")) behavior.setCachePolicyId(str(b, "CachePolicyId"));
  if (b.contains("ResponseHeadersPolicyId"))
    behavior.setResponseHeadersPolicyId(str(b, "ResponseHeadersPolicyId"));
  // Each entry needs ErrorCode and ErrorCachingMinTTL as numbers, since at() throws without them.
  // The page path and the response code are text and fall back to empty; the SDK gives
  // ResponseCode as a string such as "200", and a number there would read as empty.
  if (in.contains("CustomErrorResponses"))
    for (const auto& r : in.at("CustomErrorResponses").at("Items"))
      c.appendCustomErrorResponse({r.at("ErrorCode").get<int>(), str(r, "ResponsePagePath"),
                                   str(r, "ResponseCode"), r.at("ErrorCachingMinTTL").get<std::int64_t>()});
  // Set for each config, with empty text when the case has no Comment, unlike the guarded members
  // around it.
  c.setComment(str(in, "Comment"));
  if (in.contains("Logging")) {
    const json& l = in.at("Logging");
    // The fields are filled by position: Enabled, IncludeCookies, Bucket, Prefix. Two bools and
    // two texts stand side by side, so swapping a pair would still compile.
    c.setLogging({l.at("Enabled").get<bool>(), l.at("IncludeCookies").get<bool>(), str(l, "Bucket"),
                  str(l, "Prefix")});
  }
  if (in.contains("PriceClass")) c.setPriceClass(str(in, "PriceClass"));
  c.setEnabled(in.at("Enabled").get<bool>());
  if (in.contains("ViewerCertificate")) {
    const json& v = in.at("ViewerCertificate");
    // Only these three members are carried over from the input. The others that config() reads
    // back, such as IAMCertificateId, keep their initial values, so a case that needs one must
    // have it added here.
    c.setViewerCertificate({.ACMCertificateArn = str(v, "ACMCertificateArn"),
                            .SSLSupportMethod = str(v, "SSLSupportMethod"),
                            .MinimumProtocolVersion = str(v, "MinimumProtocolVersion")});
  }
  if (in.contains("HttpVersion")) c.setHttpVersion(str(in, "HttpVersion"));
  if (in.contains("IsIPV6Enabled")) c.setIsIPV6Enabled(in.at("IsIPV6Enabled").get<bool>());
  return c;
}

// ---- outputs in the SDK's shapes ----

template <class T, class F>
json optional(const std::optional<T>& v, F&& toJson) {
  // An empty optional becomes JSON null, so the key stays visible in the comparison. toJson runs
  // only when there is a value and therefore needs no check of its own.
  return v ? toJson(*v) : json(nullptr);
}

// vorlis flattens a listing's list into its output; the SDK keeps it under the list member.
template <class T, class F>
json list(const std::vector<T>& items, F&& each, bool isTruncated, const std::string& nextMarker) {
  // out::list supplies the value for the Items key, and the paging fields go beside it. NextMarker
  // is a plain string, so a listing with no marker shows "" and not null. Within this function,
  // items means the parameter and hides the helper of that name.
  return json{{"Items", out::list(items, each)}, {"IsTruncated", isTruncated}, {"NextMarker", nextMarker}};
}

// The reverse of tags(): the result of out::items is used as the whole Tags member, with no Items
// key added by the caller.
json tagsJson(const cf::Tags& t) {
  return out::items(t.Items, [](const auto& tag) { return json{{"Key", tag.Key}, {"Value", tag.Value}}; });
}

json associations(const std::vector<cf::FunctionAssociation>& list) {
  // Serves both the full default behavior and the behaviors in listings, so the two show function
  // associations in the same form.
  return out::items(list, [](const auto& a) {
    return json{{"FunctionARN", a.FunctionARN}, {"EventType", a.EventType}};
  });
}

// The reading side of distributionConfig(), applied to configs that come back from the service. It
// reads more than the builder writes, WebACLId for one, so that values found only in an answer are
// compared too. A member that gets no key here is not compared, even if a setter wrote it.
json config(const cf::DistributionConfig& c) {
  json origins = out::list(c.origins(), [](const cf::OriginRef& o) {
    // Starts as null so that an origin without S3OriginConfig differs from one whose identity is
    // empty. The double braces matter: nlohmann reads a list of text-and-value pairs as an object,
    // giving {"OriginAccessIdentity": ...}.
    json s3 = nullptr;
    if (o.hasS3OriginConfig()) s3 = {{"OriginAccessIdentity", out::opt(o.s3OriginAccessIdentity())}};
    return json{{"Id", o.id()},
                {"DomainName", o.domainName()},
                {"OriginPath", out::opt(o.originPath())},
                {"S3OriginConfig", s3},
                {"OriginAccessControlId", out::opt(o.originAccessControlId())}};
  });
  json behavior = nullptr;
  // The result stays null when the config has no default behavior. When it has one, AllowedMethods
  // and the nested CachedMethods are written even if their lists are empty, rebuilding the nesting
  // that the builder flattened into two arguments.
  if (auto b = c.defaultCacheBehavior())
    behavior = {{"TargetOriginId", b->targetOriginId()},
                {"ViewerProtocolPolicy", b->viewerProtocolPolicy()},
                {"AllowedMethods",
                 {{"Items", b->allowedMethods()}, {"CachedMethods", {{"Items", b->cachedMethods()}}}}},
                {"Compress", out::opt(b->compress())},
                {"CachePolicyId", out::opt(b->cachePolicyId())},
                {"ResponseHeadersPolicyId", out::opt(b->responseHeadersPolicyId())},
                {"FunctionAssociations", associations(b->functionAssociations())}};
  // ErrorCode is written directly, while the other three pass through out::opt because an entry
  // may leave them out.
  json errors = out::items(c.customErrorResponses(), [](const cf::CustomErrorResponse& e) {
    return json{{"ErrorCode", e.ErrorCode},
                {"ResponsePagePath", out::opt(e.ResponsePagePath)},
                {"ResponseCode", out::opt(e.ResponseCode)},
                {"ErrorCachingMinTTL", out::opt(e.ErrorCachingMinTTL)}};
  });
  json logging = nullptr;
  // Without logging the member is null, which keeps it apart from logging that is present but
  // switched off, where Enabled is false.
  if (auto l = c.logging())
    logging = {{"Enabled", l->Enabled},
               {"IncludeCookies", l->IncludeCookies},
               {"Bucket", l->Bucket},
               {"Prefix", l->Prefix}};
  json certificate = nullptr;
  // Reads each certificate source and not just the ACM one, since an answer may describe a default
  // or an IAM certificate that no setter here produced.
  if (auto v = c.viewerCertificate())
    certificate = {{"CloudFrontDefaultCertificate", out::opt(v->CloudFrontDefaultCertificate)},
                   {"IAMCertificateId", out::opt(v->IAMCertificateId)},
                   {"ACMCertificateArn", out::opt(v->ACMCertificateArn)},
                   {"SSLSupportMethod", out::opt(v->SSLSupportMethod)},
                   {"MinimumProtocolVersion", out::opt(v->MinimumProtocolVersion)},
                   {"Certificate", out::opt(v->Certificate)},
                   {"CertificateSource", out::opt(v->CertificateSource)}};
  // origins is a bare list from out::list and needs its Items wrapper here; Aliases and
  // CustomErrorResponses come from out::items and go in as they are. The scalar members pass
  // through out::opt, so an unset one keeps its key.
  return json{{"CallerReference", out::opt(c.callerReference())},
              {"Aliases", out::items(c.aliases())},
              {"DefaultRootObject", out::opt(c.defaultRootObject())},
              {"Origins", {{"Items", origins}}},
              {"DefaultCacheBehavior", behavior},
              {"CustomErrorResponses", errors},
              {"Comment", out::opt(c.comment())},
              {"Logging", logging},
              {"PriceClass", out::opt(c.priceClass())},
              {"Enabled", out::opt(c.enabled())},
              {"ViewerCertificate", certificate},
              {"WebACLId", out::opt(c.webACLId())},
              {"HttpVersion", out::opt(c.httpVersion())},
              {"IsIPV6Enabled", out::opt(c.isIPV6Enabled())}};
}

// The common form for the get, create and update outputs. The config function is handed to
// optional() as the converter, so an answer without a DistributionConfig shows null. The ETag is
// not a member here: the runners add it beside the distribution.
json distribution(const cf::Distribution& d) {
  return json{{"Id", d.Id},
              {"ARN", d.ARN},
              {"Status", d.Status},
              {"LastModifiedTime", out::time(d.LastModifiedTime)},
              {"InProgressInvalidationBatches", d.InProgressInvalidationBatches},
              {"DomainName", d.DomainName},
              {"DistributionConfig", optional(d.DistributionConfig, config)}};
}

// Used for the default behavior as well as for each listed one, so PathPattern appears in both,
// although only a listed behavior is chosen by its path.
json behaviorSummary(const cf::CacheBehaviorSummary& b) {
  return json{{"PathPattern", b.PathPattern},
              {"TargetOriginId", b.TargetOriginId},
              {"FunctionAssociations", associations(b.FunctionAssociations)}};
}

// A listing entry has config fields such as Aliases and Enabled at its top level and no nested
// DistributionConfig. It also carries its own ETag, which distribution() does not.
json distributionSummary(const cf::DistributionSummary& s) {
  return json{{"Id", s.Id},
              {"ARN", s.ARN},
              {"ETag", s.ETag},
              {"Status", s.Status},
              {"DomainName", s.DomainName},
              {"Aliases", out::items(s.Aliases)},
              {"Comment", s.Comment},
              {"Enabled", s.Enabled},
              {"DefaultCacheBehavior", behaviorSummary(s.DefaultCacheBehavior)},
              {"CacheBehaviors", out::items(s.CacheBehaviors, behaviorSummary)}};
}

// Paths is a flat vector in vorlis and is put back into the SDK's list form, the reverse of what
// the CreateInvalidation runner does with items().
json invalidation(const cf::Invalidation& i) {
  return json{{"Id", i.Id},
              {"Status", i.Status},
              {"CreateTime", out::time(i.CreateTime)},
              {"InvalidationBatch",
               {{"Paths", out::items(i.InvalidationBatch.Paths)},
                {"CallerReference", i.InvalidationBatch.CallerReference}}}};
}

// A listing entry has no InvalidationBatch, so its paths cannot be compared from a list answer;
// that takes GetInvalidation.
json invalidationSummary(const cf::InvalidationSummary& i) {
  return json{{"Id", i.Id}, {"CreateTime", out::time(i.CreateTime)}, {"Status", i.Status}};
}

json oacConfig(const cf::OriginAccessControlConfig& c) {
  return json{{"Name", c.Name},
              {"Description", c.Description},
              {"SigningProtocol", c.SigningProtocol},
              {"SigningBehavior", c.SigningBehavior},
              {"OriginAccessControlOriginType", c.OriginAccessControlOriginType}};
}

// A single origin access control nests its settings under OriginAccessControlConfig, whereas
// oacSummary() puts the same settings next to the Id. The two forms are not interchangeable in
// expected outputs.
json oac(const cf::OriginAccessControl& o) {
  return json{{"Id", o.Id}, {"OriginAccessControlConfig", optional(o.OriginAccessControlConfig, oacConfig)}};
}

json oacSummary(const cf::OriginAccessControlSummary& s) {
  return json{{"Id", s.Id},
              {"Description", s.Description},
              {"Name", s.Name},
              {"SigningProtocol", s.SigningProtocol},
              {"SigningBehavior", s.SigningBehavior},
              {"OriginAccessControlOriginType", s.OriginAccessControlOriginType}};
}

// Rebuilds the two nested objects of the SDK's form. All the function runners that return a
// summary share it, as does the listing.
json functionSummary(const cf::FunctionSummary& f) {
  return json{
      {"Name", f.Name},
      {"Status", f.Status},
      {"FunctionConfig", {{"Comment", f.FunctionConfig.Comment}, {"Runtime", f.FunctionConfig.Runtime}}},
      {"FunctionMetadata",
       {{"FunctionARN", f.FunctionMetadata.FunctionARN},
        {"Stage", f.FunctionMetadata.Stage},
        {"CreatedTime", out::time(f.FunctionMetadata.CreatedTime)},
        {"LastModifiedTime", out::time(f.FunctionMetadata.LastModifiedTime)}}}};
}

}  // namespace

// Each runner follows one pattern: build the typed input from c.input, call the client, and give
// the result to out::of with a lambda that shapes the output. The lambdas capture nothing, so
// runners share no state and may run in any order. Names must be distinct, because Registry::add
// replaces an earlier runner registered under the same name.
void addCloudFrontOperations(Registry& r) {
  r.add("cloudfront", "ListDistributions", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Inputs are filled by position, so the order in the braces must follow the input struct.
    // str() gives an empty marker for a first page, and optInt() leaves MaxItems unset when the
    // case has none.
    return out::of(
        client(f).ListDistributions(ctx, {str(c.input, "Marker"), optInt(c.input, "MaxItems")}),
        [](const auto& o) {
          return json{{"DistributionList", list(o.Items, distributionSummary, o.IsTruncated, o.NextMarker)}};
        });
  });
  r.add("cloudfront", "GetDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).GetDistribution(ctx, {str(c.input, "Id")}), [](const auto& o) {
      return json{{"Distribution", optional(o.Distribution, distribution)}, {"ETag", o.ETag}};
    });
  });
  // Returns the config without the surrounding distribution. CloudFront expects the ETag returned
  // here as IfMatch when the distribution is updated or deleted.
  r.add("cloudfront", "GetDistributionConfig", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).GetDistributionConfig(ctx, {str(c.input, "Id")}), [](const auto& o) {
      return json{{"DistributionConfig", optional(o.DistributionConfig, config)}, {"ETag", o.ETag}};
    });
  });
  r.add("cloudfront", "CreateDistributionWithTags",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          // Both DistributionConfig and Tags must be present inside this wrapper. Tags may be an
          // empty object, which gives no tags.
          const json& with = c.input.at("DistributionConfigWithTags");
          return out::of(client(f).CreateDistributionWithTags(
                             ctx, {distributionConfig(with.at("DistributionConfig")), tags(with.at("Tags"))}),
                         [](const auto& o) {
                           return json{{"Distribution", optional(o.Distribution, distribution)},
                                       {"Location", o.Location},
                                       {"ETag", o.ETag}};
                         });
        });
  // The new config is built from scratch from the case, not merged with an earlier one, as
  // CloudFront's update replaces the whole config.
  r.add("cloudfront", "UpdateDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).UpdateDistribution(ctx, {str(c.input, "Id"), str(c.input, "IfMatch"),
                                                      distributionConfig(c.input.at("DistributionConfig"))}),
                   [](const auto& o) {
                     return json{{"Distribution", optional(o.Distribution, distribution)}, {"ETag", o.ETag}};
                   });
  });
  r.add("cloudfront", "DeleteDistribution", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // There is no body to compare, so out::of gets the result alone. The other deletes and the tag
    // changes do the same.
    return out::of(client(f).DeleteDistribution(ctx, {str(c.input, "Id"), str(c.input, "IfMatch")}));
  });
  r.add("cloudfront", "ListTagsForResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListTagsForResource(ctx, {str(c.input, "Resource")}), [](const auto& o) {
      return json{{"Tags", tagsJson(o.Tags)}};
    });
  });
  r.add("cloudfront", "TagResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).TagResource(ctx, {str(c.input, "Resource"), tags(c.input.at("Tags"))}));
  });
  r.add("cloudfront", "UntagResource", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The keys are a wrapped list like any other, so items() unwraps them; the inner braces then
    // build the struct that holds the vector.
    return out::of(client(f).UntagResource(ctx, {str(c.input, "Resource"), {items(c.input.at("TagKeys"))}}));
  });
  r.add("cloudfront", "CreateInvalidation", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // The batch becomes a nested struct in the input: its paths first, then the CallerReference,
    // by which CloudFront recognises a repeated request.
    const json& batch = c.input.at("InvalidationBatch");
    return out::of(
        client(f).CreateInvalidation(
            ctx, {str(c.input, "DistributionId"), {items(batch.at("Paths")), str(batch, "CallerReference")}}),
        [](const auto& o) {
          return json{{"Invalidation", optional(o.Invalidation, invalidation)}, {"Location", o.Location}};
        });
  });
  // The distribution's id comes before the paging pair here, unlike in the account-wide listings.
  r.add("cloudfront", "ListInvalidations", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        client(f).ListInvalidations(
            ctx, {str(c.input, "DistributionId"), str(c.input, "Marker"), optInt(c.input, "MaxItems")}),
        [](const auto& o) {
          return json{{"InvalidationList", list(o.Items, invalidationSummary, o.IsTruncated, o.NextMarker)}};
        });
  });
  r.add("cloudfront", "GetInvalidation", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).GetInvalidation(ctx, {str(c.input, "DistributionId"), str(c.input, "Id")}),
                   [](const auto& o) {
                     return json{{"Invalidation", optional(o.Invalidation, invalidation)}};
                   });
  });
  r.add("cloudfront", "ListOriginAccessControls",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          return out::of(
              client(f).ListOriginAccessControls(ctx, {str(c.input, "Marker"), optInt(c.input, "MaxItems")}),
              [](const auto& o) {
                return json{
                    {"OriginAccessControlList", list(o.Items, oacSummary, o.IsTruncated, o.NextMarker)}};
              });
        });
  r.add("cloudfront", "GetOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          return out::of(client(f).GetOriginAccessControl(ctx, {str(c.input, "Id")}), [](const auto& o) {
            return json{{"OriginAccessControl", optional(o.OriginAccessControl, oac)}, {"ETag", o.ETag}};
          });
        });
  r.add("cloudfront", "CreateOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          const json& o = c.input.at("OriginAccessControlConfig");
          // The inner braces build the config and the outer ones the input. All five values are
          // text and matched by position, so a wrong order would compile and only show up as a
          // difference in the request.
          return out::of(client(f).CreateOriginAccessControl(
                             ctx, {{str(o, "Name"), str(o, "Description"), str(o, "SigningProtocol"),
                                    str(o, "SigningBehavior"), str(o, "OriginAccessControlOriginType")}}),
                         [](const auto& out) {
                           return json{{"OriginAccessControl", optional(out.OriginAccessControl, oac)},
                                       {"Location", out.Location},
                                       {"ETag", out.ETag}};
                         });
        });
  r.add("cloudfront", "DeleteOriginAccessControl",
        [](const Context& ctx, const Case& c, const ClientFactory& f) {
          return out::of(
              client(f).DeleteOriginAccessControl(ctx, {str(c.input, "Id"), str(c.input, "IfMatch")}));
        });
  // A case without Stage passes empty text here, not an unset value.
  r.add("cloudfront", "DescribeFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        client(f).DescribeFunction(ctx, {str(c.input, "Name"), str(c.input, "Stage")}), [](const auto& o) {
          return json{{"FunctionSummary", optional(o.FunctionSummary, functionSummary)}, {"ETag", o.ETag}};
        });
  });
  r.add("cloudfront", "GetFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(
        client(f).GetFunction(ctx, {str(c.input, "Name"), str(c.input, "Stage")}), [](const auto& o) {
          // The code is the response's payload and goes through out::blob, not out as a plain
          // string. ETag and ContentType are compared next to it.
          return json{
              {"FunctionCode", out::blob(o.FunctionCode)}, {"ETag", o.ETag}, {"ContentType", o.ContentType}};
        });
  });
  r.add("cloudfront", "CreateFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // This local hides the config() converter inside the lambda; here it is the case's
    // FunctionConfig object.
    const json& config = c.input.at("FunctionConfig");
    // The order is name, config, code. The last empty braces value-initialise a fourth member that
    // no key of the case feeds.
    return out::of(client(f).CreateFunction(ctx, {str(c.input, "Name"),
                                                  {str(config, "Comment"), str(config, "Runtime")},
                                                  utf8(c.input.at("FunctionCode")),
                                                  {}}),
                   [](const auto& o) {
                     return json{{"FunctionSummary", optional(o.FunctionSummary, functionSummary)},
                                 {"Location", o.Location},
                                 {"ETag", o.ETag}};
                   });
  });
  r.add("cloudfront", "UpdateFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    const json& config = c.input.at("FunctionConfig");
    // Unlike creation, IfMatch stands second, ahead of the config and the code.
    return out::of(
        client(f).UpdateFunction(ctx, {str(c.input, "Name"),
                                       str(c.input, "IfMatch"),
                                       {str(config, "Comment"), str(config, "Runtime")},
                                       utf8(c.input.at("FunctionCode"))}),
        [](const auto& o) {
          return json{{"FunctionSummary", optional(o.FunctionSummary, functionSummary)}, {"ETag", o.ETag}};
        });
  });
  // The published function comes back as a summary only, so there is no ETag key to expect.
  r.add("cloudfront", "PublishFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).PublishFunction(ctx, {str(c.input, "Name"), str(c.input, "IfMatch")}),
                   [](const auto& o) {
                     return json{{"FunctionSummary", optional(o.FunctionSummary, functionSummary)}};
                   });
  });
  r.add("cloudfront", "ListFunctions", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Stage follows the paging pair, so this input has three positions where the other
    // account-wide listings have two.
    return out::of(
        client(f).ListFunctions(ctx,
                                {str(c.input, "Marker"), optInt(c.input, "MaxItems"), str(c.input, "Stage")}),
        [](const auto& o) {
          // The listing has no IsTruncated.
          return json{{"FunctionList",
                       {{"Items", out::list(o.Items, functionSummary)}, {"NextMarker", o.NextMarker}}}};
        });
  });
  r.add("cloudfront", "DeleteFunction", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).DeleteFunction(ctx, {str(c.input, "Name"), str(c.input, "IfMatch")}));
  });
  // Recorded for the whole service, so it covers each CloudFront operation and not a single case.
  r.knownDifference(
      "cloudfront", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. CloudFront does not need it.");
}

}  // namespace vorlis::conformance
