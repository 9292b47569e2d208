/*
 * Reads and edits a CloudFront distribution configuration directly on a pugixml tree, so members
 * without an accessor pass through untouched. A DistributionConfig owns the heap document and a
 * handle to its root. Getters decode child elements into optionals, structs or lists, while
 * OriginRef and DefaultCacheBehaviorRef hold handles into the same tree, so their setters change
 * the configuration they came from. Setters of single members go through ensureChild, which uses
 * the order tables to place a missing element. List writers keep Quantity in step with Items.
 * Trees come in through parse or fromElement and leave through toXml or appendTo.
 */
#include "aws/cloudfront/distribution_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <sstream>

#include "aws/protocol/xml.hpp"
#include "core/quote.hpp"

namespace vorlis::aws::cloudfront {
namespace {

// Member order of the shapes this file edits, as AWS's model lists them. A member that is set
// while absent is inserted before the first present member that follows it here; elements not
// listed (newer members) keep their place.
constexpr std::array kDistributionConfigOrder = {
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
    "TenantConfig",      "ConnectionMode",
};
// A name's position in the table is its rank for ensureChild: OriginPath is 2 and
// OriginAccessControlId is 11. Reordering entries changes where new members are inserted, not
// where present ones stand.
constexpr std::array kOriginOrder = {
    "Id",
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
    "OriginAccessControlId",
};
// Used for the members set through DefaultCacheBehaviorRef. With CachePolicyId (11) and
// ForwardedValues (15) present, a new ResponseHeadersPolicyId (13) lands between them.
constexpr std::array kDefaultCacheBehaviorOrder = {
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
    "MaxTTL",
};
constexpr std::array kS3OriginConfigOrder = {"OriginAccessIdentity", "OriginReadTimeout"};
// Shared by the plain Quantity/Items lists. It is what puts Quantity ahead of Items even when
// Items was created first.
constexpr std::array kListOrder = {"Quantity", "Items"};
// AllowedMethods is a list that carries a second list inside it, so it needs its own table: with
// kListOrder, CachedMethods would count as unknown.
constexpr std::array kAllowedMethodsOrder = {"Quantity", "Items", "CachedMethods"};

using Order = std::span<const char* const>;

// The result is signed so that -1 can mark a name the schema table does not list. Callers must
// test for it before comparing ranks, since -1 is below the rank of any listed member.
std::ptrdiff_t indexIn(Order order, std::string_view name) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (name == order[i]) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// The child element `name` of `parent`, inserted at its schema place when absent: right after the
// last present member that precedes it in the schema, so that unknown members (usually newer ones,
// which AWS appends) stay behind the known ones.
pugi::xml_node ensureChild(pugi::xml_node parent, std::string_view name, Order order) {
  // An existing element is returned where it stands, even if it is out of schema order; nothing is
  // ever moved.
  if (pugi::xml_node existing = xml::child(parent, name)) return existing;
  std::ptrdiff_t rank = indexIn(order, name);
  std::string n(name);
  // A name missing from the table has no known place, so it goes to the end of the parent.
  if (rank < 0) return parent.append_child(n.c_str());
  // Both handles start null. One pass over the siblings leaves in `before` the last element of
  // lower rank and in `after` the first of higher rank.
  pugi::xml_node before;
  pugi::xml_node after;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::ptrdiff_t r = indexIn(order, xml::localName(c));
    // Without the r >= 0 test, an unknown member (-1) would count as a predecessor and the new
    // element could land behind it. Example: Comment has rank 8; with CallerReference (0), Origins
    // (3) and Enabled (11) present, `before` ends as Origins and Comment goes right after it.
    if (r >= 0 && r < rank) before = c;
    if (r > rank && !after) after = c;
  }
  if (before) return parent.insert_child_after(n.c_str(), before);
  // Reached when no listed predecessor is present, for instance when CallerReference (rank 0) is
  // added to a tree that already has Origins.
  if (after) return parent.insert_child_before(n.c_str(), after);
  // The parent holds no listed member at all, so the end is as good a place as any.
  return parent.append_child(n.c_str());
}

// Takes the first child again on each pass, because a removed node can no longer lead to its
// sibling. Text children go as well as elements.
void removeChildren(pugi::xml_node node) {
  while (pugi::xml_node c = node.first_child())
    node.remove_child(c);
}

// Replaces the whole content, including any nested elements. An empty value leaves the element in
// place without children, which toXml() writes as `<A></A>`; setting "" is therefore not the same
// edit as removeMember().
void setText(pugi::xml_node node, std::string_view value) {
  removeChildren(node);
  if (!value.empty()) node.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
}

void setMember(pugi::xml_node parent, std::string_view name, Order order, std::string_view value) {
  setText(ensureChild(parent, name, order), value);
}

// Loops until no child of that name is left, so duplicates are removed too. An absent member is a
// no-op.
void removeMember(pugi::xml_node parent, std::string_view name) {
  while (pugi::xml_node c = xml::child(parent, name))
    parent.remove_child(c);
}

std::optional<std::string> memberText(const pugi::xml_node& parent, std::string_view name) {
  return xml::childText(parent, name);
}

// Accepts exactly "true" and "false". Other text, such as "True" or "1", gives nullopt just as an
// absent member does, so callers cannot tell the two apart.
std::optional<bool> parseBool(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "true") return true;
  if (*text == "false") return false;
  return std::nullopt;
}

