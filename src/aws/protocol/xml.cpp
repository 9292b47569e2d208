/*
 * Reads and writes XML through pugixml. Parsing gives a Document that owns the tree, and the
 * lookup functions walk it with light node handles that are valid only while that Document lives.
 * Every lookup goes through local names, and a miss gives an empty node, so lookups can be chained
 * and checked once at the end. In the other direction a Writer owns a new tree, callers append
 * below its root, and str() serialises the whole.
 */
#include "aws/protocol/xml.hpp"

#include <sstream>

namespace vorlis::aws::xml {

Result<Document> parse(std::string_view text) {
  Document d;
  // Whitespace that is an element's whole text is kept (a comment of one space); between elements
  // it is dropped.
  pugi::xml_parse_result r = d.doc_->load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!r) return fail("malformed XML at offset {}: {}", r.offset, r.description());
  if (!d.root()) return fail("XML document has no root element");
  return d;
}

std::string_view localName(const pugi::xml_node& node) {
  // The returned view points into the tree's own storage, so it must not outlive the document.
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  // "s3:Bucket" gives "Bucket"; a name without a prefix comes back whole.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A single space is returned as " ", while a line break followed by indentation gives "". Text
// with any other character is returned untrimmed, line breaks included.
std::string text(const pugi::xml_node& node) {
  std::string_view value = node.child_value();
  if (value.find_first_not_of(" \t\r\n") == std::string_view::npos &&
      value.find('\n') != std::string_view::npos)
    return {};
  return std::string(value);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  // An empty node has no first child, so searching in one ends at once with an empty node. Nested
  // child() calls rely on this.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == name) out.push_back(c);
  return out;
}

std::optional<std::string> childText(const pugi::xml_node& node, std::string_view name) {
  pugi::xml_node c = child(node, name);
  // A child that exists but is empty gives "", which callers can tell apart from an absent one.
  if (!c) return std::nullopt;
  return text(c);
}

// Stops at the first name that is missing. With no names the starting node itself is returned.
pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names) {
  pugi::xml_node current = node;
  for (std::string_view n : names) {
    current = child(current, n);
    if (!current) return {};
  }
  return current;
}

std::vector<pugi::xml_node> items(const pugi::xml_node& list, std::string_view itemName) {
  // A list without `Items` gives an empty vector, the same as one whose `Items` has no matching
  // child.
  return children(child(list, "Items"), itemName);
}

std::vector<std::string> itemTexts(const pugi::xml_node& list, std::string_view itemName) {
  std::vector<std::string> out;
  for (const auto& n : items(list, itemName))
    out.push_back(text(n));
  return out;
}

Writer::Writer(std::string_view rootName, std::string_view xmlns)
    : doc_(std::make_unique<pugi::xml_document>()) {
  // The declaration has to be appended before the root element, since nodes are written in
  // document order.
  pugi::xml_node decl = doc_->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  // pugixml takes null-terminated names and a string_view need not end in one, hence the temporary
  // string here and in the append helpers. pugixml copies the characters into the tree.
  root_ = doc_->append_child(std::string(rootName).c_str());
  if (!xmlns.empty()) root_.append_attribute("xmlns") = std::string(xmlns).c_str();
}

std::string Writer::str() const {
  std::ostringstream out;
  doc_->save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

pugi::xml_node appendText(pugi::xml_node parent, std::string_view name, std::string_view text) {
  pugi::xml_node n = parent.append_child(std::string(name).c_str());
  // The text is stored unescaped; characters such as '&' and '<' are escaped when the document is
  // saved.
  n.text().set(std::string(text).c_str());
  return n;
}

pugi::xml_node appendQuantityItems(pugi::xml_node parent, std::string_view name, std::string_view itemName,
                                   const std::vector<std::string>& values) {
  pugi::xml_node list = parent.append_child(std::string(name).c_str());
  // The count comes from the same vector as the items, so the two agree. Two values give a
  // Quantity of 2 and two item elements; none gives a Quantity of 0 alone.
  appendText(list, "Quantity", std::to_string(values.size()));
  if (!values.empty()) {
    pugi::xml_node itemsNode = list.append_child("Items");
    for (const auto& v : values)
      appendText(itemsNode, itemName, v);
  }
  return list;
}

}  // namespace vorlis::aws::xml
