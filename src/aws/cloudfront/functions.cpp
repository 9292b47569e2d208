/*
 * Implements the CloudFront Functions calls: creating, reading, updating, publishing, listing and
 * deleting small edge scripts. Names become paths and stages become query values through the local
 * helpers, and service_ sends the request. Most answers are XML summaries with an ETag in the
 * headers, but fetching the code returns the body as it came. The usual order is create or update,
 * then publish, with the latest ETag passed along as IfMatch.
 */
#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/codec.hpp"
#include "aws/cloudfront/wire.hpp"
#include "aws/pagination.hpp"
#include "aws/protocol/restxml.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// Base path for the calls on one function: "f1" gives /function/f1, to which describing adds
// /describe and publishing adds /publish. Encoding happens here, so callers pass the name raw;
// encoding it beforehand would do it twice.
std::string functionPath(std::string_view name) {
  return "/function/" + restxml::encodeLabel(name);
}

Result<std::optional<FunctionSummary>> summaryPayload(std::string_view operation, std::string_view body) {
  VORLIS_ASSIGN(auto doc, wire::parseOptionalBody(operation, body));
  if (!doc) return std::optional<FunctionSummary>();
  // The summary reader returns a plain value and not a Result, so parsing the body is the only
  // step here that reports an error.
  return std::optional<FunctionSummary>(codec::readFunctionSummary(doc->root()));
}

// An empty stage adds no Stage key at all, rather than a key with an empty value.
void addStage(OperationRequest& req, std::string_view stage) {
  if (!stage.empty()) req.query.push_back({"Stage", std::string(stage)});
}

}  // namespace

Result<DescribeFunctionOutput> Client::DescribeFunction(const Context& ctx,
                                                        const DescribeFunctionInput& input) {
  // The describe path yields the summary and ETag without the code; the bare function path is the
  // one that returns the code.
  auto req = wire::request("DescribeFunction", "GET", functionPath(input.Name) + "/describe");
  addStage(req, input.Stage);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  DescribeFunctionOutput out;
  VORLIS_ASSIGN(out.FunctionSummary, summaryPayload(req.operation, resp.body));
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

Result<GetFunctionOutput> Client::GetFunction(const Context& ctx, const GetFunctionInput& input) {
  auto req = wire::request("GetFunction", "GET", functionPath(input.Name));
  addStage(req, input.Stage);
  // The limit is part of the request, so it has to be set before the call. The body here is the
  // function's code, which is why the bound is the one for code size.
  req.receive.maxBodyBytes = kMaxFunctionCodeBytes;
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  // Moving the body out leaves resp.headers untouched, so the initialisers after it can still read
  // them. No XML is parsed, and an empty body simply gives empty code.
  return GetFunctionOutput{.FunctionCode = std::move(resp.body),
                           .ETag = wire::header(resp.headers, "ETag"),
                           .ContentType = wire::header(resp.headers, "Content-Type")};
}

Result<CreateFunctionOutput> Client::CreateFunction(const Context& ctx, const CreateFunctionInput& input) {
  auto req = wire::request("CreateFunction", "POST", "/function");
  // The name goes into the body because the path names only the collection. Tags are passed by
  // address, since the same builder serves updates, which have none.
  wire::setXmlBody(req, codec::functionRequestXml("CreateFunctionRequest", input.Name, input.FunctionConfig,
                                                  input.FunctionCode, &input.Tags));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  CreateFunctionOutput out;
  VORLIS_ASSIGN(out.FunctionSummary, summaryPayload(req.operation, resp.body));
  out.Location = wire::header(resp.headers, "Location");
  out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

Result<UpdateFunctionOutput> Client::UpdateFunction(const Context& ctx, const UpdateFunctionInput& input) {
  auto req = wire::request("UpdateFunction", "PUT", functionPath(input.Name));
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  // The path already names the function, so the name is left empty here, and the null pointer says
  // that an update carries no tags. Configuration and code are both sent, so the caller must
  // supply both even to change one.
  wire::setXmlBody(req, codec::functionRequestXml("UpdateFunctionRequest", "", input.FunctionConfig,
                                                  input.FunctionCode, nullptr));
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  UpdateFunctionOutput out;
  VORLIS_ASSIGN(out.FunctionSummary, summaryPayload(req.operation, resp.body));
  // AWS's model binds this operation's ETag to a header spelled "ETtag", and the service sends it
  // so; a proxy or a corrected service may send the usual spelling instead.
  out.ETag = wire::header(resp.headers, "ETtag");
  // With only "ETag: E2" in the answer, the first lookup gives an empty string and this one gives
  // "E2". When both headers are present, "ETtag" wins.
  if (out.ETag.empty()) out.ETag = wire::header(resp.headers, "ETag");
  return out;
}

// Copies the DEVELOPMENT stage to LIVE, so IfMatch must be the ETag of the development stage, as
// an update returns it. The request has no body: the path and the header say everything.
Result<PublishFunctionOutput> Client::PublishFunction(const Context& ctx, const PublishFunctionInput& input) {
  auto req = wire::request("PublishFunction", "POST", functionPath(input.Name) + "/publish");
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  PublishFunctionOutput out;
  VORLIS_ASSIGN(out.FunctionSummary, summaryPayload(req.operation, resp.body));
  return out;
}

Result<ListFunctionsOutput> Client::ListFunctions(const Context& ctx, const ListFunctionsInput& input) {
  auto req = wire::request("ListFunctions", "GET", "/function");
  wire::addPaging(req, input.Marker, input.MaxItems);
  // Narrows the listing to one stage; when empty, the request carries no such filter.
  addStage(req, input.Stage);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  ListFunctionsOutput out;
  for (const auto& n : xml::items(doc.root(), "FunctionSummary"))
    out.Items.push_back(codec::readFunctionSummary(n));
  out.NextMarker = wire::text(doc.root(), "NextMarker");
  return out;
}

Result<std::vector<FunctionSummary>> Client::ListAllFunctions(const Context& ctx, std::string_view stage) {
  // The listing has no IsTruncated: a NextMarker alone announces another page.
  return allPages<FunctionSummary>(
      "CloudFront ListFunctions", "marker", [&](const std::string& marker) -> Result<Page<FunctionSummary>> {
        // The stage is repeated for every page, so that later pages are filtered like the first.
        // The view is copied because the input struct owns its string.
        VORLIS_ASSIGN(ListFunctionsOutput out,
                      ListFunctions(ctx, {.Marker = marker, .Stage = std::string(stage)}));
        return Page<FunctionSummary>{std::move(out.Items), std::move(out.NextMarker)};
      });
}

// CloudFront refuses to delete a function that a distribution still uses, so its associations must
// be removed first.
Status Client::DeleteFunction(const Context& ctx, const DeleteFunctionInput& input) {
  auto req = wire::request("DeleteFunction", "DELETE", functionPath(input.Name));
  wire::setIfPresent(req.headers, "If-Match", input.IfMatch);
  VORLIS_TRY(service_->call(ctx, req));
  return {};
}

}  // namespace vorlis::aws::cloudfront
