/*
 * Implements header and query lookup on a request, builds responses, decodes form bodies and
 * escapes XML text.
 */
#include "awsemu/core/http.hpp"

#include "aws/sigv4.hpp"
#include "core/text.hpp"

namespace awsemu {

// The header map orders by this, so "content-type" and "Content-Type" are the same key.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return vorlis::text::lessIgnoreCaseAscii(a, b);
}

// The view points into the header map and lasts only as long as that entry. Absent and empty
// headers look alike here; hasHeader tells them apart.
std::string_view Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

bool Request::hasHeader(std::string_view name) const {
  return headers.find(name) != headers.end();
}

std::optional<std::string> Request::queryParam(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

Response Response::xml(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers["Content-Type"] = "application/xml";
  r.body = std::move(body);
  return r;
}

Response Response::json(int status, std::string body, std::string_view contentType) {
  Response r;
  r.status = status;
  r.headers["Content-Type"] = std::string(contentType);
  r.body = std::move(body);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view part = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    // Empty pieces are dropped and a name without '=' gets an empty value: "a=1&&b" yields (a, 1)
    // and (b, empty).
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    // Decoding comes after the split, so an encoded %26 or %3D stays data instead of acting as a
    // separator.
    out.emplace_back(vorlis::aws::sigv4::uriDecode(name, true), vorlis::aws::sigv4::uriDecode(value, true));
  }
  return out;
}

// The result points into pairs, so it must not outlive them.
std::string_view formValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                           std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return {};
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // XML parsers turn a literal carriage return into a line feed, so only a character reference
      // brings it through intact.
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace awsemu
