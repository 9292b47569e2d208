// The CloudFront Functions runtime: the routing code a site generates, CloudFront's event shape,
// the library parts of CloudFront's runtime, and the limits that stop a run.

#include "awsemu/services/js/runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace awsemu::js {
namespace {

// Viewer-request code in the form a site deploys: internal-path block, canonical-host redirect and
// one routing mode.
std::string routingCode(std::string_view mode, bool blockInternal) {
  // The order of the blocks matters, since the first two return early: an internal path gets its
  // 404 even on a foreign host, and a foreign host is redirected with the path it asked for,
  // before any index.html rewriting.
  std::vector<std::string> lines = {"function handler(event) {", "  var request = event.request;", ""};
  if (blockInternal) {
    // Tests the bare name and the prefix with a slash separately, so that /_vorlis and /_vorlis/x
    // are blocked but a public path such as /_vorlisx is not.
    lines.insert(lines.end(), {"  if (request.uri === '/_plovik' || request.uri.startsWith('/_plovik/') ||",
                               "      request.uri === '/_vorlis' || request.uri.startsWith('/_vorlis/')) {",
                               "    return {statusCode: 404, statusDescription: 'Not Found'};", "  }"});
  }
  lines.insert(
      lines.end(),
      {"  var host = request.headers.host && request.headers.host.value;",
       "  if (host && host.toLowerCase() !== \"www.example.org\") {", "    var query = [];",
       "    for (var key in request.querystring) {", "      var item = request.querystring[key];",
       "      if (item.multiValue) {",
       "        for (var i = 0; i < item.multiValue.length; i++) query.push(encodeURIComponent(key) + '=' + "
       "encodeURIComponent(item.multiValue[i].value));",
       "      } else query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.value));", "    }",
       "    return {statusCode: 301, statusDescription: 'Moved Permanently', headers: {location: {value: "
       "'https://' + \"www.Example.org\" + request.uri + (query.length ? '?' + query.join('&') : '')}}};",
       "  }"});
  // A mode other than "spa" or "directory", such as "files", adds no rewriting, and the uri passes
  // through as it came.
  if (mode == "spa") {
    lines.insert(lines.end(),
                 {"  var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);",
                  "  if (request.uri.endsWith('/') || segment.indexOf('.') === -1) request.uri = '/' + "
                  "\"index.html\";"});
  } else if (mode == "directory") {
    // Only the text after the last slash is searched for a dot, so a dot in a folder name does not
    // make the path look like a file.
    lines.insert(lines.end(),
                 {"  if (request.uri.endsWith('/')) {", "    request.uri += \"index.html\";", "  } else {",
                  "    var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);",
                  "    if (segment.indexOf('.') === -1) request.uri += '/' + \"index.html\";", "  }"});
  }
  lines.insert(lines.end(), {"  return request;", "}"});
  std::string code;
  // Newlines go between the lines and not after the last one.
  for (std::size_t i = 0; i < lines.size(); ++i)
    code += (i ? "\n" : "") + lines[i];
  return code;
}

// The default host is the canonical one, so the redirect stays out of the way unless a test passes
// another host. The Accept header gives handlers a header that they can remove.
ViewerEvent eventFor(std::string_view target, std::string_view host = "www.example.org") {
  ViewerEvent event;
  event.context.distributionId = "E2EXAMPLE";
  event.request = viewerRequestFrom("GET", target, {{"Host", std::string(host)}, {"Accept", "*/*"}});
  return event;
}

// Runs the code and expects a request back; returns its uri.
std::string rewrittenUri(const std::string& code, std::string_view target) {
  // EXPECT is used because the helper returns a value; the check of run below then keeps a failed
  // result from being dereferenced.
  auto run = runViewerRequest(code, eventFor(target));
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  if (!run) return "";
  // get_if gives null when the handler answered with a response instead of a request, so a wrong
  // kind of outcome fails the test without an exception. The pointer refers into run, and the uri
  // is therefore returned as a copy.
  auto* request = std::get_if<ViewerRequest>(&run->outcome);
  EXPECT_NE(request, nullptr) << "expected a request for " << target;
  return request ? request->uri : "";
}

// Counterpart of rewrittenUri() for handlers that should answer themselves. A failed run or a
// returned request records a failure and yields a default response, so the caller's own checks
// still run.
EdgeResponse responseFor(const std::string& code, const ViewerEvent& event) {
  auto run = runViewerRequest(code, event);
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  if (!run) return {};
  auto* response = std::get_if<EdgeResponse>(&run->outcome);
  EXPECT_NE(response, nullptr);
  return response ? *response : EdgeResponse{};
}

struct RewriteCase {
  std::string mode;
  std::string target;
  std::string uri;
};

TEST(RoutingFunction, RewritesByMode) {
  // In "/a.b/c?x=1" the query is split off first, the last segment is "c" without a dot, and the
  // result is /a.b/c/index.html. In spa mode a path without a dot in its last segment goes to the
  // root index.html, whatever its depth, while main.js keeps its path. The last case has blocking
  // switched on and still passes, because /_vorlisx only resembles an internal path.
  const std::vector<RewriteCase> cases = {
      {"directory", "/docs/", "/docs/index.html"},
      {"directory", "/docs", "/docs/index.html"},
      {"directory", "/style.css", "/style.css"},
      {"directory", "/", "/index.html"},
      {"directory", "/a.b/c?x=1", "/a.b/c/index.html"},
      {"spa", "/app/settings", "/index.html"},
      {"spa", "/app/", "/index.html"},
      {"spa", "/app/main.js", "/app/main.js"},
      {"files", "/docs", "/docs"},
      {"files", "/_vorlisx", "/_vorlisx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrittenUri(routingCode(c.mode, true), c.target), c.uri) << c.mode << " " << c.target;
  }
}

TEST(RoutingFunction, BlocksInternalPathsOnlyWhenAsked) {
  for (std::string target : {"/_vorlis", "/_plovik/ownership.json", "/_vorlis/locks/release-mutation.json"}) {
    EdgeResponse response = responseFor(routingCode("files", true), eventFor(target));
    EXPECT_EQ(response.statusCode, 404) << target;
    EXPECT_EQ(response.statusDescription, "Not Found");
  }
  // Without the block the same kind of path reaches the origin unchanged, so the 404 comes from
  // the optional lines and not from the runtime.
  EXPECT_EQ(rewrittenUri(routingCode("files", false), "/_vorlis/lifecycle.json"), "/_vorlis/lifecycle.json");
}

TEST(RoutingFunction, RedirectsForeignHostsWithTheQueryRebuilt) {
  struct Case {
    std::string target;
    std::string location;
  };
  // A key without a value gains an equals sign, so "b" comes back as "b=". The third case shows
  // that values reach the handler decoded: a%20b%26c is read as "a b&c" and encoded once more to
  // the same text. If they arrived still encoded, the percent signs would be encoded a second
  // time.
  const std::vector<Case> cases = {
      {"/path?a=1&a=2&b", "https://www.Example.org/path?a=1&a=2&b="},
      {"/path", "https://www.Example.org/path"},
      {"/p?q=a%20b%26c", "https://www.Example.org/p?q=a%20b%26c"},
  };
  for (const auto& c : cases) {
    EdgeResponse response = responseFor(routingCode("directory", true), eventFor(c.target, "example.org"));
    EXPECT_EQ(response.statusCode, 301) << c.target;
    EXPECT_EQ(response.statusDescription, "Moved Permanently");
    EXPECT_EQ(multiFirst(response.headers, "location"), c.location) << c.target;
  }
  // A host that differs only in letter case is the canonical host.
  EXPECT_EQ(rewrittenUri(routingCode("files", true), "/x"), "/x");
  // Calls the runtime directly because eventFor() needs the other host and only the kind of
  // outcome matters here.
  auto run = runViewerRequest(routingCode("files", true), eventFor("/x", "WWW.EXAMPLE.ORG"));
  ASSERT_TRUE(run);
  EXPECT_TRUE(std::holds_alternative<ViewerRequest>(run->outcome));
}

TEST(ViewerEvent, CarriesCloudFrontShape) {
  // The handler packs what it sees into one header, joined by bars, so that a single comparison
  // covers the whole event and a wrong field shows by its position.
  const std::string code = R"JS(
function handler(event) {
  var r = event.request;
  return {statusCode: 200, statusDescription: 'OK', headers: {'x-seen': {value: [
    event.version, event.context.eventType, event.context.distributionId, event.viewer.ip, r.method,
    r.querystring.a.value, r.querystring.a.multiValue.length, r.querystring.e.value,
    r.headers['x-custom'].value, r.cookies.session.value, r.cookies.theme.value,
    typeof r.headers.cookie].join('|')}}};
}
)JS";
  ViewerEvent event;
  event.context.distributionId = "E1";
  event.viewerIp = "192.0.2.7";
  // The query and headers are chosen for the parsing rules: "a" appears twice, so value is the
  // first one and multiValue holds 2 entries; %C3%A9 must arrive as the decoded UTF-8 letter;
  // X-Custom is read in lower case; and the cookies move to their own object, which leaves no
  // cookie header behind.
  event.request = viewerRequestFrom("HEAD", "/p?a=1&a=2&e=%C3%A9",
                                    {{"X-Custom", "v"}, {"Cookie", "session=abc; theme=dark"}});
  EdgeResponse response = responseFor(code, event);
  EXPECT_EQ(multiFirst(response.headers, "x-seen"),
            "1.0|viewer-request|E1|192.0.2.7|HEAD|1|2|\xC3\xA9|v|abc|dark|undefined");
}

TEST(ViewerEvent, ModifiedRequestComesBack) {
  const std::string code = R"JS(
function handler(event) {
  var r = event.request;
  r.uri = '/rewritten';
  r.headers['x-added'] = {value: 'yes'};
  delete r.headers.accept;
  r.querystring = {k: {value: 'v', multiValue: [{value: 'v'}, {value: 'w'}]}};
  return r;
}
)JS";
  auto run = runViewerRequest(code, eventFor("/orig?drop=1"));
  ASSERT_TRUE(run) << run.error().message();
  // A reference into run, which must outlive it. std::get throws if the handler's answer was taken
  // for a response, and that also fails the test.
  auto& request = std::get<ViewerRequest>(run->outcome);
  EXPECT_EQ(request.uri, "/rewritten");
  EXPECT_EQ(multiFirst(request.headers, "x-added"), "yes");
  EXPECT_FALSE(multiFirst(request.headers, "accept"));
  // Replacing the whole querystring object drops the old key "drop". The size is asserted first
  // because the next line indexes into the list.
  ASSERT_EQ(request.querystring.size(), 1u);
  // When multiValue is present it supplies the values, so "v" from the value field is not added a
  // second time.
  EXPECT_EQ(request.querystring[0].second, (std::vector<std::string>{"v", "w"}));
}

