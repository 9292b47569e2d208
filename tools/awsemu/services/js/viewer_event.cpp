/*
 * Converts between an HTTP request, the event JSON that a CloudFront Function receives, and the
 * JSON it returns. On the way in, viewerRequestFrom splits target and headers into a
 * ViewerRequest, and eventJson wraps that in the event document. On the way back, outcomeFromJson
 * reads the function's result against the original request and yields a rewritten request or a
 * response. There is no shared state. Both readers build their maps through multiAdd, which keeps
 * one entry per name with its values in order of arrival.
 */
#include "awsemu/services/js/viewer_event.hpp"

#include <nlohmann/json.hpp>

#include "core/quote.hpp"
#include "core/text.hpp"

namespace awsemu::js {
namespace {

using nlohmann::json;

// Percent-decoding as CloudFront applies it to query keys and values; a malformed escape stays.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound asks for two characters after the percent sign: %41 becomes A, while %4 at the end
    // of the text and %zz are copied as they stand. A plus sign is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = vorlis::text::hexValue(text[i + 1]);
      int lo = vorlis::text::hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this moves past the whole escape, so decoded output is
        // not decoded again: %2541 gives %41.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t'))
    ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
    --e;
  return std::string(text.substr(b, e - b));
}

// The inverse of multiFromJson. A name with values 1 and 2 becomes {"value": "1", "multiValue":
// [{"value": "1"}, {"value": "2"}]}; a name with one value gets no multiValue. The json object
// sorts its keys, so the names lose their order of appearance while the values of a name keep
// theirs.
json multiJson(const MultiMap& map) {
  json out = json::object();
  for (const auto& [name, values] : map) {
    if (values.empty()) continue;
    json entry = {{"value", values.front()}};
    if (values.size() > 1) {
      json multi = json::array();
      for (const auto& v : values)
        multi.push_back({{"value", v}});
      entry["multiValue"] = std::move(multi);
    }
    out[name] = std::move(entry);
  }
  return out;
}

// Lets a function return numbers or booleans where text is expected: 5 becomes "5", true becomes
// "true", and null becomes the empty string.
std::string scalarText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Reads {name: {value, multiValue: [{value}]}} as returned by a function. A multiValue list wins
// over value; names are kept as given, or lower-cased for headers.
vorlis::Result<MultiMap> multiFromJson(const json& object, std::string_view what, bool lowerNames) {
  MultiMap out;
  // An absent member reaches this point as null, as does one the function set to null; both give
  // an empty map rather than an error.
  if (object.is_null()) return out;
  if (!object.is_object()) return vorlis::fail("{} must be an object", what);
  for (const auto& [name, entry] : object.items()) {
    // Names that differ only in case fall together here when lowerNames is set: X-A and x-a end up
    // as one entry holding the values of both.
    std::string key = lowerNames ? vorlis::text::lowerAscii(name) : name;
    if (!entry.is_object())
      return vorlis::fail("{} {} must be an object with a value", what, vorlis::quote(name));
    if (auto multi = entry.find("multiValue"); multi != entry.end() && multi->is_array()) {
      for (const auto& item : *multi) {
        if (!item.is_object() || !item.contains("value"))
          return vorlis::fail("{} {} has a multiValue item without a value", what, vorlis::quote(name));
        multiAdd(out, key, scalarText(item["value"]));
      }
      // The value member is not looked at once a multiValue array is present, so an empty array
      // drops the name altogether.
      continue;
    }
    auto value = entry.find("value");
    if (value == entry.end()) return vorlis::fail("{} {} has no value", what, vorlis::quote(name));
    multiAdd(out, key, scalarText(*value));
  }
  return out;
}

}  // namespace

