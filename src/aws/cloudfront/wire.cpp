#include "aws/cloudfront/wire.hpp"

#include <charconv>

#include "aws/cloudfront/distribution_config.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::cloudfront::wire {

OperationRequest request(std::string operation, std::string method, std::string path) {
  OperationRequest req;
  req.operation = std::move(operation);
  req.method = std::move(method);
  req.path = "/2020-05-31" + path;
  return req;
}

void setIfPresent(http::Headers& headers, std::string_view name, std::string_view value) {
  if (!value.empty()) headers.set(name, std::string(value));
}

void setXmlBody(OperationRequest& request, std::string body) {
  request.headers.set("Content-Type", "application/xml");
  request.headers.set("Content-Length", std::to_string(body.size()));
  request.body = http::Body::bytes(std::move(body));
}

void addPaging(OperationRequest& request, std::string_view marker, const std::optional<int>& maxItems) {
  if (!marker.empty()) request.query.push_back({"Marker", std::string(marker)});
  if (maxItems) request.query.push_back({"MaxItems", std::to_string(*maxItems)});
}

Result<std::optional<xml::Document>> parseOptionalBody(std::string_view operation, std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::optional<xml::Document>();
  VORLIS_ASSIGN(xml::Document doc, parseBody(operation, body));
  return std::optional<xml::Document>(std::move(doc));
}

Result<xml::Document> parseBody(std::string_view operation, std::string_view body) {
  Result<xml::Document> doc = xml::parse(body);
  if (!doc) return fail(wrap(fmt::format("CloudFront {}: decode response", operation), doc.error()));
  return doc;
}

std::string header(const http::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  return v ? std::string(*v) : std::string();
}

std::string text(const pugi::xml_node& node, std::string_view name) {
  return xml::childText(node, name).value_or("");
}

bool boolText(const pugi::xml_node& node, std::string_view name) {
  return text(node, name) == "true";
}

int intText(const pugi::xml_node& node, std::string_view name) {
  std::string t = text(node, name);
  int value = 0;
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

std::optional<Time> timeText(const pugi::xml_node& node, std::string_view name) {
  auto t = xml::childText(node, name);
  if (!t) return std::nullopt;
  auto when = parseIso8601(*t);
  if (!when) return std::nullopt;
  return *when;
}

void appendTags(pugi::xml_node parent, std::string_view name, const Tags& tags) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  pugi::xml_node itemsNode = node.append_child("Items");
  for (const auto& t : tags.Items) {
    pugi::xml_node tag = itemsNode.append_child("Tag");
    xml::appendText(tag, "Key", t.Key);
    xml::appendText(tag, "Value", t.Value);
  }
}

Tags readTags(const pugi::xml_node& tags) {
  Tags out;
  for (const auto& n : xml::items(tags, "Tag"))
    out.Items.push_back({text(n, "Key"), text(n, "Value")});
  return out;
}

}  // namespace vorlis::aws::cloudfront::wire