TEST(RuntimeLibrary, OffersCloudFrontRuntimeHelpers) {
  const std::string code = R"JS(
function handler(event) {
  var qs = require('querystring');
  var crypto = require('crypto');
  console.log('checking', 1, {a: 1});
  var out = [
    [1, 2, NaN].includes(NaN), [5, 6].find(function (x) { return x > 5; }), '7'.padStart(3, '0'),
    Object.entries({a: 1})[0].join('='), qs.stringify({a: ['1', '2'], b: 'x y'}), qs.parse('a=1&a=2&b=%20').a.length,
    crypto.createHash('sha256').update('abc').digest('hex'),
    crypto.createHmac('sha256', 'key').update('The quick brown fox jumps over the lazy dog').digest('base64'),
    'abc'.startsWith('a') && 'abc'.endsWith('c')
  ];
  return {statusCode: 200, headers: {out: {value: out.join('|')}}};
}
)JS";
  auto run = runViewerRequest(code, eventFor("/"));
  ASSERT_TRUE(run) << run.error().message();
  auto& response = std::get<EdgeResponse>(run->outcome);
  // The parts follow the order of the array in the handler. includes() finds NaN, which indexOf()
  // would not, and qs.stringify() writes the space as %20 and not as a plus sign. The two digests
  // have fixed inputs, so they check the hash and HMAC results as well as the hex and base64
  // forms.
  EXPECT_EQ(
      multiFirst(response.headers, "out"),
      "true|6|007|a=1|a=1&a=2&b=x%20y|2|ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad|"
      "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=|true");
  // Arguments of one console.log call are joined by spaces, and objects are printed as JSON.
  EXPECT_EQ(run->logs, (std::vector<std::string>{"checking 1 {\"a\":1}"}));
}

