/*
 * Builds the form-encoded body of a Query request and picks the result out of the XML answer. A
 * form keeps its pairs in insertion order, starting with the two its constructor adds, and
 * encoding turns them into one string without changing the form. Parsing hands back the tree
 * together with a node inside it, so the two have to stay together.
 */
#include "aws/protocol/query.hpp"

#include "aws/sigv4.hpp"

namespace vorlis::aws::query {

Form::Form(std::string_view action, std::string_view version) {
  // This pair must stay first, because action() reads the front of the list.
  params_.emplace_back("Action", std::string(action));
  params_.emplace_back("Version", std::string(version));
}

Form& Form::add(std::string name, std::string value) {
  params_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The values "a" and "b" under the name "Arns" become `Arns.member.1=a` and `Arns.member.2=b`. An
// empty vector adds no parameter at all.
Form& Form::addList(std::string_view name, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    params_.emplace_back(fmt::format("{}.member.{}", name, i + 1), values[i]);
  return *this;
}

std::string Form::encode() const {
  std::string out;
  for (const auto& [name, value] : params_) {
    // An empty output marks the first pair. The test holds because each pair writes at least its
    // '='.
    if (!out.empty()) out.push_back('&');
    out += sigv4::uriEncode(name);
    out.push_back('=');
    out += sigv4::uriEncode(value);
  }
  return out;
}

Result<Response> parseResponse(std::string_view body, std::string_view action) {
  Result<xml::Document> doc = xml::parse(body);
  if (!doc) return fail(wrap(fmt::format("decode {} response", action), doc.error()));
  // The node is a handle into the heap-allocated tree. Moving the document moves only the pointer
  // to that tree, so the handle stays valid as long as the Response keeps its document.
  pugi::xml_node result = xml::child(doc->root(), std::string(action) + "Result");
  return Response{std::move(*doc), result};
}

std::string decodeComponent(std::string_view text) {
  return sigv4::uriDecode(text, true);
}

}  // namespace vorlis::aws::query
