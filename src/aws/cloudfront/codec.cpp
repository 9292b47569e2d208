/*
 * Translates between CloudFront's XML and the client's structs, in both directions. The readers
 * pick named children out of a parsed node and build larger shapes from smaller ones, while the
 * writers each start a namespaced root, append children and return the text. Only reading a full
 * distribution can fail, because its configuration is parsed by a type of its own. Nothing is kept
 * between calls.
 */
#include "aws/cloudfront/codec.hpp"

#include "aws/cloudfront/wire.hpp"
#include "core/crypto.hpp"

namespace vorlis::aws::cloudfront::codec {
namespace {

using wire::text;

// Takes the entries themselves and does not compare them with the Quantity that CloudFront sends
// beside them.
std::vector<FunctionAssociation> readFunctionAssociations(const pugi::xml_node& behavior) {
  std::vector<FunctionAssociation> out;
  for (const auto& n : xml::items(xml::child(behavior, "FunctionAssociations"), "FunctionAssociation"))
    out.push_back({text(n, "FunctionARN"), text(n, "EventType")});
  return out;
}

// Serves both the default behavior and the path-specific ones; CloudFront's default behavior has
// no PathPattern element.
CacheBehaviorSummary readBehavior(const pugi::xml_node& node) {
  return {text(node, "PathPattern"), text(node, "TargetOriginId"), readFunctionAssociations(node)};
}

// Returns an owned string, since every caller's writer is a local that ends with the call.
std::string serialise(const xml::Writer& w) {
  return w.str();
}

}  // namespace

Result<Distribution> readDistribution(const pugi::xml_node& node) {
  Distribution d;
  d.Id = text(node, "Id");
  d.ARN = text(node, "ARN");
  d.Status = text(node, "Status");
  d.LastModifiedTime = wire::timeText(node, "LastModifiedTime");
  d.InProgressInvalidationBatches = wire::intText(node, "InProgressInvalidationBatches");
  d.DomainName = text(node, "DomainName");
  // Without this element the member stays as default-constructed and the read still succeeds; an
  // element that fails to parse fails the whole distribution.
  if (pugi::xml_node config = xml::child(node, "DistributionConfig")) {
    VORLIS_ASSIGN(d.DistributionConfig, DistributionConfig::fromElement(config));
  }
  return d;
}

// Unlike readDistribution, this takes the ETag from the XML itself and reads only selected parts
// of the behaviors instead of parsing a full configuration.
DistributionSummary readDistributionSummary(const pugi::xml_node& node) {
  DistributionSummary s;
  s.Id = text(node, "Id");
  s.ARN = text(node, "ARN");
  s.ETag = text(node, "ETag");
  s.Status = text(node, "Status");
  s.DomainName = text(node, "DomainName");
  s.Aliases = xml::itemTexts(xml::child(node, "Aliases"), "CNAME");
  s.Comment = text(node, "Comment");
  s.Enabled = wire::boolText(node, "Enabled");
  s.DefaultCacheBehavior = readBehavior(xml::child(node, "DefaultCacheBehavior"));
  for (const auto& b : xml::items(xml::child(node, "CacheBehaviors"), "CacheBehavior"))
    s.CacheBehaviors.push_back(readBehavior(b));
  return s;
}

Invalidation readInvalidation(const pugi::xml_node& node) {
  Invalidation inv;
  inv.Id = text(node, "Id");
  inv.Status = text(node, "Status");
  inv.CreateTime = wire::timeText(node, "CreateTime");
  // Paths and CallerReference sit one level down, inside the batch element, not beside Id and
  // Status.
  pugi::xml_node batch = xml::child(node, "InvalidationBatch");
  inv.InvalidationBatch.Paths = xml::itemTexts(xml::child(batch, "Paths"), "Path");
  inv.InvalidationBatch.CallerReference = text(batch, "CallerReference");
  return inv;
}

InvalidationSummary readInvalidationSummary(const pugi::xml_node& node) {
  // Filled by position, so the order must follow the struct's members: the time comes between the
  // two texts.
  return {text(node, "Id"), wire::timeText(node, "CreateTime"), text(node, "Status")};
}

// Five texts filled by position: swapping two would still compile and would silently mix up the
// fields. Keep this in step with the struct's member order.
OriginAccessControlConfig readOriginAccessControlConfig(const pugi::xml_node& node) {
  return {text(node, "Name"), text(node, "Description"), text(node, "SigningProtocol"),
          text(node, "SigningBehavior"), text(node, "OriginAccessControlOriginType")};
}

OriginAccessControl readOriginAccessControl(const pugi::xml_node& node) {
  OriginAccessControl oac;
  oac.Id = text(node, "Id");
  // An absent configuration leaves the default-constructed one in place, so callers cannot tell it
  // from one whose fields are all empty.
  if (pugi::xml_node config = xml::child(node, "OriginAccessControlConfig"))
    oac.OriginAccessControlConfig = readOriginAccessControlConfig(config);
  return oac;
}

// Also positional, but Description comes before Name here, the reverse of
// readOriginAccessControlConfig. Copying the order from one to the other would swap the two
// without a compile error.
OriginAccessControlSummary readOriginAccessControlSummary(const pugi::xml_node& node) {
  return {text(node, "Id"),
          text(node, "Description"),
          text(node, "Name"),
          text(node, "SigningProtocol"),
          text(node, "SigningBehavior"),
          text(node, "OriginAccessControlOriginType")};
}

FunctionSummary readFunctionSummary(const pugi::xml_node& node) {
  FunctionSummary f;
  f.Name = text(node, "Name");
  f.Status = text(node, "Status");
  pugi::xml_node config = xml::child(node, "FunctionConfig");
  // Both nested structs are filled by position, so reordering their members means reordering these
  // lists too.
  f.FunctionConfig = {text(config, "Comment"), text(config, "Runtime")};
  pugi::xml_node meta = xml::child(node, "FunctionMetadata");
  f.FunctionMetadata = {text(meta, "FunctionARN"), text(meta, "Stage"), wire::timeText(meta, "CreatedTime"),
                        wire::timeText(meta, "LastModifiedTime")};
  return f;
}

// The configuration writes its own element under the root, and Tags follows it. Tags is appended
// even when the input has none, whereas functionRequestXml leaves it out.
std::string distributionConfigWithTagsXml(const CreateDistributionWithTagsInput& input) {
  xml::Writer w("DistributionConfigWithTags", kXmlNamespace);
  input.DistributionConfig.appendTo(w.root());
  wire::appendTags(w.root(), "Tags", input.Tags);
  return serialise(w);
}

// CloudFront uses CallerReference to recognise a repeated request, so a retry of the same
// invalidation should carry the same value.
std::string invalidationBatchXml(const InvalidationBatch& batch) {
  xml::Writer w("InvalidationBatch", kXmlNamespace);
  xml::appendQuantityItems(w.root(), "Paths", "Path", batch.Paths);
  xml::appendText(w.root(), "CallerReference", batch.CallerReference);
  return serialise(w);
}

std::string originAccessControlConfigXml(const OriginAccessControlConfig& config) {
  xml::Writer w("OriginAccessControlConfig", kXmlNamespace);
  xml::appendText(w.root(), "Name", config.Name);
  // Description is the one optional element; the others are written even when empty.
  if (!config.Description.empty()) xml::appendText(w.root(), "Description", config.Description);
  xml::appendText(w.root(), "SigningProtocol", config.SigningProtocol);
  xml::appendText(w.root(), "SigningBehavior", config.SigningBehavior);
  xml::appendText(w.root(), "OriginAccessControlOriginType", config.OriginAccessControlOriginType);
  return serialise(w);
}

// CloudFront's Tags shape has Items but no Quantity, so the list is built by hand here and not
// with xml::appendQuantityItems. An empty list still yields an empty Items element.
std::string tagsXml(const Tags& tags) {
  xml::Writer w("Tags", kXmlNamespace);
  pugi::xml_node itemsNode = w.root().append_child("Items");
  for (const auto& t : tags.Items) {
    pugi::xml_node tag = itemsNode.append_child("Tag");
    xml::appendText(tag, "Key", t.Key);
    xml::appendText(tag, "Value", t.Value);
  }
  return serialise(w);
}

// Carries keys alone, each directly under Items with no Tag wrapper, as removing tags needs no
// values.
std::string tagKeysXml(const TagKeys& keys) {
  xml::Writer w("TagKeys", kXmlNamespace);
  pugi::xml_node itemsNode = w.root().append_child("Items");
  for (const auto& k : keys.Items)
    xml::appendText(itemsNode, "Key", k);
  return serialise(w);
}

// One body builder serves both create and update, with the root name telling them apart. An empty
// name is left out, which suits an update, where CloudFront takes the name from the URL. A null
// tags pointer and an empty tag list both produce no Tags element.
std::string functionRequestXml(std::string_view root, std::string_view name, const FunctionConfig& config,
                               std::string_view code, const Tags* tags) {
  xml::Writer w(root, kXmlNamespace);
  if (!name.empty()) xml::appendText(w.root(), "Name", name);
  pugi::xml_node c = w.root().append_child("FunctionConfig");
  xml::appendText(c, "Comment", config.Comment);
  xml::appendText(c, "Runtime", config.Runtime);
  // Base64 turns every 3 bytes into 4 characters, so the code "abc" is sent as "YWJj" and
  // characters such as < or & need no XML escaping.
  xml::appendText(w.root(), "FunctionCode", crypto::base64Encode(code));
  if (tags && !tags->Items.empty()) wire::appendTags(w.root(), "Tags", *tags);
  return serialise(w);
}

}  // namespace vorlis::aws::cloudfront::codec