std::string_view boolText(bool value) {
  return value ? "true" : "false";
}

template <class T>
std::optional<T> parseNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  T value{};
  const char* end = text->data() + text->size();
  // from_chars takes no leading whitespace or "+" and ignores the locale. An empty text or a
  // number too large for T sets ec.
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The ptr check demands that the whole text be consumed: "404" gives 404, while "404x" stops
  // early and gives nullopt.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Sets Quantity to the number of items below Items; an empty Items element goes away.
void updateQuantity(pugi::xml_node list) {
  pugi::xml_node itemsNode = xml::child(list, "Items");
  std::size_t count = 0;
  // Counts child elements whatever their name, so an item of an unfamiliar kind is still included
  // in Quantity.
  if (itemsNode)
    for (pugi::xml_node c = itemsNode.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) ++count;
  // Must follow the count, because the handle is no longer usable once the element is removed. A
  // list emptied by its last removal ends up as Quantity 0 without Items.
  if (itemsNode && count == 0) list.remove_child(itemsNode);
  setMember(list, "Quantity", kListOrder, std::to_string(count));
}

// Replaces a Quantity/Items list's items with one text element per value.
void setTextList(pugi::xml_node list, std::string_view itemName, std::span<const std::string> values,
                 Order order) {
  // Dropping Items first means the new one is built from nothing and placed by `order`, after
  // Quantity and, in AllowedMethods, before CachedMethods.
  removeMember(list, "Items");
  setMember(list, "Quantity", order, std::to_string(values.size()));
  if (values.empty()) return;
  pugi::xml_node itemsNode = ensureChild(list, "Items", order);
  for (const auto& v : values)
    xml::appendText(itemsNode, itemName, v);
}

// A missing or unreadable ErrorCode becomes 0, while an unreadable ErrorCachingMinTTL becomes
// nullopt. ResponseCode is kept as text and is not checked for being a number.
CustomErrorResponse readCustomErrorResponse(const pugi::xml_node& node) {
  CustomErrorResponse r;
  r.ErrorCode = parseNumber<int>(memberText(node, "ErrorCode")).value_or(0);
  r.ResponsePagePath = memberText(node, "ResponsePagePath");
  r.ResponseCode = memberText(node, "ResponseCode");
  r.ErrorCachingMinTTL = parseNumber<std::int64_t>(memberText(node, "ErrorCachingMinTTL"));
  return r;
}

// The document lives on the heap so that its address, and with it the node handles pointing into
// it, stays the same when the owning DistributionConfig is moved.
std::unique_ptr<pugi::xml_document> newDocument() {
  return std::make_unique<pugi::xml_document>();
}

