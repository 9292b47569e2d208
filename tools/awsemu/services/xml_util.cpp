/*
 * Reads values out of parsed XML by slash-separated paths and builds and prints XML answers, all
 * on top of pugixml. The readers share one path walk, which yields a null node when a step is
 * missing, so absence becomes nullopt, a fallback or an empty list. Nodes are handles into their
 * document, which must outlive them.
 */
#include "awsemu/services/xml_util.hpp"

#include <sstream>

namespace awsemu::xml {

std::optional<pugi::xml_document> parse(std::string_view body) {
  std::optional<pugi::xml_document> doc(std::in_place);
  // parse_ws_pcdata_single keeps whitespace that is an element's only content: <A> </A> reads as
  // one space, not as empty.
  auto result =
      doc->load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result || !doc->document_element()) return std::nullopt;
  return doc;
}

namespace {
// Takes one step per pass: "A/B" looks up child A, then B below it. An empty path returns the node
// itself, and among siblings of the same name the first wins.
pugi::xml_node at(const pugi::xml_node& node, std::string_view path) {
  pugi::xml_node current = node;
  while (!path.empty() && current) {
    auto slash = path.find('/');
    std::string part(path.substr(0, slash));
    current = current.child(part.c_str());
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return current;
}
}  // namespace

std::optional<std::string> text(const pugi::xml_node& node, std::string_view path) {
  pugi::xml_node found = at(node, path);
  // An element that is present but empty gives "", not nullopt, so textOr falls back only when the
  // element is absent.
  if (!found) return std::nullopt;
  return std::string(found.text().get());
}

std::string textOr(const pugi::xml_node& node, std::string_view path, std::string_view fallback) {
  auto found = text(node, path);
  return found ? *found : std::string(fallback);
}

std::vector<std::string> items(const pugi::xml_node& node, std::string_view path, std::string_view item) {
  std::vector<std::string> out;
  pugi::xml_node list = at(node, path);
  std::string name(item);
  for (pugi::xml_node child : list.children(name.c_str()))
    out.emplace_back(child.text().get());
  return out;
}

std::string serialize(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

std::string document(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The flag stops pugixml from writing its own declaration after the one above.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

pugi::xml_node add(pugi::xml_node parent, std::string_view name, std::string_view text) {
  pugi::xml_node child = parent.append_child(std::string(name).c_str());
  // With empty text no text node is added, so the element prints as <name/>.
  if (!text.empty()) child.text().set(std::string(text).c_str());
  return child;
}

pugi::xml_node copy(pugi::xml_node parent, const pugi::xml_node& source) {
  return parent.append_copy(source);
}

}  // namespace awsemu::xml
