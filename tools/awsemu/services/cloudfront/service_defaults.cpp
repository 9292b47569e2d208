/*
 * Completes a distribution configuration with the members a client left out and puts its members
 * in a fixed order. withServiceDefaults parses the text, has addServiceDefaults edit the tree in
 * place, and serialises it again. Values that were sent are kept; helpers add what is absent, at
 * the end of its parent. For that reason each structure is filled first and arranged afterwards,
 * and empty Items elements are removed last, over the whole tree.
 */
#include "awsemu/services/cloudfront/service_defaults.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "awsemu/services/xml_util.hpp"

namespace awsemu::cloudfront {
namespace {

using Order = std::span<const std::string_view>;

// The members of each shape in the order of the API's model.
constexpr std::array<std::string_view, 22> kConfigOrder = {
    "CallerReference",   "Aliases",
    "DefaultRootObject", "Origins",
    "OriginGroups",      "DefaultCacheBehavior",
    "CacheBehaviors",    "CustomErrorResponses",
    "Comment",           "Logging",
    "PriceClass",        "Enabled",
    "ViewerCertificate", "Restrictions",
    "WebACLId",          "HttpVersion",
    "IsIPV6Enabled",     "ContinuousDeploymentPolicyId",
    "Staging",           "AnycastIpListId",
    "TenantConfig",      "ConnectionMode"};
// These tables decide position, not validity: arrange moves a member missing from its table to the
// end but keeps it. Names must match the XML element names exactly.
constexpr std::array<std::string_view, 12> kOriginOrder = {"Id",
                                                           "DomainName",
                                                           "OriginPath",
                                                           "CustomHeaders",
                                                           "S3OriginConfig",
                                                           "CustomOriginConfig",
                                                           "VpcOriginConfig",
                                                           "ConnectionAttempts",
                                                           "ConnectionTimeout",
                                                           "ResponseCompletionTimeout",
                                                           "OriginShield",
                                                           "OriginAccessControlId"};
// OriginReadTimeout has a place here but no default, so it appears only if it was sent.
constexpr std::array<std::string_view, 2> kS3OriginOrder = {"OriginAccessIdentity", "OriginReadTimeout"};
// CacheBehavior; DefaultCacheBehavior is the same without PathPattern.
constexpr std::array<std::string_view, 20> kBehaviorOrder = {"PathPattern",
                                                             "TargetOriginId",
                                                             "TrustedSigners",
                                                             "TrustedKeyGroups",
                                                             "ViewerProtocolPolicy",
                                                             "AllowedMethods",
                                                             "SmoothStreaming",
                                                             "Compress",
                                                             "LambdaFunctionAssociations",
                                                             "FunctionAssociations",
                                                             "FieldLevelEncryptionId",
                                                             "RealtimeLogConfigArn",
                                                             "CachePolicyId",
                                                             "OriginRequestPolicyId",
                                                             "ResponseHeadersPolicyId",
                                                             "GrpcConfig",
                                                             "ForwardedValues",
                                                             "MinTTL",
                                                             "DefaultTTL",
                                                             "MaxTTL"};
// CachedMethods sits inside AllowedMethods, after that list's own Quantity and Items.
constexpr std::array<std::string_view, 3> kMethodsOrder = {"Quantity", "Items", "CachedMethods"};
constexpr std::array<std::string_view, 4> kLoggingOrder = {"Enabled", "IncludeCookies", "Bucket", "Prefix"};
constexpr std::array<std::string_view, 7> kCertificateOrder = {
    "CloudFrontDefaultCertificate", "IAMCertificateId", "ACMCertificateArn", "SSLSupportMethod",
    "MinimumProtocolVersion",       "Certificate",      "CertificateSource"};

// The order in which CloudFront lists HTTP methods.
constexpr std::array<std::string_view, 7> kMethodOrder = {"HEAD",    "DELETE", "POST", "GET",
                                                          "OPTIONS", "PUT",    "PATCH"};

// The member `name` of `parent`; when absent, a new empty element at the end, and `created` is set.
pugi::xml_node member(pugi::xml_node parent, std::string_view name, bool& created) {
  // pugixml takes zero-terminated names, which a string_view does not promise, hence the copy.
  const std::string key(name);
  created = false;
  // An element that was sent empty counts as present. `created` lets callers tell it from one that
  // was absent, so defaults do not overwrite a deliberate blank.
  if (pugi::xml_node found = parent.child(key.c_str())) return found;
  created = true;
  return parent.append_child(key.c_str());
}

// A leaf left out, written back with its default value.
void leaf(pugi::xml_node parent, std::string_view name, std::string_view value) {
  bool created = false;
  pugi::xml_node node = member(parent, name, created);
  // An empty default still leaves the new element in place, without text, so the member shows up
  // in the output.
  if (created && !value.empty()) node.text().set(std::string(value).c_str());
}

// A structure left out, written back with the given leaves.
pugi::xml_node structure(pugi::xml_node parent, std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> leaves) {
  bool created = false;
  pugi::xml_node node = member(parent, name, created);
  // The leaves go only into a structure created here. One that was sent with some members missing
  // is not topped up.
  if (created) {
    for (const auto& [child, value] : leaves)
      xml::add(node, child, value);
  }
  return node;
}

// A list left out, written back as Quantity 0.
void emptyList(pugi::xml_node parent, std::string_view name) {
  structure(parent, name, {{"Quantity", "0"}});
}

// Re-appends the element children of `parent` as `permute` orders them.
void reorder(pugi::xml_node parent, const std::function<void(std::vector<pugi::xml_node>&)>& permute) {
  // The handles are collected first because append_move relinks the siblings that the loop is
  // walking. Moving each element to the end in turn leaves them in the order of `nodes`; text and
  // comments end up ahead of them. A null parent has no children, so nothing happens.
  std::vector<pugi::xml_node> nodes;
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element) nodes.push_back(child);
  permute(nodes);
  for (pugi::xml_node child : nodes)
    parent.append_move(child);
}

// Puts the members of a structure in the model's order, as the service writes them whatever order
// they were sent in; members the model does not name follow.
void arrange(pugi::xml_node parent, Order order) {
  auto rank = [&](const pugi::xml_node& n) {
    // For a name not in the table, find returns end(), so its rank is the table size and it sorts
    // behind all known members. In kS3OriginOrder an unknown name ranks 2.
    return std::find(order.begin(), order.end(), std::string_view(n.name())) - order.begin();
  };
  reorder(parent, [&](std::vector<pugi::xml_node>& nodes) {
    // The sort must be stable: unknown members share one rank and would otherwise lose the order
    // they were sent in.
    std::stable_sort(nodes.begin(), nodes.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
  });
}

// A method list (AllowedMethods, CachedMethods), HEAD and GET when left out, in the service's order.
pugi::xml_node methods(pugi::xml_node parent, std::string_view name) {
  bool created = false;
  pugi::xml_node list = member(parent, name, created);
  // Quantity and Items are written together so that they agree; a list that was sent keeps its own
  // Quantity.
  if (created) {
    xml::add(list, "Quantity", "2");
    pugi::xml_node items = xml::add(list, "Items");
    xml::add(items, "Method", "HEAD");
    xml::add(items, "Method", "GET");
  }
  // Ranks by the text of the Method element, not by its name. GET, HEAD, OPTIONS have ranks 3, 0
  // and 4, and so come out as HEAD, GET, OPTIONS.
  auto rank = [](const pugi::xml_node& method) {
    return std::find(kMethodOrder.begin(), kMethodOrder.end(), std::string_view(method.text().get())) -
           kMethodOrder.begin();
  };
  // If the list was sent without Items, child() gives a null node and reorder does nothing.
  reorder(list.child("Items"), [&](std::vector<pugi::xml_node>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
  });
  return list;
}

// Serves the default behavior and the path-specific ones alike. Members whose absence has a
// meaning, such as the cache policy, the TTLs and PathPattern, are not added.
void fillBehavior(pugi::xml_node b) {
  structure(b, "TrustedSigners", {{"Enabled", "false"}, {"Quantity", "0"}});
  structure(b, "TrustedKeyGroups", {{"Enabled", "false"}, {"Quantity", "0"}});
  pugi::xml_node allowed = methods(b, "AllowedMethods");
  // Has to follow the line above, as CachedMethods is created inside the AllowedMethods element
  // returned there.
  methods(allowed, "CachedMethods");
  arrange(allowed, kMethodsOrder);
  leaf(b, "SmoothStreaming", "false");
  leaf(b, "Compress", "false");
  emptyList(b, "LambdaFunctionAssociations");
  emptyList(b, "FunctionAssociations");
  leaf(b, "FieldLevelEncryptionId", "");
  structure(b, "GrpcConfig", {{"Enabled", "false"}});
  // Runs last, since the members added above were appended at the end. The same applies in
  // fillOrigin and fillCertificate.
  arrange(b, kBehaviorOrder);
}

void fillOrigin(pugi::xml_node o) {
  leaf(o, "OriginPath", "");
  emptyList(o, "CustomHeaders");
  // Completed only if present: adding an S3OriginConfig to a custom origin would change what kind
  // of origin it is.
  if (pugi::xml_node s3 = o.child("S3OriginConfig")) {
    leaf(s3, "OriginAccessIdentity", "");
    arrange(s3, kS3OriginOrder);
  }
  leaf(o, "ConnectionAttempts", "3");
  leaf(o, "ConnectionTimeout", "10");
  structure(o, "OriginShield", {{"Enabled", "false"}});
  leaf(o, "OriginAccessControlId", "");
  arrange(o, kOriginOrder);
}

// The certificate members CloudFront derives from the one the request names.
void fillCertificate(pugi::xml_node config) {
  bool created = false;
  pugi::xml_node c = member(config, "ViewerCertificate", created);
  // Both identifiers are read up front, and the defaults below follow from them. If both are
  // given, the ACM one decides Certificate and CertificateSource.
  const std::string acm = xml::textOr(c, "ACMCertificateArn");
  const std::string iam = xml::textOr(c, "IAMCertificateId");
  const bool own = !acm.empty() || !iam.empty();
  // With only IAMCertificateId X, the defaults are false, sni-only, Certificate X and source iam.
  // With neither identifier they are true, vip and source cloudfront, with no Certificate. Each is
  // a leaf, so a value the client sent stays.
  leaf(c, "CloudFrontDefaultCertificate", own ? "false" : "true");
  leaf(c, "SSLSupportMethod", own ? "sni-only" : "vip");
  leaf(c, "MinimumProtocolVersion", "TLSv1");
  if (own) leaf(c, "Certificate", acm.empty() ? iam : acm);
  leaf(c, "CertificateSource", !acm.empty() ? "acm" : own ? "iam" : "cloudfront");
  arrange(c, kCertificateOrder);
}

// CloudFront writes a list of Quantity 0 without Items.
void dropEmptyItems(pugi::xml_node node) {
  // The next sibling is fetched before the child is handled, because a removed node can no longer
  // be asked for it.
  for (pugi::xml_node child = node.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element) {
      // An Items element counts as empty when it has no child elements, so one holding just
      // whitespace or a comment goes too.
      if (std::string_view(child.name()) == "Items" &&
          !child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
        node.remove_child(child);
      } else {
        // Descends into everything that is kept, so nested lists such as those of a cache behavior
        // are reached.
        dropEmptyItems(child);
      }
    }
    child = next;
  }
}

}  // namespace