// Whether `local` can stand as an element's name: it starts with a letter, "_" or a character
// beyond ASCII (XML's name start characters, less the colon).
bool startsName(std::string_view local) {
  if (local.empty()) return false;
  // The cast matters: isalpha is undefined for negative values, and bytes beyond ASCII are
  // negative where char is signed. Such a byte, the start of a multi-byte UTF-8 character, is
  // accepted by the 0x80 test. Later characters of the name are not examined here.
  const unsigned char c = static_cast<unsigned char>(local.front());
  return std::isalpha(c) || c == '_' || c >= 0x80;
}

// Names an element by its local name and drops namespace declarations and prefixed attributes
// (whose prefixes those declarations bound).
void unprefix(pugi::xml_node node) {
  // The lengths differ exactly when a prefix was cut off, so `cf:Origin` is renamed to `Origin`
  // and a plain `Origin` is left alone. The name is copied first because set_name needs a
  // terminated string and may overwrite the text `local` views.
  if (std::string_view local = xml::localName(node); local.size() != std::string_view(node.name()).size())
    node.set_name(std::string(local).c_str());
  for (pugi::xml_attribute a = node.first_attribute(); a;) {
    // Fetched before the removal, since a removed attribute cannot be asked for its successor.
    pugi::xml_attribute next = a.next_attribute();
    // The colon test covers both declarations such as `xmlns:cf` and prefixed attributes such as
    // `xsi:type`; the default `xmlns` has no colon and needs its own test. Plain attributes stay.
    if (std::string_view(a.name()).find(':') != std::string_view::npos ||
        std::string_view(a.name()) == "xmlns")
      node.remove_attribute(a);
    a = next;
  }
}

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Keeps whitespace-only text when it is an element's whole content (a comment of one space), and
// drops indentation between elements.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;
// No indentation, and `<A></A>` for empty elements as AWS writes them.
constexpr unsigned kFormatOptions =
    pugi::format_raw | pugi::format_no_empty_element_tags | pugi::format_no_declaration;

}  // namespace

// ---- OriginRef ----

std::string OriginRef::id() const {
  // A missing Id reads as "", the same as an empty one.
  return memberText(node_, "Id").value_or("");
}
std::string OriginRef::domainName() const {
  return memberText(node_, "DomainName").value_or("");
}
void OriginRef::setDomainName(std::string_view value) {
  setMember(node_, "DomainName", kOriginOrder, value);
}
std::optional<std::string> OriginRef::originPath() const {
  return memberText(node_, "OriginPath");
}
void OriginRef::setOriginPath(std::string_view value) {
  // Setting "" keeps an empty OriginPath element, which canonicalForm() treats as a default and so
  // as equal to no OriginPath.
  setMember(node_, "OriginPath", kOriginOrder, value);
}
std::optional<std::string> OriginRef::originAccessControlId() const {
  return memberText(node_, "OriginAccessControlId");
}
void OriginRef::setOriginAccessControlId(std::string_view value) {
  setMember(node_, "OriginAccessControlId", kOriginOrder, value);
}
bool OriginRef::hasS3OriginConfig() const {
  // Tests for the element itself, so an S3OriginConfig without members still marks the origin as
  // an S3 one.
  return static_cast<bool>(xml::child(node_, "S3OriginConfig"));
}
std::optional<std::string> OriginRef::s3OriginAccessIdentity() const {
  pugi::xml_node s3 = xml::child(node_, "S3OriginConfig");
  // nullopt covers both an origin without S3OriginConfig and one whose S3OriginConfig lacks the
  // identity; hasS3OriginConfig() tells them apart.
  if (!s3) return std::nullopt;
  return memberText(s3, "OriginAccessIdentity");
}
void OriginRef::setS3OriginConfig(std::string_view originAccessIdentity) {
  pugi::xml_node s3 = ensureChild(node_, "S3OriginConfig", kOriginOrder);
  setMember(s3, "OriginAccessIdentity", kS3OriginConfigOrder, originAccessIdentity);
}

