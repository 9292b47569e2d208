/*
 * Implements the client's constructors and its distribution and tagging calls on CloudFront's
 * REST-XML API. An operation builds a request, adds what it needs of query, headers and XML body,
 * sends it through the shared service_ and reads the answer into an output struct; a step that
 * fails ends the method with its error. The ETag from a read is what the caller hands back as
 * IfMatch to update or delete, so a read comes first. Listings are offered page by page or
 * gathered whole.
 */
#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/codec.hpp"
#include "aws/cloudfront/wire.hpp"
#include "aws/pagination.hpp"
#include "aws/protocol/restxml.hpp"

namespace vorlis::aws::cloudfront {
namespace {

using restxml::encodeLabel;

// The Distribution payload of a create or update answer; absent for an empty body.
Result<std::optional<Distribution>> distributionPayload(std::string_view operation, std::string_view body) {
  // A bodiless answer ends as a success holding an empty optional, a failed parse as an error, so
  // callers must test the payload even after a successful call.
  VORLIS_ASSIGN(auto doc, wire::parseOptionalBody(operation, body));
  if (!doc) return std::optional<Distribution>();
  // Reading a distribution can fail by itself, so the value is unwrapped here before it goes into
  // the optional.
  VORLIS_ASSIGN(Distribution d, codec::readDistribution(doc->root()));
  return std::optional<Distribution>(std::move(d));
}

}  // namespace

// Shares ownership of an existing service client, so several clients can send through the same
// one.
Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

// Builds a new service client from the dependencies. CloudFront is a global service whose requests
// are signed for us-east-1, hence the fixed region.
Client::Client(ClientDependencies deps)
    : service_(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kCloudFront, "us-east-1"},
                                               std::move(deps))) {}

// Fetches a single page. To continue, pass the returned NextMarker as the next Marker while
// IsTruncated is true.
Result<ListDistributionsOutput> Client::ListDistributions(const Context& ctx,
                                                          const ListDistributionsInput& input) {
  auto req = wire::request("ListDistributions", "GET", "/distribution");
  wire::addPaging(req, input.Marker, input.MaxItems);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  // A listing has no meaning without its document, so there is no branch for an absent one, unlike
  // in the calls that return one distribution.
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  ListDistributionsOutput out;
  for (const auto& n : xml::items(doc.root(), "DistributionSummary"))
    out.Items.push_back(codec::readDistributionSummary(n));
  out.IsTruncated = wire::boolText(doc.root(), "IsTruncated");
  out.NextMarker = wire::text(doc.root(), "NextMarker");
  return out;
}

Result<std::vector<DistributionSummary>> Client::ListAllDistributions(const Context& ctx) {
  return allPages<DistributionSummary>(
      "CloudFront ListDistributions", "marker",
      [&](const std::string& marker) -> Result<Page<DistributionSummary>> {
        VORLIS_ASSIGN(ListDistributionsOutput out, ListDistributions(ctx, {.Marker = marker}));
        // IsTruncated decides whether the walk goes on, and an empty marker ends it. With
        // NextMarker "M2", the page carries "M2" when IsTruncated is true and "" when it is false.
        return Page<DistributionSummary>{std::move(out.Items), out.IsTruncated ? out.NextMarker : ""};
      });
}

Result<GetDistributionOutput> Client::GetDistribution(const Context& ctx, const GetDistributionInput& input) {
  auto req = wire::request("GetDistribution", "GET", "/distribution/" + encodeLabel(input.Id));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  GetDistributionOutput out;
  // Payload and ETag are filled independently: an empty body leaves Distribution unset, while the
  // ETag still comes from the headers.
  VORLIS_ASSIGN(out.Distribution, distributionPayload(req.operation, resp.body));
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

// Returns the pair that UpdateDistribution needs: edit the configuration, then send it back with
// this ETag as IfMatch. An Id of "E1" gives the path /distribution/E1/config.
Result<GetDistributionConfigOutput> Client::GetDistributionConfig(const Context& ctx,
                                                                  const GetDistributionConfigInput& input) {
  auto req =
      wire::request("GetDistributionConfig", "GET", "/distribution/" + encodeLabel(input.Id) + "/config");
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  GetDistributionConfigOutput out;
  out.ETag = wire::header(resp.headers, "ETag");
  VORLIS_ASSIGN(auto doc, wire::parseOptionalBody(req.operation, resp.body));
  if (doc) {
    VORLIS_ASSIGN(out.DistributionConfig, DistributionConfig::fromElement(doc->root()));
  }
  return out;
}

Result<CreateDistributionWithTagsOutput> Client::CreateDistributionWithTags(
    const Context& ctx, const CreateDistributionWithTagsInput& input) {
  auto req = wire::request("CreateDistributionWithTags", "POST", "/distribution");
  // The query key selects the creation variant whose body carries tags beside the configuration;
  // plain creation has the same method and path.
  req.query.push_back({"WithTags", ""});
  wire::setXmlBody(req, codec::distributionConfigWithTagsXml(input));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  CreateDistributionWithTagsOutput out;
  VORLIS_ASSIGN(out.Distribution, distributionPayload(req.operation, resp.body));
  out.Location = wire::header(resp.headers, "Location");
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

// Replaces the whole configuration, so the input must hold the full one as read, with the edits
// applied, and not just the changed fields. The request goes to the /config path, yet the answer
// is read as a full Distribution.
Result<UpdateDistributionOutput> Client::UpdateDistribution(const Context& ctx,
                                                            const UpdateDistributionInput& input) {
  auto req = wire::request("UpdateDistribution", "PUT", "/distribution/" + encodeLabel(input.Id) + "/config");
  // Lets the service refuse the update if the distribution has changed since the caller's read,
  // instead of overwriting that change.
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  wire::setXmlBody(req, input.DistributionConfig.toXml());
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  UpdateDistributionOutput out;
  VORLIS_ASSIGN(out.Distribution, distributionPayload(req.operation, resp.body));
  // An update gives the distribution a new ETag, so a following update or delete needs this one
  // and not the one just sent.
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

// CloudFront deletes only a disabled distribution, so an update that turns Enabled off has to
// come, and finish deploying, before this call.
Status Client::DeleteDistribution(const Context& ctx, const DeleteDistributionInput& input) {
  auto req = wire::request("DeleteDistribution", "DELETE", "/distribution/" + encodeLabel(input.Id));
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

Result<ListTagsForResourceOutput> Client::ListTagsForResource(const Context& ctx,
                                                              const ListTagsForResourceInput& input) {
  auto req = wire::request("ListTagsForResource", "GET", "/tagging");
  // The ARN travels as a query value and not as part of the path, so it does not go through
  // encodeLabel.
  req.query.push_back({"Resource", input.Resource});
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  return ListTagsForResourceOutput{wire::readTags(doc.root())};
}

Status Client::TagResource(const Context& ctx, const TagResourceInput& input) {
  auto req = wire::request("TagResource", "POST", "/tagging");
  // Tagging and untagging share one method and path; this value tells them apart.
  req.query.push_back({"Operation", "Tag"});
  req.query.push_back({"Resource", input.Resource});
  wire::setXmlBody(req, codec::tagsXml(input.Tags));
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

Status Client::UntagResource(const Context& ctx, const UntagResourceInput& input) {
  auto req = wire::request("UntagResource", "POST", "/tagging");
  req.query.push_back({"Operation", "Untag"});
  req.query.push_back({"Resource", input.Resource});
  // Removal goes by key alone, so the body lists keys without their values.
  wire::setXmlBody(req, codec::tagKeysXml(input.TagKeys));
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

}  // namespace vorlis::aws::cloudfront