struct FailureCase {
  std::string name;
  std::string code;
  // Points to the shared error object, so the table can name a category without copying it.
  const vorlis::Error* category;
};

TEST(RuntimeLimits, FailuresAreCategorised) {
  // A handler that is missing counts as a compile failure, as does let, because the runtime takes
  // the older syntax only. A throw at the top level counts as thrown, since the code compiled and
  // had begun to run. The last case is a valid handler padded with a comment, so its size is the
  // only thing wrong with it.
  const std::vector<FailureCase> cases = {
      {"syntax", "function handler(event) { return {", &ErrFunctionCompile},
      {"es2015 syntax", "function handler(event) { let x = 1; return event.request; }", &ErrFunctionCompile},
      {"no handler", "function other(event) { return event.request; }", &ErrFunctionCompile},
      {"throws", "function handler(event) { throw new Error('boom'); }", &ErrFunctionThrew},
      {"top-level throw", "throw new Error('early'); function handler(e) { return e.request; }",
       &ErrFunctionThrew},
      {"no object", "function handler(event) { return 42; }", &ErrFunctionResult},
      {"bad status", "function handler(event) { return {statusCode: 42}; }", &ErrFunctionResult},
      {"relative uri", "function handler(event) { event.request.uri = 'x'; return event.request; }",
       &ErrFunctionResult},
      {"endless loop", "function handler(event) { for (;;) {} }", &ErrFunctionTimeLimit},
      {"memory", "function handler(event) { var a = []; for (;;) a.push('x' + a.length); }",
       &ErrFunctionMemoryLimit},
      {"too large", "function handler(event) { return event.request; }//" + std::string(20000, 'x'),
       &ErrFunctionCodeTooLarge},
  };
  // Tight limits keep the cases quick: the endless loop ends after half a second, the growing
  // array meets a 1 MiB heap, and the 20000 padding characters exceed the 10240 bytes allowed for
  // code.
  Limits limits;
  limits.budget = std::chrono::milliseconds(500);
  limits.heapBytes = 1024 * 1024;
  limits.codeBytes = 10 * 1024;
  for (const auto& c : cases) {
    auto run = runViewerRequest(c.code, eventFor("/"), limits);
    ASSERT_FALSE(run) << c.name;
    EXPECT_TRUE(vorlis::is(run.error(), *c.category)) << c.name << ": " << run.error().message();
    // Besides its own category, each of these errors must count as the function's fault, in
    // contrast to a runner that cannot start.
    EXPECT_TRUE(isFunctionFailure(run.error())) << c.name;
  }
}

