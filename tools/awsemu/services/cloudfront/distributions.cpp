// Distributions, invalidations and tags.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "awsemu/services/cloudfront/call.hpp"
#include "awsemu/services/cloudfront/config_view.hpp"
#include "awsemu/services/cloudfront/service_defaults.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/text.hpp"

namespace awsemu::cloudfront {
namespace {

// The stored form of a configuration: the element without its namespace declaration.
std::string storedConfig(pugi::xml_node config) {
  // A pugixml node is a handle, so this edits the caller's parsed document as well. Create and
  // update both store through this function, which keeps the text comparison in createDistribution
  // independent of whether a request declared the namespace.
  config.remove_attribute("xmlns");
  return xml::serialize(config);
}

// Re-parses the stored text and copies its root element under `parent`. Text that does not parse
// adds nothing.
void appendStored(pugi::xml_node parent, const std::string& stored) {
  if (auto doc = xml::parse(stored)) xml::copy(parent, doc->document_element());
}

// Page size for the list calls. Missing, empty, non-numeric, zero and negative values give
// `fallback`; "25" gives 25. With a positive fallback the result is at least 1, which the
// NextMarker lookup in the list methods depends on.
int maxItems(const Request& request, int fallback) {
  auto text = request.queryParam("MaxItems");
  if (!text || text->empty()) return fallback;
  int n = std::atoi(text->c_str());
  return n > 0 ? n : fallback;
}

// Tag list from <Tags><Items><Tag><Key/><Value/></Tag></Items></Tags>; false when a key is invalid.
bool readTags(const pugi::xml_node& tagsNode, Tags& out) {
  // A missing Tags or Items element simply gives no iterations, so a request without tags succeeds
  // with an empty list.
  for (pugi::xml_node tag : tagsNode.child("Items").children("Tag")) {
    std::string key = xml::textOr(tag, "Key");
    std::string value = xml::textOr(tag, "Value");
    // The limits count bytes, not characters: a key has 1 to 128, a value up to 256, and the
    // "aws:" prefix is refused. Tags read before the bad one are already in `out`, so callers pass
    // a temporary and drop it on false.
    if (key.empty() || key.size() > 128 || value.size() > 256 || key.rfind("aws:", 0) == 0) return false;
    setTag(out, std::move(key), std::move(value));
  }
  return true;
}

void appendTags(pugi::xml_node parent, const Tags& tags) {
  pugi::xml_node items = xml::add(parent, "Items");
  for (const auto& [k, v] : tags) {
    pugi::xml_node tag = xml::add(items, "Tag");
    xml::add(tag, "Key", k);
    xml::add(tag, "Value", v);
  }
}

bool containsAlias(const std::vector<std::string>& aliases, std::string_view alias) {
  std::string wanted = vorlis::text::lowerAscii(alias);
  return std::any_of(aliases.begin(), aliases.end(),
                     [&](const std::string& a) { return vorlis::text::lowerAscii(a) == wanted; });
}

void appendQuantityList(pugi::xml_node parent, std::string_view name, std::string_view item,
                        const std::vector<std::string>& values) {
  pugi::xml_node list = xml::add(parent, name);
  xml::add(list, "Quantity", std::to_string(values.size()));
  // An empty list is written as Quantity 0 with no Items element, a form that checkQuantities also
  // accepts.
  if (values.empty()) return;
  pugi::xml_node items = xml::add(list, "Items");
  for (const auto& v : values)
    xml::add(items, item, v);
}

}  // namespace

// Reads the stored configurations afresh on each call, so there is no separate usage index to keep
// in step with updates and deletions. Deleted distributions no longer count as users; disabled
// ones still do.
bool CloudFront::functionAssociated(std::string_view arn) const {
  for (const auto& d : distributions_) {
    if (d.deleted) continue;
    ConfigView v = readConfigXml(d.configXml);
    auto uses = [&](const BehaviorView& b) {
      return std::any_of(b.functions.begin(), b.functions.end(),
                         [&](auto& f) { return f.functionArn == arn; });
    };
    if (uses(v.defaultBehavior) || std::any_of(v.behaviors.begin(), v.behaviors.end(), uses)) return true;
  }
  return false;
}

// Like functionAssociated, this derives the answer from the stored configurations and ignores
// deleted distributions but not disabled ones.
bool CloudFront::accessControlInUse(std::string_view id) const {
  for (const auto& d : distributions_) {
    if (d.deleted) continue;
    ConfigView v = readConfigXml(d.configXml);
    if (std::any_of(v.origins.begin(), v.origins.end(), [&](auto& o) { return o.accessControlId == id; }))
      return true;
  }
  return false;
}

// Defaults are added only to what is shown. configXml keeps what the client sent, which the repeat
// check in createDistribution compares against.
std::string CloudFront::presentedConfig(const Distribution& d) const {
  return behaviour_.serviceDefaults ? withServiceDefaults(d.configXml) : d.configXml;
}

// Takes mutex_ itself, unlike functionAssociated and accessControlInUse, which read the same list
// without locking.
std::vector<std::string> CloudFront::distributionsUsingCertificate(std::string_view certificateArn) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& d : distributions_) {
    if (!d.deleted && readConfigXml(d.configXml).certificateArn == certificateArn)
      out.push_back(distributionArn(d));
  }
  return out;
}

