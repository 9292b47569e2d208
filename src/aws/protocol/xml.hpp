#pragma once
// Small helpers over pugixml shared by the REST-XML and Query codecs. They read answers as leniently
// as the official SDKs: element lookups match the local name and ignore namespaces (declared as a
// default namespace, as AWS does, or with prefixes), unknown elements are skipped, whitespace
// between elements is insignificant, and an element's text is whitespace-only text kept as it is
// unless it spans lines (a pretty-printed empty element reads as empty).

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::aws::xml {

// A parsed document; movable, owns the tree.
class Document {
 public:
  pugi::xml_node root() const { return doc_->document_element(); }
  pugi::xml_document& doc() { return *doc_; }

 private:
  friend Result<Document> parse(std::string_view text);
  std::unique_ptr<pugi::xml_document> doc_ = std::make_unique<pugi::xml_document>();
};

// Parses a whole document; fails on malformed XML or a missing root element.
Result<Document> parse(std::string_view text);

std::string_view localName(const pugi::xml_node& node);
// The text of an element as described above.
std::string text(const pugi::xml_node& node);
// The first child element with that local name (an empty node when absent).
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// All child elements with that local name, in order.
std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name);
// The text of the child with that name; nullopt when the child is absent.
std::optional<std::string> childText(const pugi::xml_node& node, std::string_view name);
// Follows a path of local names ("Error", "Code").
pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names);

// Reads a `<Quantity>`/`<Items>` list: the text of each `<Items>/<itemName>` child.
std::vector<std::string> itemTexts(const pugi::xml_node& list, std::string_view itemName);
// The `<Items>/<itemName>` elements of a list.
std::vector<pugi::xml_node> items(const pugi::xml_node& list, std::string_view itemName);

// Writing: a document with one root element in `xmlns`, serialised without indentation and with
// an XML declaration.
class Writer {
 public:
  Writer(std::string_view rootName, std::string_view xmlns);
  pugi::xml_node root() { return root_; }
  std::string str() const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  pugi::xml_node root_;
};

// Appends <name>text</name> to `parent` and returns it.
pugi::xml_node appendText(pugi::xml_node parent, std::string_view name, std::string_view text);
// Appends <name><Quantity>n</Quantity><Items><itemName>v</itemName>...</Items></name>; `Items` is
// omitted for an empty list, as CloudFront does.
pugi::xml_node appendQuantityItems(pugi::xml_node parent, std::string_view name, std::string_view itemName,
                                   const std::vector<std::string>& values);

}  // namespace vorlis::aws::xml