// Edits `config` in place and is meant to run once on a stored configuration: the alias order is
// reversed each time, so a second run would turn it back.
void addServiceDefaults(pugi::xml_node config) {
  emptyList(config, "Aliases");
  // Aliases a, b, c come out as c, b, a. If Aliases was just created it has no Items, and the call
  // does nothing.
  reorder(config.child("Aliases").child("Items"),
          [](std::vector<pugi::xml_node>& nodes) { std::reverse(nodes.begin(), nodes.end()); });
  leaf(config, "DefaultRootObject", "");
  // Missing levels give null nodes and an empty range, so a configuration without origins needs no
  // test. fillOrigin changes only the inside of each origin, which leaves this iteration
  // undisturbed.
  for (pugi::xml_node o : config.child("Origins").child("Items").children("Origin"))
    fillOrigin(o);
  emptyList(config, "OriginGroups");
  // The default behavior is completed when it is there but not invented, as its target origin
  // can't be derived.
  if (pugi::xml_node b = config.child("DefaultCacheBehavior")) fillBehavior(b);
  emptyList(config, "CacheBehaviors");
  for (pugi::xml_node b : config.child("CacheBehaviors").child("Items").children("CacheBehavior"))
    fillBehavior(b);
  emptyList(config, "CustomErrorResponses");
  pugi::xml_node logging = structure(
      config, "Logging", {{"Enabled", "false"}, {"IncludeCookies", "false"}, {"Bucket", ""}, {"Prefix", ""}});
  // Needed for a Logging element the client sent in another order; a newly created one already has
  // this order.
  arrange(logging, kLoggingOrder);
  leaf(config, "PriceClass", "PriceClass_All");
  fillCertificate(config);
  // The inner call returns the existing Restrictions or a new empty one, and GeoRestriction is
  // then added inside it if absent. A Restrictions element that was sent empty is completed this
  // way too.
  structure(structure(config, "Restrictions", {}), "GeoRestriction",
            {{"RestrictionType", "none"}, {"Quantity", "0"}});
  leaf(config, "WebACLId", "");
  leaf(config, "HttpVersion", "http2");
  leaf(config, "IsIPV6Enabled", "false");
  leaf(config, "ContinuousDeploymentPolicyId", "");
  leaf(config, "Staging", "false");
  // Comes after all top-level members exist, since each new one was appended behind those that
  // were sent.
  arrange(config, kConfigOrder);
  dropEmptyItems(config);
}

std::string withServiceDefaults(std::string_view configXml) {
  auto doc = xml::parse(configXml);
  // Text that does not parse is handed back unchanged instead of raising an error.
  if (!doc) return std::string(configXml);
  addServiceDefaults(doc->document_element());
  return xml::serialize(doc->document_element());
}

}  // namespace awsemu::cloudfront
