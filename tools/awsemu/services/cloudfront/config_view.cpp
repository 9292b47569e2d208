/*
 * Turns CloudFront configuration XML into plain ConfigView structs and decides whether a submitted
 * configuration is well formed. Reading is lenient: absent elements become empty strings, empty
 * lists or false, and no error is raised. Strictness lives in checkConfigStructure, which tests
 * the raw XML first, then reads it into a view to compare origins and behaviours with each other.
 * It returns the first problem found, or nullopt when there is none.
 */
#include "awsemu/services/cloudfront/config_view.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "awsemu/services/xml_util.hpp"

namespace awsemu::cloudfront {
namespace {

// Serves both the default behaviour and the listed ones, which share one element layout. A missing
// node gives a BehaviorView with empty fields, because pugixml lets children of a null node be
// looked up.
BehaviorView readBehavior(const pugi::xml_node& node) {
  BehaviorView b;
  b.pathPattern = xml::textOr(node, "PathPattern");
  b.targetOriginId = xml::textOr(node, "TargetOriginId");
  b.responseHeadersPolicyId = xml::textOr(node, "ResponseHeadersPolicyId");
  for (pugi::xml_node a : node.child("FunctionAssociations").child("Items").children("FunctionAssociation")) {
    b.functions.push_back({xml::textOr(a, "EventType"), xml::textOr(a, "FunctionARN")});
  }
  return b;
}

}  // namespace

// Walks depth first and stops at the first mismatch. It tests the children of `node`, so a
// Quantity directly under `node` itself is not compared.
std::optional<ConfigProblem> checkQuantities(const pugi::xml_node& node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (pugi::xml_node quantity = child.child("Quantity")) {
      std::size_t items = 0;
      // Comments and whitespace nodes are skipped. A missing Items element counts as 0, so
      // Quantity 0 with no Items passes.
      for (pugi::xml_node item : child.child("Items").children()) {
        if (item.type() == pugi::node_element) ++items;
      }
      // Compared as text, so two items need exactly "2"; "02" is a mismatch.
      if (std::to_string(items) != quantity.text().get())
        return ConfigProblem{
            400, "InconsistentQuantities",
            fmt::format("The value of Quantity and the size of Items don't match in {}.", child.name())};
    }
    if (auto problem = checkQuantities(child)) return problem;
  }
  return std::nullopt;
}

ConfigView readConfig(const pugi::xml_node& config) {
  ConfigView v;
  v.callerReference = xml::textOr(config, "CallerReference");
  v.aliases = xml::items(config, "Aliases/Items", "CNAME");
  v.enabled = xml::textOr(config, "Enabled") == "true";
  v.defaultRootObject = xml::textOr(config, "DefaultRootObject");
  v.certificateArn = xml::textOr(config, "ViewerCertificate/ACMCertificateArn");
  for (pugi::xml_node o : config.child("Origins").child("Items").children("Origin")) {
    v.origins.push_back({xml::textOr(o, "Id"), xml::textOr(o, "DomainName"), xml::textOr(o, "OriginPath"),
                         xml::textOr(o, "OriginAccessControlId"),
                         xml::textOr(o, "S3OriginConfig/OriginAccessIdentity")});
  }
  v.defaultBehavior = readBehavior(config.child("DefaultCacheBehavior"));
  for (pugi::xml_node b : config.child("CacheBehaviors").child("Items").children("CacheBehavior")) {
    v.behaviors.push_back(readBehavior(b));
  }
  for (pugi::xml_node e :
       config.child("CustomErrorResponses").child("Items").children("CustomErrorResponse")) {
    v.errorResponses.push_back({std::atoi(xml::textOr(e, "ErrorCode", "0").c_str()),
                                xml::textOr(e, "ResponsePagePath"), xml::textOr(e, "ResponseCode")});
  }
  return v;
}

// Text that does not parse yields a default ConfigView, which is disabled and has no aliases or
// origins.
ConfigView readConfigXml(std::string_view configXml) {
  auto doc = xml::parse(configXml);
  if (!doc) return {};
  return readConfig(doc->document_element());
}

std::optional<ConfigProblem> checkConfigStructure(const pugi::xml_node& config) {
  if (xml::textOr(config, "CallerReference").empty())
    return ConfigProblem{400, "InvalidArgument", "The CallerReference is required."};
  // readConfig maps everything except "true" to false, so a missing or misspelt value has to be
  // caught here, on the raw text.
  auto enabled = xml::text(config, "Enabled");
  if (!enabled || (*enabled != "true" && *enabled != "false"))
    return ConfigProblem{400, "InvalidArgument", "Enabled must be true or false."};
  if (!config.child("DefaultCacheBehavior"))
    return ConfigProblem{400, "InvalidArgument", "The DefaultCacheBehavior is required."};
  if (auto problem = checkQuantities(config)) return problem;
  ConfigView v = readConfig(config);
  if (v.origins.empty()) return ConfigProblem{400, "InvalidArgument", "At least one origin is required."};
  for (const auto& o : v.origins) {
    if (!o.accessControlId.empty() && !o.accessIdentity.empty())
      return ConfigProblem{
          400, "IllegalOriginAccessConfiguration",
          "An origin cannot contain both an origin access control and an origin access identity."};
  }
  // Matches on origin ids only. An empty TargetOriginId fails too, unless an origin also has an
  // empty Id.
  auto targets = [&](const BehaviorView& b) {
    for (const auto& o : v.origins) {
      if (o.id == b.targetOriginId) return true;
    }
    return false;
  };
  if (!targets(v.defaultBehavior))
    return ConfigProblem{404, "NoSuchOrigin", "One or more of your origins or origin groups do not exist."};
  for (const auto& b : v.behaviors) {
    if (!targets(b))
      return ConfigProblem{404, "NoSuchOrigin", "One or more of your origins or origin groups do not exist."};
  }
  return std::nullopt;
}

}  // namespace awsemu::cloudfront