// ---- DefaultCacheBehaviorRef ----

std::string DefaultCacheBehaviorRef::targetOriginId() const {
  return memberText(node_, "TargetOriginId").value_or("");
}
void DefaultCacheBehaviorRef::setTargetOriginId(std::string_view value) {
  setMember(node_, "TargetOriginId", kDefaultCacheBehaviorOrder, value);
}
std::string DefaultCacheBehaviorRef::viewerProtocolPolicy() const {
  return memberText(node_, "ViewerProtocolPolicy").value_or("");
}
void DefaultCacheBehaviorRef::setViewerProtocolPolicy(std::string_view value) {
  setMember(node_, "ViewerProtocolPolicy", kDefaultCacheBehaviorOrder, value);
}
std::vector<std::string> DefaultCacheBehaviorRef::allowedMethods() const {
  return xml::itemTexts(xml::child(node_, "AllowedMethods"), "Method");
}
std::vector<std::string> DefaultCacheBehaviorRef::cachedMethods() const {
  // The cached methods are nested inside AllowedMethods, so the lookup goes two levels down. The
  // list read by allowedMethods() does not include them.
  return xml::itemTexts(xml::path(node_, {"AllowedMethods", "CachedMethods"}), "Method");
}
void DefaultCacheBehaviorRef::setAllowedMethods(std::span<const std::string> allowed,
                                                std::span<const std::string> cached) {
  pugi::xml_node list = ensureChild(node_, "AllowedMethods", kDefaultCacheBehaviorOrder);
  setTextList(list, "Method", allowed, kAllowedMethodsOrder);
  // The old nested list is dropped as a whole, so members of it beyond Quantity and Items do not
  // survive. The new one is created after Items by rank; for GET and HEAD in both arguments, each
  // level gets Quantity 2 and two Method items.
  removeMember(list, "CachedMethods");
  setTextList(ensureChild(list, "CachedMethods", kAllowedMethodsOrder), "Method", cached, kListOrder);
}
std::optional<bool> DefaultCacheBehaviorRef::compress() const {
  // nullopt means absent or unreadable, which leaves the choice of a default to the caller.
  return parseBool(memberText(node_, "Compress"));
}
void DefaultCacheBehaviorRef::setCompress(bool value) {
  setMember(node_, "Compress", kDefaultCacheBehaviorOrder, boolText(value));
}
std::optional<std::string> DefaultCacheBehaviorRef::cachePolicyId() const {
  return memberText(node_, "CachePolicyId");
}
void DefaultCacheBehaviorRef::setCachePolicyId(std::string_view value) {
  setMember(node_, "CachePolicyId", kDefaultCacheBehaviorOrder, value);
}
std::optional<std::string> DefaultCacheBehaviorRef::responseHeadersPolicyId() const {
  return memberText(node_, "ResponseHeadersPolicyId");
}
void DefaultCacheBehaviorRef::setResponseHeadersPolicyId(std::string_view value) {
  setMember(node_, "ResponseHeadersPolicyId", kDefaultCacheBehaviorOrder, value);
}
void DefaultCacheBehaviorRef::removeResponseHeadersPolicyId() {
  // Removing the element and setting it to "" give the same canonicalForm(), so equivalent() sees
  // no difference between them.
  removeMember(node_, "ResponseHeadersPolicyId");
}
std::vector<FunctionAssociation> DefaultCacheBehaviorRef::functionAssociations() const {
  std::vector<FunctionAssociation> out;
  // An association lacking one of its members is still returned, with "" in that place, so the
  // result has one entry per item found.
  for (const auto& n : xml::items(xml::child(node_, "FunctionAssociations"), "FunctionAssociation"))
    out.push_back({memberText(n, "FunctionARN").value_or(""), memberText(n, "EventType").value_or("")});
  return out;
}
void DefaultCacheBehaviorRef::setFunctionAssociations(std::span<const FunctionAssociation> associations) {
  pugi::xml_node list = ensureChild(node_, "FunctionAssociations", kDefaultCacheBehaviorOrder);
  // The old items go before the new count is written, and the early return below then leaves an
  // empty list as Quantity 0 with no Items.
  removeMember(list, "Items");
  setMember(list, "Quantity", kListOrder, std::to_string(associations.size()));
  if (associations.empty()) return;
  pugi::xml_node itemsNode = ensureChild(list, "Items", kListOrder);
  for (const auto& a : associations) {
    pugi::xml_node item = itemsNode.append_child("FunctionAssociation");
    xml::appendText(item, "FunctionARN", a.FunctionARN);
    xml::appendText(item, "EventType", a.EventType);
  }
}

