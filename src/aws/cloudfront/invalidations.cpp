/*
 * Implements the calls that ask CloudFront to drop cached paths of a distribution and that follow
 * the progress of such requests. An invalidation lives under its distribution, so the paths start
 * from the distribution's Id. Creation returns while the work may still be going on; a caller
 * takes the Id from the answer and fetches the invalidation again until its Status says it is
 * completed.
 */
#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/codec.hpp"
#include "aws/cloudfront/wire.hpp"
#include "aws/pagination.hpp"
#include "aws/protocol/restxml.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// For distribution "E1" this gives /distribution/E1/invalidation, used as it stands to create and
// list. Fetching one invalidation appends its own Id.
std::string invalidationPath(std::string_view distributionId) {
  return "/distribution/" + restxml::encodeLabel(distributionId) + "/invalidation";
}

Result<std::optional<Invalidation>> invalidationPayload(std::string_view operation, std::string_view body) {
  VORLIS_ASSIGN(auto doc, wire::parseOptionalBody(operation, body));
  // An empty body is a success without a payload, so a caller must test the optional before it
  // reads the Id or Status.
  if (!doc) return std::optional<Invalidation>();
  return std::optional<Invalidation>(codec::readInvalidation(doc->root()));
}

}  // namespace

// Sending the same batch again with the same CallerReference does not start a second invalidation,
// so a retry should keep the reference and a new request needs a fresh one.
Result<CreateInvalidationOutput> Client::CreateInvalidation(const Context& ctx,
                                                            const CreateInvalidationInput& input) {
  auto req = wire::request("CreateInvalidation", "POST", invalidationPath(input.DistributionId));
  wire::setXmlBody(req, codec::invalidationBatchXml(input.InvalidationBatch));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  CreateInvalidationOutput out;
  VORLIS_ASSIGN(out.Invalidation, invalidationPayload(req.operation, resp.body));
  out.Location = wire::header(resp.headers, "Location");
  return out;
}

Result<GetInvalidationOutput> Client::GetInvalidation(const Context& ctx, const GetInvalidationInput& input) {
  // Both Ids are encoded separately and joined by a literal slash, which keeps them two path
  // labels: "E1" and "I1" give /distribution/E1/invalidation/I1.
  auto req = wire::request("GetInvalidation", "GET",
                           invalidationPath(input.DistributionId) + "/" + restxml::encodeLabel(input.Id));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  GetInvalidationOutput out;
  VORLIS_ASSIGN(out.Invalidation, invalidationPayload(req.operation, resp.body));
  return out;
}

Result<ListInvalidationsOutput> Client::ListInvalidations(const Context& ctx,
                                                          const ListInvalidationsInput& input) {
  auto req = wire::request("ListInvalidations", "GET", invalidationPath(input.DistributionId));
  wire::addPaging(req, input.Marker, input.MaxItems);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  ListInvalidationsOutput out;
  // Without matching elements the loop does not run, and the page is a success with empty Items.
  for (const auto& n : xml::items(doc.root(), "InvalidationSummary"))
    out.Items.push_back(codec::readInvalidationSummary(n));
  out.IsTruncated = wire::boolText(doc.root(), "IsTruncated");
  out.NextMarker = wire::text(doc.root(), "NextMarker");
  return out;
}

Result<std::vector<InvalidationSummary>> Client::ListAllInvalidations(const Context& ctx,
                                                                      std::string_view distributionId) {
  return allPages<InvalidationSummary>(
      "CloudFront ListInvalidations", "marker",
      [&](const std::string& marker) -> Result<Page<InvalidationSummary>> {
        // Every page needs the distribution's Id again, as the marker gives only the position
        // within the listing.
        VORLIS_ASSIGN(
            ListInvalidationsOutput out,
            ListInvalidations(ctx, {.DistributionId = std::string(distributionId), .Marker = marker}));
        // A marker is passed on only while IsTruncated is true; otherwise the empty string ends
        // the walk, even if the answer held a NextMarker.
        return Page<InvalidationSummary>{std::move(out.Items), out.IsTruncated ? out.NextMarker : ""};
      });
}

}  // namespace vorlis::aws::cloudfront