// Finds the distribution that serves a host name, by alias or by its own domain name. The result
// holds the configuration text and function code found at the time of the call. Disabled and
// deleted distributions are passed over; deployment state is not considered.
std::optional<EdgeSite> CloudFront::siteForHost(std::string_view host) const {
  std::lock_guard lock(mutex_);
  std::string wanted = vorlis::text::lowerAscii(host);
  while (!wanted.empty() && wanted.back() == '.')
    wanted.pop_back();
  for (const auto& d : distributions_) {
    if (d.deleted) continue;
    ConfigView v = readConfigXml(d.configXml);
    if (!v.enabled || (!containsAlias(v.aliases, wanted) && vorlis::text::lowerAscii(d.domainName) != wanted))
      continue;
    EdgeSite site{d.id, d.accountId, distributionArn(d), d.domainName, d.configXml, std::nullopt};
    // Only the default behaviour's viewer-request functions are considered. viewerRequestCode
    // stays nullopt when none is associated or the associated one has no live version; if several
    // match, the last one read wins.
    for (const auto& f : v.defaultBehavior.functions) {
      if (f.eventType != "viewer-request") continue;
      for (const auto& fn : functions_) {
        if (functionArn(fn) == f.functionArn && fn.live) site.viewerRequestCode = fn.live->code;
      }
    }
    return site;
  }
  return std::nullopt;
}

// Handles both create forms: with tags, the configuration is a child of the root; without, it is
// the root itself. Checks run in a fixed order, namely structure, tags, repeated caller reference,
// then references to other resources, and nothing is stored until all have passed.
Response CloudFront::createDistribution(Call& call, bool withTags) {
  auto doc = xml::parse(call.request.body);
  if (!doc) return call.error(400, "MissingBody", "This operation requires a body.");
  pugi::xml_node root = doc->document_element();
  pugi::xml_node config = withTags ? root.child("DistributionConfig") : root;
  // A null node has an empty name in pugixml, so this also catches a tagged request whose
  // configuration child is absent.
  if (std::string_view(config.name()) != "DistributionConfig")
    return call.error(400, "MissingBody", "The request body has no DistributionConfig.");
  if (auto problem = checkConfigStructure(config))
    return call.error(problem->status, problem->code, problem->message);
  Tags tags;
  if (withTags && !readTags(root.child("Tags"), tags))
    return call.error(400, "InvalidTagging", "The tagging specified is not valid.");
  std::string stored = storedConfig(config);
  ConfigView view = readConfig(config);
  // The caller reference makes creation repeatable within an account. The same reference with the
  // same stored text returns the existing distribution and adds no second one; tags sent with the
  // repeat are not compared or applied.
  for (auto& d : distributions_) {
    if (d.accountId != call.account || d.callerReference != view.callerReference) continue;
    // Deleted entries stay in distributions_, so their caller references remain taken. An update
    // replaces configXml, so repeating the original create after a changing update gives this
    // conflict too.
    if (d.deleted || d.configXml != stored)
      return call.error(409, "DistributionAlreadyExists",
                        "The caller reference that you are using to create a distribution is associated with "
                        "another distribution.");
    pugi::xml_document out;
    appendDistributionXml(out, d);
    Response r = call.xml(201, out);
    r.headers["ETag"] = d.etag;
    r.headers["Location"] = "https://cloudfront.amazonaws.com/2020-05-31/distribution/" + d.id;
    return r;
  }
  // Must come after the repeat check. No distribution is excluded here, so a repeated create with
  // an alias would otherwise collide with the distribution it made the first time.
  if (auto problem = checkReferences(call, view, "")) return *problem;
  Distribution d;
  d.id = newResourceId();
  d.accountId = call.account;
  d.domainName = newDomainName();
  d.callerReference = view.callerReference;
  d.configXml = std::move(stored);
  d.etag = newResourceId();
  d.lastModified = call.now;
  d.deployedAt = after(timing_.deploySeconds);
  d.tags = std::move(tags);
  // Stores a copy; `d` stays usable for the ETag and Location headers below.
  distributions_.push_back(d);
  pugi::xml_document out;
  // The flag makes a new distribution report InProgress whatever the configured deployment delay
  // is.
  appendDistributionXml(out, distributions_.back(), true);
  Response r = call.xml(201, out);
  r.headers["ETag"] = d.etag;
  r.headers["Location"] = "https://cloudfront.amazonaws.com/2020-05-31/distribution/" + d.id;
  return r;
}

