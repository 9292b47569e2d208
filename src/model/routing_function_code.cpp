/*
 * Generates the JavaScript of the routing function line by line and decides whether a
 * configuration needs one at all. ExpectedRoutingFunction passes the settings to
 * routingFunctionCode and then names the function from the resulting text. Configured values enter
 * the script through jsStringLiteral, which supplies the quotes as well as the escapes.
 */
#include "model/routing_function_code.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/text.hpp"
#include "naming/site_names.hpp"

namespace vorlis::site {

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::string jsStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
    // control character branch.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
      continue;
    }
    // U+2028 and U+2029 end a line inside an ECMAScript 5 string literal.
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this skips all three bytes of the sequence, E2 80 A8 or
      // E2 80 A9.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

std::string routingFunctionCode(std::string_view routingMode, std::string_view canonicalDomain,
                                std::string_view indexDocument, bool blockInternalPaths) {
  std::vector<std::string> lines = {"function handler(event) {", "  var request = event.request;", ""};
  // Placed before the redirect and the rewrites, so that the test sees the path as requested and
  // answers 404 on every host. Matching the bare name or the name with a slash leaves a path such
  // as /_vorlisx alone.
  if (blockInternalPaths) {
    lines.insert(lines.end(), {"  if (request.uri === '/_plovik' || request.uri.startsWith('/_plovik/') ||",
                               "      request.uri === '/_vorlis' || request.uri.startsWith('/_vorlis/')) {",
                               "    return {statusCode: 404, statusDescription: 'Not Found'};", "  }"});
  }
  const std::string index = jsStringLiteral(indexDocument);
  // Both sides of the host comparison are lower-cased, so a difference in case alone does not
  // redirect. The Location header uses the domain as configured.
  lines.insert(
      lines.end(),
      {"  var host = request.headers.host && request.headers.host.value;",
       "  if (host && host.toLowerCase() !== " + jsStringLiteral(text::lowerAscii(canonicalDomain)) + ") {",
       "    var query = [];", "    for (var key in request.querystring) {",
       "      var item = request.querystring[key];", "      if (item.multiValue) {",
       "        for (var i = 0; i < item.multiValue.length; i++) query.push(encodeURIComponent(key) + '=' + "
       "encodeURIComponent(item.multiValue[i].value));",
       "      } else query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.value));", "    }",
       "    return {statusCode: 301, statusDescription: 'Moved Permanently', headers: {location: {value: "
       "'https://' + " +
           jsStringLiteral(canonicalDomain) +
           " + request.uri + (query.length ? '?' + query.join('&') : '')}}};",
       "  }"});
  if (routingMode == kRoutingModeSPA) {
    lines.insert(lines.end(),
                 {"  var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);",
                  "  if (request.uri.endsWith('/') || segment.indexOf('.') === -1) request.uri = '/' + " +
                      index + ";"});
  } else if (routingMode == kRoutingModeDirectory) {
    lines.insert(lines.end(),
                 {"  if (request.uri.endsWith('/')) {", "    request.uri += " + index + ";", "  } else {",
                  "    var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);",
                  "    if (segment.indexOf('.') === -1) request.uri += '/' + " + index + ";", "  }"});
  }
  lines.insert(lines.end(), {"  return request;", "}"});
  return joinLines(lines);
}

std::optional<ExpectedFunction> ExpectedRoutingFunction(const config::Config& cfg) {
  // Any one of these conditions failing calls for a function. Non-atomic deploys need it even in
  // files mode, because it then blocks the internal paths.
  if (cfg.RoutingMode == kRoutingModeFiles && cfg.CanonicalDomain == cfg.Domain && cfg.Aliases.empty() &&
      cfg.AtomicDeploy) {
    return std::nullopt;
  }
  std::string code =
      routingFunctionCode(cfg.RoutingMode, cfg.CanonicalDomain, cfg.IndexDocument, !cfg.AtomicDeploy);
  // The name is computed from the code, so this must come before the code is moved into the
  // result.
  std::string name = naming::routingFunctionName(cfg.Domain, code);
  return ExpectedFunction{std::move(name), std::move(code)};
}

}  // namespace vorlis::site
