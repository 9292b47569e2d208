// Origin access controls: names unique per account, ETags on every read, If-Match on every change.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "awsemu/services/cloudfront/call.hpp"
#include "awsemu/services/xml_util.hpp"

namespace awsemu::cloudfront {
namespace {

// Used both as the root of a config-only answer and nested inside the full control, so `parent`
// may be a document or an element.
void appendConfig(pugi::xml_node parent, const OriginAccessControl& o) {
  pugi::xml_node c = xml::add(parent, "OriginAccessControlConfig");
  xml::add(c, "Name", o.name);
  xml::add(c, "Description", o.description);
  xml::add(c, "SigningProtocol", o.signingProtocol);
  xml::add(c, "SigningBehavior", o.signingBehavior);
  xml::add(c, "OriginAccessControlOriginType", o.originType);
}

void appendControl(pugi::xml_node parent, const OriginAccessControl& o) {
  pugi::xml_node node = xml::add(parent, "OriginAccessControl");
  xml::add(node, "Id", o.id);
  appendConfig(node, o);
}

// Reads an OriginAccessControlConfig body into `o`; an error answer when it is not valid.
std::optional<Response> readConfig(const CloudFront::Call& call, OriginAccessControl& o) {
  // Fills `o` field by field before checking, so on an error `o` is left partly overwritten and
  // must not be kept. Id, account and ETag are not touched; those belong to the callers.
  auto doc = xml::parse(call.request.body);
  // A body that does not parse and one with another root element get the same answer. The null
  // check has to come first, as the name is read through `doc`.
  if (!doc || std::string_view(doc->document_element().name()) != "OriginAccessControlConfig")
    return call.error(400, "MissingBody", "The request body has no OriginAccessControlConfig.");
  pugi::xml_node c = doc->document_element();
  o.name = xml::textOr(c, "Name");
  o.description = xml::textOr(c, "Description");
  o.signingProtocol = xml::textOr(c, "SigningProtocol");
  o.signingBehavior = xml::textOr(c, "SigningBehavior");
  o.originType = xml::textOr(c, "OriginAccessControlOriginType");
  if (o.name.empty() || o.name.size() > 64)
    return call.error(400, "InvalidArgument", "Name must have 1 to 64 characters.");
  // These values are matched exactly and case-sensitively, so a member left out of the request is
  // refused as well. Description is the one member without a check.
  if (o.signingProtocol != "sigv4")
    return call.error(400, "InvalidArgument", "SigningProtocol must be sigv4.");
  if (o.signingBehavior != "never" && o.signingBehavior != "always" && o.signingBehavior != "no-override")
    return call.error(400, "InvalidArgument", "Invalid SigningBehavior: " + o.signingBehavior);
  if (o.originType != "s3" && o.originType != "mediastore" && o.originType != "lambda" &&
      o.originType != "mediapackagev2")
    return call.error(400, "InvalidArgument", "Invalid OriginAccessControlOriginType: " + o.originType);
  return std::nullopt;
}

}  // namespace

Response CloudFront::createOriginAccessControl(Call& call) {
  OriginAccessControl o;
  if (auto problem = readConfig(call, o)) return *problem;
  // The name has to be free within the account only; another account may use the same one. The
  // check runs before an id is assigned, so a conflict stores nothing.
  for (const auto& other : accessControls_) {
    if (other.accountId == call.account && other.name == o.name)
      return call.error(409, "OriginAccessControlAlreadyExists",
                        "An origin access control with the specified parameters already exists.");
  }
  // The id stays for the lifetime of the control, while the ETag drawn two lines below is replaced
  // on each update.
  o.id = newResourceId();
  o.accountId = call.account;
  o.etag = newResourceId();
  // Stores a copy; the answer is built from the local `o`.
  accessControls_.push_back(o);
  pugi::xml_document out;
  appendControl(out, o);
  Response r = call.xml(201, out);
  r.headers["ETag"] = o.etag;
  r.headers["Location"] = "https://cloudfront.amazonaws.com/2020-05-31/origin-access-control/" + o.id;
  return r;
}

// Serves both the full control and its bare configuration. The ETag is the same either way, so a
// client can read just the configuration and use that ETag to update it.
Response CloudFront::getOriginAccessControl(Call& call, bool configOnly) {
  OriginAccessControl* o = findOriginAccessControl(call.segments[1], call.account);
  if (o == nullptr) return call.missing(kNoSuchOriginAccessControl);
  pugi::xml_document out;
  if (configOnly) {
    appendConfig(out, *o);
  } else {
    appendControl(out, *o);
  }
  Response r = call.xml(200, out);
  r.headers["ETag"] = o->etag;
  return r;
}

Response CloudFront::updateOriginAccessControl(Call& call) {
  // The control is looked up and its ETag condition settled before the body is parsed, so a stale
  // ETag is reported even when the body is also invalid.
  auto changing =
      call.changing(findOriginAccessControl(call.segments[1], call.account), kNoSuchOriginAccessControl);
  if (!changing) return changing.error();
  OriginAccessControl* o = *changing;
  // The request is read into a copy, because readConfig overwrites fields before validating them.
  // A refused update thus leaves the stored control intact, while id and account carry over from
  // the original.
  OriginAccessControl next = *o;
  if (auto problem = readConfig(call, next)) return *problem;
  for (const auto& other : accessControls_) {
    // Excludes the control itself by id; otherwise an update that keeps its name would conflict
    // with itself.
    if (other.accountId == call.account && other.name == next.name && other.id != o->id)
      return call.error(409, "OriginAccessControlAlreadyExists",
                        "An origin access control with the specified parameters already exists.");
  }
  // A new ETag is drawn even if the configuration is identical, so the ETag just used can't be
  // used a second time.
  next.etag = newResourceId();
  *o = next;
  pugi::xml_document out;
  appendControl(out, *o);
  Response r = call.xml(200, out);
  r.headers["ETag"] = o->etag;
  return r;
}

Response CloudFront::deleteOriginAccessControl(Call& call) {
  auto changing =
      call.changing(findOriginAccessControl(call.segments[1], call.account), kNoSuchOriginAccessControl);
  if (!changing) return changing.error();
  OriginAccessControl* o = *changing;
  // A control that a distribution still refers to stays, so no stored configuration is left
  // pointing at a missing id.
  if (accessControlInUse(o->id))
    return call.error(
        409, "OriginAccessControlInUse",
        "Cannot delete the origin access control because it's in use by one or more distributions.");
  // `o` points into accessControls_, whose elements are shifted by remove_if. The copy keeps the
  // comparison value fixed while that happens.
  std::string id = o->id;
  accessControls_.erase(std::remove_if(accessControls_.begin(), accessControls_.end(),
                                       [&](const OriginAccessControl& x) { return x.id == id; }),
                        accessControls_.end());
  return Response::empty(204);
}

Response CloudFront::listOriginAccessControls(Call& call) {
  // Stays in order of creation, since new controls are appended and a delete preserves the order
  // of the rest. Paging relies on that and needs no sort.
  std::vector<const OriginAccessControl*> mine;
  for (const auto& o : accessControls_) {
    if (o.accountId == call.account) mine.push_back(&o);
  }
  std::string marker = call.request.queryParam("Marker").value_or("");
  std::size_t start = 0;
  if (!marker.empty()) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      // The marker is the id of the last control already seen, so the page begins one after it. An
      // id that matches nothing leaves start at 0.
      if (mine[i]->id == marker) start = i + 1;
    }
  }
  int max = 100;
  // Anything that does not parse as a positive number keeps the default page of 100.
  if (auto text = call.request.queryParam("MaxItems"); text && std::atoi(text->c_str()) > 0)
    max = std::atoi(text->c_str());
  // With five controls, the second one's id as marker and MaxItems 2, start is 2 and end is 4. One
  // control remains, so the list is truncated and NextMarker is the id of the fourth.
  std::size_t end = std::min(mine.size(), start + static_cast<std::size_t>(max));
  bool truncated = end < mine.size();
  pugi::xml_document out;
  pugi::xml_node list = xml::add(out, "OriginAccessControlList");
  xml::add(list, "Marker", marker);
  // Written only when more follows. The index is valid because max is at least 1, which makes end
  // at least 1.
  if (truncated) xml::add(list, "NextMarker", mine[end - 1]->id);
  xml::add(list, "MaxItems", std::to_string(max));
  xml::add(list, "IsTruncated", truncated ? "true" : "false");
  xml::add(list, "Quantity", std::to_string(end - start));
  // An empty page has Quantity 0 and no Items element.
  if (end > start) {
    pugi::xml_node items = xml::add(list, "Items");
    for (std::size_t i = start; i < end; ++i) {
      const OriginAccessControl& o = *mine[i];
      // The summary is flat: the configuration members sit directly beside Id, so appendConfig,
      // which nests them, does not fit here.
      pugi::xml_node s = xml::add(items, "OriginAccessControlSummary");
      xml::add(s, "Id", o.id);
      xml::add(s, "Description", o.description);
      xml::add(s, "Name", o.name);
      xml::add(s, "SigningProtocol", o.signingProtocol);
      xml::add(s, "SigningBehavior", o.signingBehavior);
      xml::add(s, "OriginAccessControlOriginType", o.originType);
    }
  }
  return call.xml(200, out);
}

}  // namespace awsemu::cloudfront