// Checks what the configuration shares with or borrows from other resources: aliases, certificate,
// origin access controls and functions. `self` is the id of the distribution being updated, so
// that its own aliases do not count as conflicts; create passes an empty string.
std::optional<Response> CloudFront::checkReferences(Call& call, const ConfigView& view,
                                                    std::string_view self) {
  for (const auto& other : distributions_) {
    // Accounts are not compared, so an alias can belong to one live distribution across the whole
    // emulator. A disabled distribution still holds its aliases.
    if (other.deleted || other.id == self) continue;
    ConfigView theirs = readConfigXml(other.configXml);
    for (const auto& alias : view.aliases) {
      if (containsAlias(theirs.aliases, alias))
        return call.error(
            409, "CNAMEAlreadyExists",
            fmt::format(
                "One or more of the CNAMEs you provided are already associated with a different resource: {}",
                alias));
    }
  }
  // certificateCheck_ is optional; when none is set, a certificate ARN is accepted without being
  // looked up.
  if (!view.certificateArn.empty() && certificateCheck_ &&
      !certificateCheck_(view.certificateArn, call.account, view.aliases))
    return call.error(
        400, "InvalidViewerCertificate",
        "The specified SSL certificate doesn't exist, isn't issued, or doesn't cover every alias.");
  for (const auto& o : view.origins) {
    if (!o.accessControlId.empty() && findOriginAccessControl(o.accessControlId, call.account) == nullptr)
      return call.error(400, "InvalidOriginAccessControl",
                        "The origin access control does not exist: " + o.accessControlId);
  }
  auto checkFunctions = [&](const BehaviorView& b) -> std::optional<Response> {
    for (const auto& f : b.functions) {
      // The ARN must carry the caller's partition and account. For partition aws and account
      // 123456789012, "arn:aws:cloudfront::123456789012:function/rewrite" leaves the name
      // "rewrite" for the lookup; another account's ARN fails the prefix test and counts as not
      // found.
      std::string prefix = fmt::format("arn:{}:cloudfront::{}:function/", call.partition, call.account);
      const Function* fn =
          f.functionArn.rfind(prefix, 0) == 0
              ? findFunction(std::string_view(f.functionArn).substr(prefix.size()), call.account)
              : nullptr;
      // A function that exists but has no live version is refused like a missing one. This runs
      // before the event type test, so an association wrong in both ways reports the ARN.
      if (fn == nullptr || !fn->live)
        return call.error(400, "InvalidFunctionAssociation",
                          "The function ARN does not name a published function: " + f.functionArn);
      if (f.eventType != "viewer-request" && f.eventType != "viewer-response")
        return call.error(400, "InvalidFunctionAssociation", "Invalid function event type: " + f.eventType);
    }
    return std::nullopt;
  };
  if (auto problem = checkFunctions(view.defaultBehavior)) return problem;
  for (const auto& b : view.behaviors) {
    if (auto problem = checkFunctions(b)) return problem;
  }
  return std::nullopt;
}

