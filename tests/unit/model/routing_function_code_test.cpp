// The routing function's code text, byte for byte, and when a configuration needs a function at all.
// Running the code is tested against real JavaScript engines in the integration tests.

#include "model/routing_function_code.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "naming/naming.hpp"

namespace vorlis::site {
namespace {

// The whole program for the directory mode with internal paths blocked, as deployed sites have it.
constexpr std::string_view kDirectoryBlocked = R"JS(function handler(event) {
  var request = event.request;

  if (request.uri === '/_plovik' || request.uri.startsWith('/_plovik/') ||
      request.uri === '/_vorlis' || request.uri.startsWith('/_vorlis/')) {
    return {statusCode: 404, statusDescription: 'Not Found'};
  }
  var host = request.headers.host && request.headers.host.value;
  if (host && host.toLowerCase() !== "www.example.com") {
    var query = [];
    for (var key in request.querystring) {
      var item = request.querystring[key];
      if (item.multiValue) {
        for (var i = 0; i < item.multiValue.length; i++) query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.multiValue[i].value));
      } else query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.value));
    }
    return {statusCode: 301, statusDescription: 'Moved Permanently', headers: {location: {value: 'https://' + "www.example.com" + request.uri + (query.length ? '?' + query.join('&') : '')}}};
  }
  if (request.uri.endsWith('/')) {
    request.uri += "index.html";
  } else {
    var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);
    if (segment.indexOf('.') === -1) request.uri += '/' + "index.html";
  }
  return request;
})JS";

// The single-page mode with atomic deploys: no internal-path test, and a canonical domain configured
// with capitals, compared in lower case and redirected to as configured.
constexpr std::string_view kSPAOpen = R"JS(function handler(event) {
  var request = event.request;

  var host = request.headers.host && request.headers.host.value;
  if (host && host.toLowerCase() !== "app.example.com") {
    var query = [];
    for (var key in request.querystring) {
      var item = request.querystring[key];
      if (item.multiValue) {
        for (var i = 0; i < item.multiValue.length; i++) query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.multiValue[i].value));
      } else query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.value));
    }
    return {statusCode: 301, statusDescription: 'Moved Permanently', headers: {location: {value: 'https://' + "App.Example.com" + request.uri + (query.length ? '?' + query.join('&') : '')}}};
  }
  var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);
  if (request.uri.endsWith('/') || segment.indexOf('.') === -1) request.uri = '/' + "app.html";
  return request;
})JS";

// Files mode: the redirect alone, then the request as it came.
constexpr std::string_view kFilesOpenTail = R"JS(
  }
  return request;
})JS";

// The two rewriting modes are compared as whole texts, so a changed space in the generated program
// fails here. Files mode has no full copy and is checked by its ending and by what must be absent.
TEST(RoutingFunctionCode, IsExactlyTheProgramOfEachMode) {
  // The arguments are the mode, the canonical host, the index document and whether internal paths
  // are blocked; true puts the 404 test in front. In this program "/docs/" becomes
  // "/docs/index.html", "/docs" also becomes "/docs/index.html", and "/a.css" passes unchanged
  // because its last segment has a dot.
  EXPECT_EQ(routingFunctionCode("directory", "www.example.com", "index.html", true), kDirectoryBlocked);
  // The program lower-cases the Host header, so the name it compares with must be lower case too.
  // Compared with "App.Example.com", no request would match, and the redirect target itself would
  // be redirected again without end.
  EXPECT_EQ(routingFunctionCode("spa", "App.Example.com", "app.html", false), kSPAOpen);

  const std::string files = routingFunctionCode("files", "example.com", "index.html", false);
  EXPECT_TRUE(files.ends_with(kFilesOpenTail)) << files;
  // This search text is also the start of "request.uri ===", which the internal-path test
  // contains. It proves that nothing is rewritten only because blocking is off for this program.
  EXPECT_EQ(files.find("request.uri ="), std::string::npos);
  EXPECT_EQ(files.find("request.uri +="), std::string::npos);
  EXPECT_EQ(files.find("_vorlis"), std::string::npos);
  EXPECT_FALSE(files.ends_with("\n"));
}