// ---- DistributionConfig ----

DistributionConfig::DistributionConfig() : doc_(newDocument()) {
  root_ = doc_->append_child("DistributionConfig");
  // The namespace is declared on the root alone; child elements carry no prefix and inherit it.
  // Members added later therefore need no namespace handling.
  root_.append_attribute("xmlns") = std::string(kXmlNamespace).c_str();
}

// Relies on doc_ being declared before root_: members are initialised in declaration order, so
// doc_ already holds the document when root_ is read from it. The document must have a root
// element, which parse() and fromElement() check first.
DistributionConfig::DistributionConfig(std::unique_ptr<pugi::xml_document> doc)
    : doc_(std::move(doc)), root_(doc_->document_element()) {}

// The subtree is copied node by node into a document of its own, so edits to either configuration
// do not reach the other. Refs taken from `other` keep pointing into `other`.
DistributionConfig::DistributionConfig(const DistributionConfig& other) : doc_(newDocument()) {
  root_ = doc_->append_copy(other.root_);
}

DistributionConfig& DistributionConfig::operator=(const DistributionConfig& other) {
  if (this != &other) {
    // The full copy is made before anything is replaced, so an exception while copying leaves this
    // object as it was. The move then destroys the old document, which ends the life of any
    // OriginRef or DefaultCacheBehaviorRef taken from it.
    DistributionConfig copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// load_buffer works on its own copy, so `text` need not outlive the call. The root is compared by
// local name and the tree keeps its names and attributes as read; the clean-up of prefixes belongs
// to fromElement().
Result<DistributionConfig> DistributionConfig::parse(std::string_view text) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!r)
    return fail("decode CloudFront DistributionConfig: malformed XML at offset {}: {}", r.offset,
                r.description());
  pugi::xml_node root = doc->document_element();
  if (!root || xml::localName(root) != "DistributionConfig")
    return fail("decode CloudFront DistributionConfig: root element is {}",
                quote(root ? std::string(xml::localName(root)) : std::string()));
  return DistributionConfig(std::move(doc));
}

Result<DistributionConfig> DistributionConfig::fromElement(const pugi::xml_node& element) {
  // The type test also refuses a document node, which converts to xml_node but is not an element;
  // callers pass the document's root element.
  if (!element || element.type() != pugi::node_element)
    return fail("decode CloudFront DistributionConfig: no DistributionConfig element");
  auto doc = newDocument();
  // All renaming below happens on this copy, so the caller's document is not changed.
  pugi::xml_node root = doc->append_copy(element);
  // The copy goes back to CloudFront as its own document on the next update: named
  // DistributionConfig in CloudFront's default namespace, whatever the answer named its payload
  // element (GetDistributionConfig's root) and however it spelled namespaces.
  // An element whose name after its prefix is not a name by itself ("<a:/>", "<a:5/>") would be
  // written back as no element, or as XML that does not parse: such an answer is refused.
  struct Unprefix : pugi::xml_tree_walker {
    std::string nameless;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      if (!startsName(xml::localName(node))) {
        nameless = node.name();
        // Returning false ends the traversal, so `nameless` holds the first offending name, prefix
        // included, for the error message.
        return false;
      }
      unprefix(node);
      return true;
    }
  } walker;
  // traverse() visits the descendants but not the node it is called on, so the root is handled by
  // a direct call first. If the root is refused, the descendants are not visited.
  if (!walker.for_each(root) || !root.traverse(walker))
    return fail("decode CloudFront DistributionConfig: element {} has no valid local name",
                quote(walker.nameless));
  root.set_name("DistributionConfig");
  // Added after the walk, since unprefix() would strip it again. As the walk also removed any
  // xmlns the answer carried, the root ends up with exactly one.
  root.prepend_attribute("xmlns") = std::string(kXmlNamespace).c_str();
  return DistributionConfig(std::move(doc));
}