// Compares names exactly, so callers that want case-insensitive names must lower-case them first,
// as the header paths do.
void multiAdd(MultiMap& map, std::string_view name, std::string value) {
  for (auto& [key, values] : map) {
    if (key == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  map.emplace_back(std::string(name), std::vector<std::string>{std::move(value)});
}

std::optional<std::string> multiFirst(const MultiMap& map, std::string_view name) {
  for (const auto& [key, values] : map) {
    if (key == name && !values.empty()) return values.front();
  }
  return std::nullopt;
}

ViewerRequest viewerRequestFrom(std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  ViewerRequest request;
  request.method = std::string(method);
  std::string_view path = target;
  std::string_view query;
  // Only the first question mark splits the target. The path is kept undecoded, and a target such
  // as ?x=1 gets the path /.
  if (auto q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  request.uri = path.empty() ? "/" : std::string(path);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Clearing the view after the last pair is what ends the loop. For x=1&y the passes yield x
    // with "1", then y with an empty value; empty pairs, as in a&&b, are skipped.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    multiAdd(request.querystring, key, std::move(value));
  }
  for (const auto& [name, value] : headers) {
    std::string key = vorlis::text::lowerAscii(name);
    // Cookie headers are taken apart into the cookies map and stay out of headers; several of them
    // add to the same map.
    if (key == "cookie") {
      std::string_view rest = value;
      while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string item = trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (item.empty()) continue;
        // Splits at the first equals sign only, so t=a=b gives the cookie t the value a=b. Cookie
        // values are not percent-decoded.
        auto eq = item.find('=');
        multiAdd(request.cookies, trim(item.substr(0, eq)),
                 eq == std::string::npos ? "" : trim(item.substr(eq + 1)));
      }
      continue;
    }
    multiAdd(request.headers, key, value);
  }
  return request;
}

std::string eventJson(const ViewerEvent& event) {
  json request = {{"method", event.request.method},
                  {"uri", event.request.uri},
                  {"querystring", multiJson(event.request.querystring)},
                  {"headers", multiJson(event.request.headers)},
                  {"cookies", multiJson(event.request.cookies)}};
  json doc = {{"version", "1.0"},
              {"context",
               {{"distributionDomainName", event.context.distributionDomainName},
                {"distributionId", event.context.distributionId},
                {"eventType", "viewer-request"},
                {"requestId", event.context.requestId}}},
              {"viewer", {{"ip", event.viewerIp}}},
              {"request", std::move(request)}};
  return doc.dump();
}

vorlis::Result<FunctionOutcome> outcomeFromJson(std::string_view text, const ViewerRequest& original) {
  // With exceptions turned off, a parse error comes back as a discarded value, which the next
  // check turns into a failed result.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return vorlis::fail("function result is not JSON");
  if (!doc.is_object()) return vorlis::fail("function returned no request or response object");
  // The presence of statusCode alone decides the kind of outcome; other request members, such as
  // uri, are then ignored.
  if (doc.contains("statusCode")) {
    EdgeResponse response;
    const json& code = doc["statusCode"];
    if (!code.is_number_integer()) return vorlis::fail("function response has a non-integer statusCode");
    response.statusCode = code.get<int>();
    if (response.statusCode < 100 || response.statusCode > 599)
      return vorlis::fail("function response has an invalid statusCode {}", response.statusCode);
    if (auto d = doc.find("statusDescription"); d != doc.end()) response.statusDescription = scalarText(*d);
    VORLIS_ASSIGN(response.headers, multiFromJson(doc.value("headers", json()), "response header", true));
    VORLIS_ASSIGN(response.cookies, multiFromJson(doc.value("cookies", json()), "response cookie", false));
    // The body may be a plain string or an object with data and encoding. A body of another type
    // leaves the response body empty.
    if (auto body = doc.find("body"); body != doc.end()) {
      if (body->is_string()) {
        response.body = body->get<std::string>();
      } else if (body->is_object()) {
        response.body = scalarText(body->value("data", json("")));
        if (body->value("encoding", std::string("text")) == "base64")
          return vorlis::fail("function response bodies in base64 are not supported");
      }
    }
    return FunctionOutcome(std::move(response));
  }
  // Starting from a copy is what makes missing members keep their original values. A member that
  // is present replaces the whole map: returning headers with one entry drops the other headers,
  // and null clears them.
  ViewerRequest request = original;
  if (auto uri = doc.find("uri"); uri != doc.end()) {
    if (!uri->is_string()) return vorlis::fail("function request has a non-string uri");
    request.uri = uri->get<std::string>();
    if (request.uri.empty() || request.uri.front() != '/')
      return vorlis::fail("function request uri {} does not begin with /", vorlis::quote(request.uri));
  }
  // Unlike a uri of the wrong type, a method that is not a string is passed over and the original
  // method stays.
  if (auto m = doc.find("method"); m != doc.end() && m->is_string()) request.method = m->get<std::string>();
  if (doc.contains("querystring")) {
    VORLIS_ASSIGN(request.querystring, multiFromJson(doc["querystring"], "query parameter", false));
  }
  if (doc.contains("headers")) {
    VORLIS_ASSIGN(request.headers, multiFromJson(doc["headers"], "request header", true));
  }
  if (doc.contains("cookies")) {
    VORLIS_ASSIGN(request.cookies, multiFromJson(doc["cookies"], "request cookie", false));
  }
  return FunctionOutcome(std::move(request));
}

}  // namespace awsemu::js