// Inserted values become double-quoted literals: quotes and backslashes get a backslash, while
// ordinary text is only wrapped.
TEST(RoutingFunctionCode, QuotesWhatItInsertsAsStringLiterals) {
  EXPECT_EQ(jsStringLiteral("index.html"), "\"index.html\"");
  EXPECT_EQ(jsStringLiteral("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsStringLiteral("tab\there\nline\x01"), "\"tab\\there\\nline\\u0001\"");
  // Older JavaScript engines treat U+2028 and U+2029 as line ends, which would break a literal in
  // two, so both are escaped although JSON allows them raw.
  EXPECT_EQ(jsStringLiteral("x\u2028y\u2029z"), "\"x\\u2028y\\u2029z\"");
  EXPECT_EQ(jsStringLiteral("caf\u00e9"), "\"caf\u00e9\"");

  // A quote in an inserted value cannot end the literal early and inject code.
  const std::string code = routingFunctionCode("directory", "example.com", "x\";alert(1);//", false);
  EXPECT_NE(code.find(R"(request.uri += "x\";alert(1);//";)"), std::string::npos) << code;
}

// The baseline is the one configuration in the table below that needs no function. Each case
// changes it, so a true result comes from that change alone.
config::Config siteConfig() {
  config::Config cfg;
  cfg.Domain = "example.com";
  cfg.CanonicalDomain = "example.com";
  cfg.IndexDocument = "index.html";
  cfg.RoutingMode = "files";
  cfg.AtomicDeploy = true;
  return cfg;
}

TEST(ExpectedRoutingFunction, NeededUnlessPlainFilesOnOneCanonicalHostWithAtomicDeploys) {
  struct Case {
    const char* what;
    // A plain function pointer takes these lambdas only as long as they capture nothing.
    void (*change)(config::Config&);
    bool needed;
  };
  const Case cases[] = {
      {"files, canonical, no aliases, atomic", [](config::Config&) {}, false},
      {"atomic deploys off", [](config::Config& c) { c.AtomicDeploy = false; }, true},
      {"an alias", [](config::Config& c) { c.Aliases = {"www.example.com"}; }, true},
      {"an alias is canonical",
       [](config::Config& c) {
         // With the alias as canonical host, requests for example.com are the ones to redirect, so
         // a function is still needed.
         c.Aliases = {"www.example.com"};
         c.CanonicalDomain = "www.example.com";
       },
       true},
      {"directory routing", [](config::Config& c) { c.RoutingMode = "directory"; }, true},
      {"spa routing", [](config::Config& c) { c.RoutingMode = "spa"; }, true},
  };
  for (const Case& tc : cases) {
    // A fresh configuration for each case keeps one change from leaking into the next.
    config::Config cfg = siteConfig();
    tc.change(cfg);
    std::optional<ExpectedFunction> expected = ExpectedRoutingFunction(cfg);
    ASSERT_EQ(expected.has_value(), tc.needed) << tc.what;
    if (!expected) continue;
    // The last argument is negated: internal paths are blocked exactly when atomic deploys are
    // off.
    EXPECT_EQ(expected->code,
              routingFunctionCode(cfg.RoutingMode, cfg.CanonicalDomain, cfg.IndexDocument, !cfg.AtomicDeploy))
        << tc.what;
    // The name ends in the first 16 hex digits of the code's SHA-256, so it can be recomputed from
    // the domain and the code alone.
    EXPECT_EQ(expected->name, "vorlis-route-" + naming::siteID(cfg.Domain) + "-" +
                                  crypto::sha256Hex(expected->code).substr(0, 16))
        << tc.what;
  }
}

TEST(ExpectedRoutingFunction, SameConfigurationSameBytesAndNameAnyChangeANewName) {
  config::Config cfg = siteConfig();
  cfg.AtomicDeploy = false;
  const std::optional<ExpectedFunction> first = ExpectedRoutingFunction(cfg);
  const std::optional<ExpectedFunction> again = ExpectedRoutingFunction(config::Config(cfg));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->code, again->code);
  EXPECT_EQ(first->name, again->name);

  // Only the code decides the name: the internal-path test alone is a new function.
  config::Config atomic = cfg;
  // The alias is needed to get a function at all, since atomic deploys on a single host give none.
  // The alias list is no argument of the code generator, so the texts differ only by the
  // internal-path test.
  atomic.Aliases = {"www.example.com"};
  atomic.AtomicDeploy = true;
  const std::optional<ExpectedFunction> other = ExpectedRoutingFunction(atomic);
  ASSERT_TRUE(other);
  EXPECT_NE(other->code, first->code);
  EXPECT_NE(other->name, first->name);
  // Both names share the prefix and site ID and end in 16 digits, so a new hash never changes the
  // length.
  EXPECT_EQ(other->name.size(), first->name.size());
}

}  // namespace
}  // namespace vorlis::site
