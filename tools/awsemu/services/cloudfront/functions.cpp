// CloudFront Functions: a DEVELOPMENT stage that create and update write, and a LIVE stage that
// publish copies it to. Each stage has its own ETag; update, publish and delete require the
// DEVELOPMENT one.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "awsemu/services/cloudfront/call.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/crypto.hpp"

namespace awsemu::cloudfront {
namespace {

// The limit applies to the decoded code, not to the base64 text that carries it: 10240 bytes of
// code arrive as 13656 base64 characters and still pass.
constexpr std::size_t kMaxCodeBytes = 10 * 1024;

// Names are compared and listed byte by byte, so the accepted set is plain letters, digits, '-'
// and '_', from 1 to 64 of them. The lambda takes unsigned char because std::isalnum is undefined
// for negative char values, which bytes above 127 can be.
bool validName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

// An exact, case-sensitive match. A missing Runtime fails here too, so readInput needs no separate
// check for it.
bool validRuntime(std::string_view runtime) {
  return runtime == "cloudfront-js-1.0" || runtime == "cloudfront-js-2.0";
}

// The stage a request names: DEVELOPMENT when absent.
std::string stageOf(const Request& request) {
  // The value is passed on unchecked. getFunction and listFunctions compare it with the two stage
  // names themselves and answer 400 for anything else.
  return request.queryParam("Stage").value_or("DEVELOPMENT");
}

// What a create and an update have in common. `code` holds the decoded bytes, and the callers move
// all three strings into a new FunctionStage.
struct FunctionInput {
  std::string comment;
  std::string runtime;
  std::string code;
};

// Reads FunctionConfig and FunctionCode of a create or update body; an error answer on failure.
std::optional<Response> readInput(const CloudFront::Call& call, const pugi::xml_node& root,
                                  FunctionInput& out) {
  // The checks run in a fixed order, and the first that fails decides the answer: config, runtime,
  // code present, base64, empty, size. `out` may be half filled by then, so a caller has to drop
  // it when a Response comes back.
  pugi::xml_node config = root.child("FunctionConfig");
  if (!config) return call.error(400, "InvalidArgument", "FunctionConfig is required.");
  out.comment = xml::textOr(config, "Comment");
  out.runtime = xml::textOr(config, "Runtime");
  if (!validRuntime(out.runtime))
    return call.error(400, "InvalidArgument", "Unsupported function runtime: " + out.runtime);
  auto encoded = xml::text(root, "FunctionCode");
  if (!encoded) return call.error(400, "InvalidArgument", "FunctionCode is required.");
  // Decoding comes before the empty and size checks because both are about the real code.
  auto decoded = vorlis::crypto::base64Decode(*encoded);
  if (!decoded) return call.error(400, "InvalidArgument", "FunctionCode is not valid base64.");
  // Copied as a range rather than through a C string, so a zero byte in the code does not cut it
  // short.
  out.code.assign(decoded->begin(), decoded->end());
  if (out.code.empty()) return call.error(400, "InvalidArgument", "FunctionCode must not be empty.");
  // Exactly 10240 bytes is accepted; 10241 is the first size refused.
  if (out.code.size() > kMaxCodeBytes)
    return call.error(413, "FunctionSizeLimitExceeded", "The function is too large: at most 10 KB of code.");
  return std::nullopt;
}

}  // namespace

namespace {

// Writes one FunctionSummary for both the single-function answers and the list. The caller
// supplies status, stage name and ARN, since these depend on more than the stage itself. The
// creation time belongs to the function, while the modification time belongs to the stage shown.
void appendSummary(pugi::xml_node parent, const Function& f, const FunctionStage& stage,
                   std::string_view stageName, std::string_view status, std::string_view arn) {
  pugi::xml_node s = xml::add(parent, "FunctionSummary");
  xml::add(s, "Name", f.name);
  xml::add(s, "Status", status);
  pugi::xml_node config = xml::add(s, "FunctionConfig");
  xml::add(config, "Comment", stage.comment);
  xml::add(config, "Runtime", stage.runtime);
  pugi::xml_node meta = xml::add(s, "FunctionMetadata");
  xml::add(meta, "FunctionARN", arn);
  xml::add(meta, "Stage", stageName);
  xml::add(meta, "CreatedTime", iso8601(f.created));
  xml::add(meta, "LastModifiedTime", iso8601(stage.modified));
}

// The summary of one stage of `f` as the single element of `doc`.
void summaryDocument(pugi::xml_document& doc, const Function& f, bool live, bool associated,
                     const std::string& arn) {
  // With `live` set, f.live must hold a value, because the optional is dereferenced unchecked.
  // describeFunction tests for it first, and publishFunction has just assigned it.
  const FunctionStage& stage = live ? *f.live : f.development;
  // Unpublished edits show on the DEVELOPMENT stage alone and take precedence over association. A
  // published function that is edited again while attached reads UNPUBLISHED for DEVELOPMENT but
  // DEPLOYED for LIVE.
  std::string status = !live && f.changedSincePublish ? "UNPUBLISHED"
                       : associated                   ? "DEPLOYED"
                                                      : "UNASSOCIATED";
  appendSummary(doc, f, stage, live ? "LIVE" : "DEVELOPMENT", status, arn);
}

}  // namespace

// Validates everything before it touches functions_, so a refused request leaves no trace. The new
// function has a DEVELOPMENT stage and no LIVE one, and changedSincePublish keeps its default of
// true, which makes the reported status UNPUBLISHED.
Response CloudFront::createFunction(Call& call) {
  auto doc = xml::parse(call.request.body);
  if (!doc) return call.error(400, "MissingBody", "This operation requires a body.");
  pugi::xml_node root = doc->document_element();
  // A CloudFront that does not know the element refuses the document before it reads any member.
  if (root.child("Tags") && call.behaviour.createFunctionTags == CreateFunctionTags::kRefuse)
    return call.error(400, "MalformedInput", "Unexpected element Tags in CreateFunctionRequest.");
  std::string name = xml::textOr(root, "Name");
  if (!validName(name)) return call.error(400, "InvalidArgument", "Invalid function name: " + name);
  FunctionInput input;
  if (auto problem = readInput(call, root, input)) return *problem;
  // Names are unique within an account, so two accounts can each own a function of the same name.
  if (findFunction(name, call.account) != nullptr)
    return call.error(409, "FunctionAlreadyExists",
                      "A function with the same name already exists in this account.");
  Function f;
  f.name = name;
  f.accountId = call.account;
  f.created = call.now;
  // The member order must match FunctionStage: code, comment, runtime, etag, modified. The first
  // three are all strings, so swapping them would compile and store the wrong values. `input` is
  // spent after this.
  f.development = {std::move(input.code), std::move(input.comment), std::move(input.runtime), newResourceId(),
                   call.now};
  // Recent API revisions take the tags with the create; older ones ignore them.
  if (call.behaviour.functionTags && call.behaviour.createFunctionTags == CreateFunctionTags::kApply) {
    // A request without Tags or Items yields null nodes and no iterations. For a key sent twice,
    // setTag keeps the first position and the last value.
    for (pugi::xml_node tag : root.child("Tags").child("Items").children("Tag"))
      setTag(f.tags, xml::textOr(tag, "Key"), xml::textOr(tag, "Value"));
  }
  // The list receives a copy, so the answer below can go on reading the local `f`. Growing
  // functions_ may also move its elements, so pointers from findFunction should not be kept across
  // this.
  functions_.push_back(f);
  pugi::xml_document out;
  // A function that has just been created cannot be attached to a distribution yet, so
  // `associated` is passed as false without a lookup.
  summaryDocument(out, f, false, false, functionArn(f));
  Response r = call.xml(201, out);
  r.headers["ETag"] = f.development.etag;
  r.headers["Location"] = "https://cloudfront.amazonaws.com/2020-05-31/function/" + functionArn(f);
  return r;
}

Response CloudFront::describeFunction(Call& call) {
  Function* f = findFunction(call.segments[1], call.account);
  // The default comes from the behaviour settings, unlike in getFunction, which uses stageOf. It
  // goes through the same check as a value from the request.
  std::string stage = call.request.queryParam("Stage").value_or(call.behaviour.describeDefaultStage);
  if (stage != "DEVELOPMENT" && stage != "LIVE")
    return call.error(400, "InvalidArgument", "Invalid stage: " + stage);
  bool live = stage == "LIVE";
  // A function that exists but was not published yet answers a LIVE request as if it did not
  // exist. This test also guards the dereferences of f->live below.
  if (f == nullptr || (live && !f->live)) return call.missing(kNoSuchFunction);
  pugi::xml_document out;
  std::string arn = functionArn(*f);
  summaryDocument(out, *f, live, functionAssociated(arn), arn);
  Response r = call.xml(200, out);
  // Each stage reports its own ETag. Only the DEVELOPMENT one works as If-Match for a later
  // change.
  r.headers["ETag"] = live ? f->live->etag : f->development.etag;
  return r;
}

Response CloudFront::getFunction(Call& call) {
  Function* f = findFunction(call.segments[1], call.account);
  std::string stage = stageOf(call.request);
  if (stage != "DEVELOPMENT" && stage != "LIVE")
    return call.error(400, "InvalidArgument", "Invalid stage: " + stage);
  bool live = stage == "LIVE";
  if (f == nullptr || (live && !f->live)) return call.missing(kNoSuchFunction);
  const FunctionStage& s = live ? *f->live : f->development;
  // Built by hand instead of with call.xml, because the body is the stage's raw code: neither XML
  // nor base64. Comment and runtime are therefore not part of this answer; describeFunction gives
  // those.
  Response r;
  r.status = 200;
  r.body = s.code;
  r.headers["Content-Type"] = "application/octet-stream";
  r.headers["ETag"] = s.etag;
  r.headers["x-amz-request-id"] = call.request.requestId;
  return r;
}

Response CloudFront::updateFunction(Call& call) {
  // The lookup and the ETag condition are settled before the body is read, so their error wins
  // over that of a malformed body.
  auto changing = call.changing(findFunction(call.segments[1], call.account), kNoSuchFunction);
  if (!changing) return changing.error();
  Function* f = *changing;
  auto doc = xml::parse(call.request.body);
  if (!doc) return call.error(400, "MissingBody", "This operation requires a body.");
  FunctionInput input;
  if (auto problem = readInput(call, doc->document_element(), input)) return *problem;
  // The whole DEVELOPMENT stage is replaced, so a Comment left out of the request does not keep
  // its old text. The fresh ETag makes the one the client just used stale, and the LIVE stage
  // stays as it was until the next publish.
  f->development = {std::move(input.code), std::move(input.comment), std::move(input.runtime),
                    newResourceId(), call.now};
  f->changedSincePublish = true;
  pugi::xml_document out;
  std::string arn = functionArn(*f);
  summaryDocument(out, *f, false, functionAssociated(arn), arn);
  Response r = call.xml(200, out);
  // AWS names this header ETtag; clients read the new ETag from it.
  r.headers["ETtag"] = f->development.etag;
  return r;
}

Response CloudFront::publishFunction(Call& call) {
  auto changing = call.changing(findFunction(call.segments[1], call.account), kNoSuchFunction);
  if (!changing) return changing.error();
  Function* f = *changing;
  // Works on a copy, so DEVELOPMENT keeps its ETag and a client can update again with the one it
  // holds. LIVE gets its own ETag and the publish time as its modification time.
  FunctionStage live = f->development;
  live.etag = newResourceId();
  live.modified = call.now;
  f->live = std::move(live);
  // Cleared before the summary is built, and set again by the next update. Until then DEVELOPMENT
  // reports its association instead of UNPUBLISHED.
  f->changedSincePublish = false;
  pugi::xml_document out;
  std::string arn = functionArn(*f);
  summaryDocument(out, *f, true, functionAssociated(arn), arn);
  return call.xml(200, out);
}

Response CloudFront::deleteFunction(Call& call) {
  auto changing = call.changing(findFunction(call.segments[1], call.account), kNoSuchFunction);
  if (!changing) return changing.error();
  Function* f = *changing;
  // Checked after the ETag condition, so a stale ETag is reported ahead of the attachment.
  if (functionAssociated(functionArn(*f)))
    return call.error(409, "FunctionInUse",
                      "Cannot delete the function because it's attached to one or more cache behaviors.");
  // Copied because `f` points into functions_, and remove_if moves elements over one another while
  // the lambda is still comparing. Reading f->name there could compare against another function's
  // name.
  std::string name = f->name;
  std::string account = f->accountId;
  functions_.erase(
      std::remove_if(functions_.begin(), functions_.end(),
                     [&](const Function& x) { return x.name == name && x.accountId == account; }),
      functions_.end());
  return Response::empty(204);
}

Response CloudFront::listFunctions(Call& call) {
  std::string stage = stageOf(call.request);
  if (stage != "DEVELOPMENT" && stage != "LIVE")
    return call.error(400, "InvalidArgument", "Invalid stage: " + stage);
  bool live = stage == "LIVE";
  // Pointers into functions_ avoid copying the code of each function. They stay valid because
  // nothing in this method changes the list.
  std::vector<const Function*> mine;
  for (const auto& f : functions_) {
    // For LIVE, functions without a published stage are left out, which is what allows *f.live to
    // be read in the loop below.
    if (f.accountId == call.account && (!live || f.live)) mine.push_back(&f);
  }
  // functions_ is in order of creation. Paging by name needs a sorted list, so that "everything
  // after the marker" is one unbroken run.
  std::sort(mine.begin(), mine.end(), [](const Function* a, const Function* b) { return a->name < b->name; });
  std::string marker = call.request.queryParam("Marker").value_or("");
  std::size_t start = 0;
  if (!marker.empty()) {
    // Compares by order, not by equality, so paging goes on correctly even if the function named
    // by the marker was deleted in between. With names a, b, c and marker b, start becomes 2.
    while (start < mine.size() && mine[start]->name <= marker)
      ++start;
  }
  int max = 100;
  // An absent, non-numeric, zero or negative MaxItems leaves the page size at 100.
  if (auto text = call.request.queryParam("MaxItems"); text && std::atoi(text->c_str()) > 0)
    max = std::atoi(text->c_str());
  std::size_t end = std::min(mine.size(), start + static_cast<std::size_t>(max));
  pugi::xml_document out;
  pugi::xml_node list = xml::add(out, "FunctionList");
  // The marker is the last name on this page, and the next request skips names up to and including
  // it. Since max is at least 1, end is at least 1 and the index is valid.
  if (end < mine.size()) xml::add(list, "NextMarker", mine[end - 1]->name);
  xml::add(list, "MaxItems", std::to_string(max));
  xml::add(list, "Quantity", std::to_string(end - start));
  // With nothing to show, Items is left out and Quantity is 0. This also covers a marker beyond
  // the last name, where start equals end.
  if (end > start) {
    pugi::xml_node items = xml::add(list, "Items");
    for (std::size_t i = start; i < end; ++i) {
      const Function& f = *mine[i];
      std::string arn = functionArn(f);
      bool associated = functionAssociated(arn);
      const FunctionStage& s = live ? *f.live : f.development;
      // The same choice as in summaryDocument, which can't be called here because it writes a
      // whole document. A change to the status rules belongs in both places.
      std::string status = !live && f.changedSincePublish ? "UNPUBLISHED"
                           : associated                   ? "DEPLOYED"
                                                          : "UNASSOCIATED";
      appendSummary(items, f, s, stage, status, arn);
    }
  }
  return call.xml(200, out);
}

}  // namespace awsemu::cloudfront