TEST(RuntimeLimits, CheckCompilesWithoutRunning) {
  // This loop would use up the time limit if it ran, so success shows that the check stops after
  // compiling.
  EXPECT_TRUE(checkFunctionCode("function handler(event) { for (;;) {} }"));
  auto bad = checkFunctionCode("function handler(event) {");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(vorlis::is(bad.error(), ErrFunctionCompile));
}

TEST(RuntimeLimits, OutputOverTheLimitFails) {
  Limits limits;
  // The heap is raised so that the string itself fits: doubling from one character passes 4 MiB
  // and stops at 8 MiB. The failure then comes from the size of the result and not from the memory
  // limit.
  limits.heapBytes = 64 * 1024 * 1024;
  auto run = runViewerRequest(
      "function handler(event) { var s = 'x'; while (s.length < 5 * 1024 * 1024) s += s;"
      " return {statusCode: 200, body: s}; }",
      eventFor("/"), limits);
  ASSERT_FALSE(run);
  EXPECT_TRUE(vorlis::is(run.error(), ErrFunctionResult)) << run.error().message();
}

TEST(RuntimeRunner, AMissingRunnerFailsTheRunAndNamesIt) {
  const std::string missing = "/nonexistent/awsemu-function-runner";
  // The braces leave the limits at their defaults, and the last argument replaces the path of the
  // runner program.
  auto run =
      runViewerRequest("function handler(event) { return event.request; }", eventFor("/"), {}, missing);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().message().find(missing), std::string::npos) << run.error().message();
  // The handler is valid, so the error must not be blamed on the function; callers can tell a
  // broken setup from faulty site code this way.
  EXPECT_FALSE(isFunctionFailure(run.error()));
}

}  // namespace
}  // namespace awsemu::js