std::string DistributionConfig::toXml() const {
  std::ostringstream out;
  // Printing a node writes that element and its subtree alone, so the declaration has to be put
  // out by hand before it.
  out << kDeclaration;
  root_.print(out, "", kFormatOptions, pugi::encoding_utf8);
  return out.str();
}

void DistributionConfig::appendTo(pugi::xml_node parent) const {
  pugi::xml_node copy = parent.append_copy(root_);
  // The copy takes the default namespace of the element it is placed in, so `parent` should be in
  // CloudFront's namespace. The configuration's own root keeps its attribute.
  copy.remove_attribute("xmlns");
  // The enclosing document may be written with empty-element tags; an empty text child keeps
  // `<A></A>` as AWS and toXml() write it.
  struct Walker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      // Adding a child during the walk is harmless: the new node is text, so a visit to it does
      // nothing.
      if (node.type() == pugi::node_element && !node.first_child()) node.append_child(pugi::node_pcdata);
      return true;
    }
  } walker;
  copy.traverse(walker);
  // The walk does not visit `copy` itself, so a configuration without members needs the same
  // treatment here.
  if (!copy.first_child()) copy.append_child(pugi::node_pcdata);
}

std::optional<std::string> DistributionConfig::callerReference() const {
  return memberText(root_, "CallerReference");
}
void DistributionConfig::setCallerReference(std::string_view value) {
  setMember(root_, "CallerReference", kDistributionConfigOrder, value);
}
std::vector<std::string> DistributionConfig::aliases() const {
  return xml::itemTexts(xml::child(root_, "Aliases"), "CNAME");
}
void DistributionConfig::setAliases(std::span<const std::string> aliases) {
  // The Aliases element itself is reused or created at its place, and its items are replaced as a
  // whole; {"a.example", "b.example"} gives Quantity 2 and two CNAME items in that order.
  setTextList(ensureChild(root_, "Aliases", kDistributionConfigOrder), "CNAME", aliases, kListOrder);
}
std::optional<std::string> DistributionConfig::defaultRootObject() const {
  return memberText(root_, "DefaultRootObject");
}
void DistributionConfig::setDefaultRootObject(std::string_view value) {
  setMember(root_, "DefaultRootObject", kDistributionConfigOrder, value);
}
std::optional<std::string> DistributionConfig::comment() const {
  return memberText(root_, "Comment");
}
void DistributionConfig::setComment(std::string_view value) {
  setMember(root_, "Comment", kDistributionConfigOrder, value);
}
std::optional<bool> DistributionConfig::enabled() const {
  // Three outcomes: true, false, or nullopt when the element is missing or holds other text.
  return parseBool(memberText(root_, "Enabled"));
}
void DistributionConfig::setEnabled(bool value) {
  setMember(root_, "Enabled", kDistributionConfigOrder, boolText(value));
}
std::optional<std::string> DistributionConfig::priceClass() const {
  return memberText(root_, "PriceClass");
}
void DistributionConfig::setPriceClass(std::string_view value) {
  setMember(root_, "PriceClass", kDistributionConfigOrder, value);
}
std::optional<std::string> DistributionConfig::httpVersion() const {
  return memberText(root_, "HttpVersion");
}
void DistributionConfig::setHttpVersion(std::string_view value) {
  setMember(root_, "HttpVersion", kDistributionConfigOrder, value);
}
std::optional<bool> DistributionConfig::isIPV6Enabled() const {
  return parseBool(memberText(root_, "IsIPV6Enabled"));
}
void DistributionConfig::setIsIPV6Enabled(bool value) {
  setMember(root_, "IsIPV6Enabled", kDistributionConfigOrder, boolText(value));
}
std::optional<std::string> DistributionConfig::webACLId() const {
  return memberText(root_, "WebACLId");
}
bool DistributionConfig::hasRestrictions() const {
  return static_cast<bool>(xml::child(root_, "Restrictions"));
}

