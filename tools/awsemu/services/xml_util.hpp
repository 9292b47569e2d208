#pragma once
// Small pugixml helpers for the REST-XML and Query services: reading request documents by path and
// writing answers.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace awsemu::xml {

// Parses a request body; nullopt when it is not well-formed XML.
std::optional<pugi::xml_document> parse(std::string_view body);
// The text of the element at `path` ("A/B/C") below `node`, or nullopt when absent.
std::optional<std::string> text(const pugi::xml_node& node, std::string_view path);
std::string textOr(const pugi::xml_node& node, std::string_view path, std::string_view fallback = "");
// The texts of every element named `item` in the element at `path` ("Aliases/Items", "CNAME").
std::vector<std::string> items(const pugi::xml_node& node, std::string_view path, std::string_view item);

// The element serialised without declaration or indentation.
std::string serialize(const pugi::xml_node& node);
// A whole document with an XML declaration.
std::string document(const pugi::xml_document& doc);

// Appends <name>text</name> to `parent` and returns the new element.
pugi::xml_node add(pugi::xml_node parent, std::string_view name, std::string_view text = {});
// Appends a copy of `source` (an element from another document) to `parent`.
pugi::xml_node copy(pugi::xml_node parent, const pugi::xml_node& source);

}  // namespace awsemu::xml