// Writes the full Distribution element used by create, get and update. Status and the invalidation
// count are worked out at the time of the call rather than stored, so the same record can read
// differently later.
void CloudFront::appendDistributionXml(pugi::xml_node parent, const Distribution& d,
                                       bool forceInProgress) const {
  pugi::xml_node node = xml::add(parent, "Distribution");
  xml::add(node, "Id", d.id);
  xml::add(node, "ARN", distributionArn(d));
  xml::add(node, "Status", !forceInProgress && deployed(d) ? "Deployed" : "InProgress");
  xml::add(node, "LastModifiedTime", iso8601(d.lastModified));
  // Invalidations for all distributions share one list, so they are filtered by distribution id
  // before counting.
  std::size_t inProgress =
      static_cast<std::size_t>(std::count_if(invalidations_.begin(), invalidations_.end(), [&](auto& i) {
        return i.distributionId == d.id && !completed(i);
      }));
  xml::add(node, "InProgressInvalidationBatches", std::to_string(inProgress));
  xml::add(node, "DomainName", d.domainName);
  pugi::xml_node signers = xml::add(node, "ActiveTrustedSigners");
  xml::add(signers, "Enabled", "false");
  xml::add(signers, "Quantity", "0");
  pugi::xml_node groups = xml::add(node, "ActiveTrustedKeyGroups");
  xml::add(groups, "Enabled", "false");
  xml::add(groups, "Quantity", "0");
  appendStored(node, presentedConfig(d));
}

// The list form of a distribution. It places the configuration's elements directly in the summary
// and fills in those the client left out, so each summary has the same set of elements in the same
// order.
void CloudFront::appendSummaryXml(pugi::xml_node parent, const Distribution& d) const {
  pugi::xml_node s = xml::add(parent, "DistributionSummary");
  xml::add(s, "Id", d.id);
  xml::add(s, "ARN", distributionArn(d));
  xml::add(s, "ETag", d.etag);
  xml::add(s, "Status", deployed(d) ? "Deployed" : "InProgress");
  xml::add(s, "LastModifiedTime", iso8601(d.lastModified));
  xml::add(s, "DomainName", d.domainName);
  auto doc = xml::parse(presentedConfig(d));
  // If the text does not parse, the null node makes each lookup below miss, and the summary is
  // built from fallbacks alone.
  pugi::xml_node config = doc ? doc->document_element() : pugi::xml_node();
  // Copies the named element whole when the configuration has it; otherwise creates an empty one
  // and lets `fallback` fill it. An element that is present but empty is copied as it is.
  auto copyOr = [&](std::string_view name, auto fallback) {
    std::string key(name);
    if (pugi::xml_node found = config.child(key.c_str())) {
      xml::copy(s, found);
    } else {
      fallback(xml::add(s, name));
    }
  };
  auto quantityZero = [](pugi::xml_node n) { xml::add(n, "Quantity", "0"); };
  auto textValue = [](std::string_view v) {
    // The closure keeps only a view of the text, so the argument must outlive it. The string
    // literals passed below do.
    return [v](pugi::xml_node n) { n.text().set(std::string(v).c_str()); };
  };
  copyOr("Aliases", quantityZero);
  copyOr("Origins", quantityZero);
  copyOr("OriginGroups", quantityZero);
  copyOr("DefaultCacheBehavior", [](pugi::xml_node) {});
  copyOr("CacheBehaviors", quantityZero);
  copyOr("CustomErrorResponses", quantityZero);
  copyOr("Comment", textValue(""));
  copyOr("PriceClass", textValue("PriceClass_All"));
  copyOr("Enabled", textValue("false"));
  copyOr("ViewerCertificate", [](pugi::xml_node n) { xml::add(n, "CloudFrontDefaultCertificate", "true"); });
  copyOr("Restrictions", [](pugi::xml_node n) {
    pugi::xml_node geo = xml::add(n, "GeoRestriction");
    xml::add(geo, "RestrictionType", "none");
    xml::add(geo, "Quantity", "0");
  });
  copyOr("WebACLId", textValue(""));
  copyOr("HttpVersion", textValue("http2"));
  copyOr("IsIPV6Enabled", textValue("true"));
  copyOr("Staging", textValue("false"));
}