// The refs are handles into this tree, not copies: a setter called on one edits this
// configuration, although the method is const.
std::vector<OriginRef> DistributionConfig::origins() const {
  std::vector<OriginRef> out;
  for (const auto& n : xml::items(xml::child(root_, "Origins"), "Origin"))
    out.emplace_back(n);
  return out;
}

std::optional<OriginRef> DistributionConfig::findOrigin(std::string_view id) const {
  // The first origin with a matching Id wins. An origin without an Id reads as "", so it is what a
  // search for "" would find.
  for (const auto& o : origins())
    if (o.id() == id) return o;
  return std::nullopt;
}

// Does not look for an origin that already has this id; a caller who wants ids to stay unique
// calls findOrigin() first. The returned ref can be used to add the remaining members, such as
// S3OriginConfig.
OriginRef DistributionConfig::addOrigin(std::string_view id, std::string_view domainName) {
  pugi::xml_node list = ensureChild(root_, "Origins", kDistributionConfigOrder);
  pugi::xml_node itemsNode = ensureChild(list, "Items", kListOrder);
  pugi::xml_node origin = itemsNode.append_child("Origin");
  xml::appendText(origin, "Id", id);
  xml::appendText(origin, "DomainName", domainName);
  // Counts the items after the append, so one existing origin gives Quantity 2. On a new
  // configuration Items exists first, and Quantity is then inserted ahead of it.
  updateQuantity(list);
  return OriginRef(origin);
}

std::optional<DefaultCacheBehaviorRef> DistributionConfig::defaultCacheBehavior() const {
  pugi::xml_node n = xml::child(root_, "DefaultCacheBehavior");
  if (!n) return std::nullopt;
  return DefaultCacheBehaviorRef(n);
}

DefaultCacheBehaviorRef DistributionConfig::ensureDefaultCacheBehavior() {
  // A behaviour created here and left empty still counts as absent in canonicalForm().
  return DefaultCacheBehaviorRef(ensureChild(root_, "DefaultCacheBehavior", kDistributionConfigOrder));
}

std::vector<CustomErrorResponse> DistributionConfig::customErrorResponses() const {
  std::vector<CustomErrorResponse> out;
  for (const auto& n : xml::items(xml::child(root_, "CustomErrorResponses"), "CustomErrorResponse"))
    out.push_back(readCustomErrorResponse(n));
  return out;
}

void DistributionConfig::retainCustomErrorResponses(
    const std::function<bool(const CustomErrorResponse&)>& keep) {
  pugi::xml_node list = xml::child(root_, "CustomErrorResponses");
  if (!list) return;
  for (const auto& n : xml::items(list, "CustomErrorResponse"))
    if (!keep(readCustomErrorResponse(n))) n.parent().remove_child(n);
  // Recounts even when nothing was removed, which also corrects a Quantity that disagreed with the
  // items. If all were removed, Items goes too.
  updateQuantity(list);
}

void DistributionConfig::appendCustomErrorResponse(const CustomErrorResponse& response) {
  pugi::xml_node list = ensureChild(root_, "CustomErrorResponses", kDistributionConfigOrder);
  pugi::xml_node itemsNode = ensureChild(list, "Items", kListOrder);
  pugi::xml_node item = itemsNode.append_child("CustomErrorResponse");
  // Members are appended in the order of these calls, with no table to sort them, so the order of
  // the lines is the order in the XML. Optional members that are not set produce no element.
  xml::appendText(item, "ErrorCode", std::to_string(response.ErrorCode));
  if (response.ResponsePagePath) xml::appendText(item, "ResponsePagePath", *response.ResponsePagePath);
  if (response.ResponseCode) xml::appendText(item, "ResponseCode", *response.ResponseCode);
  if (response.ErrorCachingMinTTL)
    xml::appendText(item, "ErrorCachingMinTTL", std::to_string(*response.ErrorCachingMinTTL));
  updateQuantity(list);
}

