#pragma once
// Pieces shared by the CloudFront operations: the request of a REST-XML operation under
// "/2020-05-31/", tag lists, response bodies and headers, and CloudFront's Quantity/Items lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "aws/cloudfront/tags.hpp"
#include "aws/protocol/xml.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::cloudfront::wire {

// A request on "/2020-05-31" + `path` (labels already encoded with restxml::encodeLabel).
OperationRequest request(std::string operation, std::string method, std::string path);
// Sets the header when the value is non-empty.
void setIfPresent(http::Headers& headers, std::string_view name, std::string_view value);
// An XML body with its Content-Type and Content-Length.
void setXmlBody(OperationRequest& request, std::string body);
// The paging parameters every CloudFront listing takes.
void addPaging(OperationRequest& request, std::string_view marker, const std::optional<int>& maxItems);

// The XML body of an answer to `operation`. As the official SDKs read CloudFront's answers, the
// root element's name is not checked (CloudFront names it after the payload shape): callers read
// the members they know from it. parseOptionalBody gives nullopt for an empty body (an answer
// without the payload, which callers treat as incomplete).
Result<std::optional<xml::Document>> parseOptionalBody(std::string_view operation, std::string_view body);
Result<xml::Document> parseBody(std::string_view operation, std::string_view body);

// The first value of a response header, empty when absent.
std::string header(const http::Headers& headers, std::string_view name);

std::string text(const pugi::xml_node& node, std::string_view name);
bool boolText(const pugi::xml_node& node, std::string_view name);
int intText(const pugi::xml_node& node, std::string_view name);
// An ISO 8601 timestamp member; nullopt when absent or unreadable (no product decision rests on one).
std::optional<Time> timeText(const pugi::xml_node& node, std::string_view name);

// Tags.Items[Tag{Key, Value}] appended to `parent` as <name><Items>...</Items></name>.
void appendTags(pugi::xml_node parent, std::string_view name, const Tags& tags);
Tags readTags(const pugi::xml_node& tags);

}  // namespace vorlis::aws::cloudfront::wire
