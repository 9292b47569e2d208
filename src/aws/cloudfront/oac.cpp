/*
 * Implements the calls that list, fetch, create and delete origin access controls, the settings by
 * which CloudFront signs its requests to an origin. Requests go out through service_; single
 * objects come back as an optional payload with an ETag, listings as pages of summaries. Deleting
 * takes the ETag of an earlier fetch or creation as IfMatch.
 */
#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/codec.hpp"
#include "aws/cloudfront/wire.hpp"
#include "aws/pagination.hpp"
#include "aws/protocol/restxml.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// Shared by fetching and creating, which both answer with the full object. An empty body gives an
// unset optional and not an error, while XML that cannot be parsed gives an error.
Result<std::optional<OriginAccessControl>> oacPayload(std::string_view operation, std::string_view body) {
  VORLIS_ASSIGN(auto doc, wire::parseOptionalBody(operation, body));
  if (!doc) return std::optional<OriginAccessControl>();
  return std::optional<OriginAccessControl>(codec::readOriginAccessControl(doc->root()));
}

}  // namespace

Result<ListOriginAccessControlsOutput> Client::ListOriginAccessControls(
    const Context& ctx, const ListOriginAccessControlsInput& input) {
  auto req = wire::request("ListOriginAccessControls", "GET", "/origin-access-control");
  // Marker and MaxItems both come from the caller, so this returns one page and leaves it to the
  // caller to ask for the next.
  wire::addPaging(req, input.Marker, input.MaxItems);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  ListOriginAccessControlsOutput out;
  // Listings hold summary elements, which have their own reader and type, apart from the full
  // object that oacPayload reads.
  for (const auto& n : xml::items(doc.root(), "OriginAccessControlSummary"))
    out.Items.push_back(codec::readOriginAccessControlSummary(n));
  out.IsTruncated = wire::boolText(doc.root(), "IsTruncated");
  out.NextMarker = wire::text(doc.root(), "NextMarker");
  return out;
}

// Gathers the summaries of all pages by calling the single-page listing with each marker in turn;
// MaxItems is left unset, so the page size is the service's choice.
Result<std::vector<OriginAccessControlSummary>> Client::ListAllOriginAccessControls(const Context& ctx) {
  return allPages<OriginAccessControlSummary>(
      "CloudFront ListOriginAccessControls", "marker",
      [&](const std::string& marker) -> Result<Page<OriginAccessControlSummary>> {
        VORLIS_ASSIGN(ListOriginAccessControlsOutput out, ListOriginAccessControls(ctx, {.Marker = marker}));
        // The marker counts only while IsTruncated is true. A last page with NextMarker "M3" and
        // IsTruncated false hands on "", which ends the walk.
        return Page<OriginAccessControlSummary>{std::move(out.Items), out.IsTruncated ? out.NextMarker : ""};
      });
}

Result<GetOriginAccessControlOutput> Client::GetOriginAccessControl(
    const Context& ctx, const GetOriginAccessControlInput& input) {
  auto req = wire::request("GetOriginAccessControl", "GET",
                           "/origin-access-control/" + restxml::encodeLabel(input.Id));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  GetOriginAccessControlOutput out;
  VORLIS_ASSIGN(out.OriginAccessControl, oacPayload(req.operation, resp.body));
  // Read from the headers, so it is filled even when the body is empty. Keep it for
  // DeleteOriginAccessControl.
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

Result<CreateOriginAccessControlOutput> Client::CreateOriginAccessControl(
    const Context& ctx, const CreateOriginAccessControlInput& input) {
  auto req = wire::request("CreateOriginAccessControl", "POST", "/origin-access-control");
  // Only the configuration is sent; the Id is assigned by the service and arrives in the payload.
  wire::setXmlBody(req, codec::originAccessControlConfigXml(input.OriginAccessControlConfig));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  CreateOriginAccessControlOutput out;
  VORLIS_ASSIGN(out.OriginAccessControl, oacPayload(req.operation, resp.body));
  out.Location = wire::header(resp.headers, "Location");
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

// CloudFront refuses to delete a control that a distribution still uses, so it must first be
// detached from its origins.
Status Client::DeleteOriginAccessControl(const Context& ctx, const DeleteOriginAccessControlInput& input) {
  auto req = wire::request("DeleteOriginAccessControl", "DELETE",
                           "/origin-access-control/" + restxml::encodeLabel(input.Id));
  // Ties the deletion to the version the caller last saw; if the control has changed since, the
  // service refuses and the caller must fetch it again.
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  // Only failure matters here: the response is dropped, and an empty Status reports success.
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

}  // namespace vorlis::aws::cloudfront