Response CloudFront::getDistribution(Call& call) {
  Distribution* d = findDistribution(call.segments[1], call.account);
  if (d == nullptr) return call.missing(kNoSuchDistribution);
  pugi::xml_document out;
  appendDistributionXml(out, *d);
  Response r = call.xml(200, out);
  r.headers["ETag"] = d->etag;
  return r;
}

Response CloudFront::getDistributionConfig(Call& call) {
  Distribution* d = findDistribution(call.segments[1], call.account);
  if (d == nullptr) return call.missing(kNoSuchDistribution);
  pugi::xml_document out;
  // The configuration element is the document root here, with no Distribution wrapper, and the
  // ETag is the same one getDistribution returns.
  appendStored(out, presentedConfig(*d));
  Response r = call.xml(200, out);
  r.headers["ETag"] = d->etag;
  return r;
}

// Replaces the whole configuration rather than merging: an element left out of the request is gone
// afterwards. Id, domain name and tags are kept. Every check comes before the first assignment, so
// a refused update leaves the distribution unchanged.
Response CloudFront::updateDistribution(Call& call) {
  auto changing = call.changing(findDistribution(call.segments[1], call.account), kNoSuchDistribution);
  if (!changing) return changing.error();
  Distribution* d = *changing;
  auto doc = xml::parse(call.request.body);
  if (!doc || std::string_view(doc->document_element().name()) != "DistributionConfig")
    return call.error(400, "MissingBody", "The request body has no DistributionConfig.");
  pugi::xml_node config = doc->document_element();
  if (auto problem = checkConfigStructure(config))
    return call.error(problem->status, problem->code, problem->message);
  ConfigView view = readConfig(config);
  // createDistribution recognises repeats by the reference held on the record, so that field and
  // the one inside configXml must stay equal.
  if (view.callerReference != d->callerReference)
    return call.error(400, "IllegalUpdate", "The CallerReference of a distribution cannot be changed.");
  if (auto problem = checkReferences(call, view, d->id)) return *problem;
  d->configXml = storedConfig(config);
  // Each accepted update gets a new ETag and restarts the deployment delay, even when the
  // configuration text is the same as before.
  d->etag = newResourceId();
  d->lastModified = call.now;
  d->deployedAt = after(timing_.deploySeconds);
  pugi::xml_document out;
  appendDistributionXml(out, *d, true);
  Response r = call.xml(200, out);
  r.headers["ETag"] = d->etag;
  return r;
}

Response CloudFront::deleteDistribution(Call& call) {
  auto changing = call.changing(findDistribution(call.segments[1], call.account), kNoSuchDistribution);
  if (!changing) return changing.error();
  Distribution* d = *changing;
  // Both conditions matter: the client first updates with Enabled false, then waits until that
  // update has deployed. Deleting straight after disabling is refused while the deployment is
  // still in progress.
  if (readConfigXml(d->configXml).enabled || !deployed(*d))
    return call.error(409, "DistributionNotDisabled",
                      "The distribution you are trying to delete has not been disabled and deployed.");
  // The record is only marked, not removed, so its caller reference stays reserved. Code that
  // walks distributions_ has to test this flag itself.
  d->deleted = true;
  return Response::empty(204);
}

// Pages through the account's distributions in creation order. The marker is the id of the last
// entry on the previous page, so a page starts just after it.
Response CloudFront::listDistributions(Call& call) {
  std::vector<const Distribution*> mine;
  for (const auto& d : distributions_) {
    if (!d.deleted && d.accountId == call.account) mine.push_back(&d);
  }
  std::string marker = call.request.queryParam("Marker").value_or("");
  std::size_t start = 0;
  if (!marker.empty()) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (mine[i]->id == marker) start = i + 1;
    }
  }
  int max = maxItems(call.request, 100);
  // With five distributions, MaxItems 2 and the second one's id as marker, start is 2 and end is
  // 4. The page holds the third and fourth, and NextMarker is the fourth's id.
  std::size_t end = std::min(mine.size(), start + static_cast<std::size_t>(max));
  bool truncated = end < mine.size();
  pugi::xml_document out;
  pugi::xml_node list = xml::add(out, "DistributionList");
  xml::add(list, "Marker", marker);
  // Truncation implies at least one entry before `end`, since maxItems returns 1 or more here, so
  // end - 1 is a valid index.
  if (truncated) xml::add(list, "NextMarker", mine[end - 1]->id);
  xml::add(list, "MaxItems", std::to_string(max));
  xml::add(list, "IsTruncated", truncated ? "true" : "false");
  xml::add(list, "Quantity", std::to_string(end - start));
  if (end > start) {
    pugi::xml_node items = xml::add(list, "Items");
    for (std::size_t i = start; i < end; ++i)
      appendSummaryXml(items, *mine[i]);
  }
  return call.xml(200, out);
}