std::optional<ViewerCertificate> DistributionConfig::viewerCertificate() const {
  // A missing ViewerCertificate gives nullopt, whereas an empty one gives a struct with its
  // members unset.
  pugi::xml_node n = xml::child(root_, "ViewerCertificate");
  if (!n) return std::nullopt;
  ViewerCertificate v;
  v.CloudFrontDefaultCertificate = parseBool(memberText(n, "CloudFrontDefaultCertificate"));
  v.IAMCertificateId = memberText(n, "IAMCertificateId");
  v.ACMCertificateArn = memberText(n, "ACMCertificateArn");
  v.SSLSupportMethod = memberText(n, "SSLSupportMethod");
  v.MinimumProtocolVersion = memberText(n, "MinimumProtocolVersion");
  v.Certificate = memberText(n, "Certificate");
  v.CertificateSource = memberText(n, "CertificateSource");
  return v;
}

void DistributionConfig::setViewerCertificate(const ViewerCertificate& certificate) {
  pugi::xml_node n = ensureChild(root_, "ViewerCertificate", kDistributionConfigOrder);
  // Clears the content but keeps the element, so it stays at its place among its siblings.
  removeChildren(n);
  auto put = [&](std::string_view name, const std::optional<std::string>& value) {
    // An optional holding "" is still written, since the test is for presence and not for content.
    // Passing back the result of viewerCertificate() thus also writes back Certificate and
    // CertificateSource if they were read.
    if (value) xml::appendText(n, name, *value);
  };
  if (certificate.CloudFrontDefaultCertificate)
    xml::appendText(n, "CloudFrontDefaultCertificate", boolText(*certificate.CloudFrontDefaultCertificate));
  put("IAMCertificateId", certificate.IAMCertificateId);
  put("ACMCertificateArn", certificate.ACMCertificateArn);
  put("SSLSupportMethod", certificate.SSLSupportMethod);
  put("MinimumProtocolVersion", certificate.MinimumProtocolVersion);
  put("Certificate", certificate.Certificate);
  put("CertificateSource", certificate.CertificateSource);
}

std::optional<LoggingConfig> DistributionConfig::logging() const {
  pugi::xml_node n = xml::child(root_, "Logging");
  if (!n) return std::nullopt;
  LoggingConfig l;
  // Here absent and unreadable flags both become false, so unlike enabled() the caller cannot see
  // the difference.
  l.Enabled = parseBool(memberText(n, "Enabled")).value_or(false);
  l.IncludeCookies = parseBool(memberText(n, "IncludeCookies")).value_or(false);
  l.Bucket = memberText(n, "Bucket").value_or("");
  l.Prefix = memberText(n, "Prefix").value_or("");
  return l;
}

// All four members are written whatever their values. A default LoggingConfig gives false, false,
// "" and "", which canonicalForm() drops one by one until Logging itself disappears, so it is
// equivalent to calling removeLogging().
void DistributionConfig::setLogging(const LoggingConfig& logging) {
  pugi::xml_node n = ensureChild(root_, "Logging", kDistributionConfigOrder);
  removeChildren(n);
  xml::appendText(n, "Enabled", boolText(logging.Enabled));
  xml::appendText(n, "IncludeCookies", boolText(logging.IncludeCookies));
  xml::appendText(n, "Bucket", logging.Bucket);
  xml::appendText(n, "Prefix", logging.Prefix);
}

void DistributionConfig::removeLogging() {
  removeMember(root_, "Logging");
}

}  // namespace vorlis::aws::cloudfront