namespace {

// The caller supplies `done` because completion is judged by a CloudFront member this free
// function cannot reach, and because a new invalidation is reported as in progress regardless.
void appendInvalidation(pugi::xml_node parent, const Invalidation& i, bool done) {
  pugi::xml_node node = xml::add(parent, "Invalidation");
  xml::add(node, "Id", i.id);
  xml::add(node, "Status", done ? "Completed" : "InProgress");
  xml::add(node, "CreateTime", iso8601(i.created));
  pugi::xml_node batch = xml::add(node, "InvalidationBatch");
  appendQuantityList(batch, "Paths", "Path", i.paths);
  xml::add(batch, "CallerReference", i.callerReference);
}

}  // namespace

// Validates the batch, then either answers with an earlier identical one or records a new one.
// Only the record and its completion time are kept here; no cached content is touched.
Response CloudFront::createInvalidation(Call& call) {
  Distribution* d = findDistribution(call.segments[1], call.account);
  if (d == nullptr) return call.missing(kNoSuchDistribution);
  auto doc = xml::parse(call.request.body);
  if (!doc || std::string_view(doc->document_element().name()) != "InvalidationBatch")
    return call.error(400, "MissingBody", "The request body has no InvalidationBatch.");
  pugi::xml_node batch = doc->document_element();
  // The Paths list is a child of the batch, so its Quantity is covered by this check.
  if (auto problem = checkQuantities(batch))
    return call.error(problem->status, problem->code, problem->message);
  std::vector<std::string> paths = xml::items(batch, "Paths/Items", "Path");
  std::string reference = xml::textOr(batch, "CallerReference");
  if (reference.empty()) return call.error(400, "InvalidArgument", "The CallerReference is required.");
  if (paths.empty()) return call.error(400, "InvalidArgument", "At least one path is required.");
  // Exactly 3000 paths are accepted; 3001 are refused.
  if (paths.size() > 3000)
    return call.error(413, "BatchTooLarge", "Invalidation batch specified is too large.");
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/')
      return call.error(400, "InvalidArgument", "Invalidation paths must begin with /: " + p);
  }
  // Used for repeats, so it reports the invalidation's current status, which may already be
  // Completed.
  auto answer = [&](const Invalidation& i) {
    pugi::xml_document out;
    appendInvalidation(out, i, completed(i));
    Response r = call.xml(201, out);
    r.headers["Location"] = fmt::format(
        "https://cloudfront.amazonaws.com/2020-05-31/distribution/{}/invalidation/{}", d->id, i.id);
    return r;
  };
  // Caller references are scoped to one distribution; another distribution may reuse the same one.
  for (const auto& i : invalidations_) {
    if (i.distributionId != d->id || i.callerReference != reference) continue;
    // Order counts in this comparison: "/a", "/b" and "/b", "/a" are different batches. It has to
    // happen before `paths` is moved into the new record below.
    if (i.paths != paths)
      return call.error(409, "InvalidationBatchAlreadyExists",
                        "The caller reference is already used by an invalidation with a different batch.");
    return answer(i);
  }
  Invalidation i;
  i.id = newAwsId("I", 26);
  i.distributionId = d->id;
  i.callerReference = reference;
  i.paths = std::move(paths);
  i.created = call.now;
  i.completedAt = after(timing_.invalidationSeconds);
  invalidations_.push_back(i);
  pugi::xml_document out;
  appendInvalidation(out, i, false);
  Response r = call.xml(201, out);
  r.headers["Location"] =
      fmt::format("https://cloudfront.amazonaws.com/2020-05-31/distribution/{}/invalidation/{}", d->id, i.id);
  return r;
}

Response CloudFront::getInvalidation(Call& call) {
  Distribution* d = findDistribution(call.segments[1], call.account);
  if (d == nullptr) return call.missing(kNoSuchDistribution);
  for (const auto& i : invalidations_) {
    // The segments follow the path distribution/{id}/invalidation/{id}, so 1 is the distribution
    // and 3 the invalidation. Both must match, so an id from another distribution is not found.
    if (i.distributionId == d->id && i.id == call.segments[3]) {
      pugi::xml_document out;
      appendInvalidation(out, i, completed(i));
      return call.xml(200, out);
    }
  }
  return call.error(404, "NoSuchInvalidation", "The specified invalidation does not exist.");
}

Response CloudFront::listInvalidations(Call& call) {
  Distribution* d = findDistribution(call.segments[1], call.account);
  if (d == nullptr) return call.missing(kNoSuchDistribution);
  std::vector<const Invalidation*> mine;  // newest first
  // New invalidations are appended at the end, so walking backwards gives the newest first without
  // sorting.
  for (auto it = invalidations_.rbegin(); it != invalidations_.rend(); ++it) {
    if (it->distributionId == d->id) mine.push_back(&*it);
  }
  std::string marker = call.request.queryParam("Marker").value_or("");
  std::size_t start = 0;
  if (!marker.empty()) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (mine[i]->id == marker) start = i + 1;
    }
  }
  int max = maxItems(call.request, 100);
  // Same paging as listDistributions, but over the reversed order, so following NextMarker leads
  // to older invalidations.
  std::size_t end = std::min(mine.size(), start + static_cast<std::size_t>(max));
  bool truncated = end < mine.size();
  pugi::xml_document out;
  pugi::xml_node list = xml::add(out, "InvalidationList");
  xml::add(list, "Marker", marker);
  if (truncated) xml::add(list, "NextMarker", mine[end - 1]->id);
  xml::add(list, "MaxItems", std::to_string(max));
  xml::add(list, "IsTruncated", truncated ? "true" : "false");
  xml::add(list, "Quantity", std::to_string(end - start));
  if (end > start) {
    pugi::xml_node items = xml::add(list, "Items");
    for (std::size_t i = start; i < end; ++i) {
      pugi::xml_node s = xml::add(items, "InvalidationSummary");
      xml::add(s, "Id", mine[i]->id);
      xml::add(s, "CreateTime", iso8601(mine[i]->created));
      xml::add(s, "Status", completed(*mine[i]) ? "Completed" : "InProgress");
    }
  }
  return call.xml(200, out);
}

// The three tag calls resolve their target through tagsOf and work on the resource's own tag list
// through the returned pointer, so changes need no separate save. The ETag is left alone.
Response CloudFront::listTags(Call& call) {
  auto found = tagsOf(call);
  if (!found) return found.error();
  Tags* tags = *found;
  pugi::xml_document out;
  appendTags(xml::add(out, "Tags"), *tags);
  return call.xml(200, out);
}

Response CloudFront::tagResource(Call& call) {
  auto found = tagsOf(call);
  if (!found) return found.error();
  Tags* tags = *found;
  auto doc = xml::parse(call.request.body);
  if (!doc) return call.error(400, "MissingBody", "This operation requires a body.");
  // Collected separately first, so one invalid tag anywhere in the request means that none are
  // applied.
  Tags added;
  if (!readTags(doc->document_element(), added))
    return call.error(400, "InvalidTagging", "The tagging specified is not valid.");
  for (auto& [k, v] : added)
    setTag(*tags, k, v);
  return Response::empty(204);
}

Response CloudFront::untagResource(Call& call) {
  auto found = tagsOf(call);
  if (!found) return found.error();
  Tags* tags = *found;
  auto doc = xml::parse(call.request.body);
  if (!doc) return call.error(400, "MissingBody", "This operation requires a body.");
  // The body lists bare Key elements under Items, not Tag elements. A body without them removes
  // nothing and still answers 204.
  for (const auto& key : xml::items(doc->document_element(), "Items", "Key"))
    removeTag(*tags, key);
  return Response::empty(204);
}

}  // namespace awsemu::cloudfront
