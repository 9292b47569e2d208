// The generated routing function run for real on viewer-request events shaped as CloudFront hands
// them over: in the emulator's edge engine (duktape, the ECMAScript 5.1 engine the edge runs) and in
// Node.js, over every routing mode and the cases each mode has to get right.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "awsemu/services/js/runtime.hpp"
#include "awsemu/services/js/viewer_event.hpp"
#include "model/routing_function_code.hpp"

namespace vorlis::site {
namespace {

// The four inputs of routingFunctionCode, in its argument order. Each combination generates a
// different function.
struct Program {
  const char* mode;
  const char* canonical;
  const char* index;
  bool blockInternalPaths;
};

// What the function did with one request: the URI it forwards, or the answer it gives.
struct Observed {
  // The status decides which fields count: with 0 only uri is set, otherwise description and, for
  // a redirect, location.
  int status = 0;  // 0: the request goes on
  std::string uri{};
  std::string description{};
  std::string location{};
  // All four fields are compared, so a 404 that carries a location or a redirect to the wrong
  // address does not pass.
  friend bool operator==(const Observed&, const Observed&) = default;
};

// GoogleTest finds this operator through the namespace of Observed and uses it to print both sides
// of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Observed& o) {
  if (o.status == 0) return os << "forward " << o.uri;
  return os << o.status << " " << o.description << (o.location.empty() ? "" : " -> " + o.location);
}

Observed forward(std::string uri) {
  return {.uri = std::move(uri)};
}
Observed redirect(std::string location) {
  return {.status = 301, .description = "Moved Permanently", .location = std::move(location)};
}
// The empty location matters: observe gives "" when the header is missing, so a 404 must come
// without one.
const Observed kNotFound{.status = 404, .description = "Not Found"};

struct Case {
  Program program;
  const char* host;  // nullptr: no host header
  const char* target;
  Observed expected;
};

// The programs differ in more than their mode. kDirectory has the www host as canonical, kSPA and
// kDirectoryAtomic leave internal paths unblocked, and kDirectoryAtomic uses home.htm, so an index
// name or host fixed in the generated code would show up as a failure.
constexpr Program kDirectory{"directory", "www.example.com", "index.html", true};
constexpr Program kSPA{"spa", "example.com", "index.html", false};
constexpr Program kFiles{"files", "example.com", "index.html", true};
constexpr Program kDirectoryAtomic{"directory", "example.com", "home.htm", false};

// Both engines run this one table. "/docs" has no dot in its last segment and becomes
// "/docs/index.html", while "/style.css" is left alone; in "/v1.2/docs" the dot is in an earlier
// segment and does not count. "/_plovik" on the non-canonical host gives 404 and not a redirect,
// because blocking comes first. A parameter without a value, "b", returns in the redirect as "b=".
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Internal paths, blocked before anything else.
      {kDirectory, "www.example.com", "/_vorlis", kNotFound},
      {kDirectory, "www.example.com", "/_plovik/ownership.json", kNotFound},
      {kDirectory, "www.example.com", "/_vorlis/releases/r1/index.html", kNotFound},
      {kDirectory, "example.com", "/_plovik", kNotFound},
      {kDirectory, "www.example.com", "/_vorlisx", forward("/_vorlisx/index.html")},
      {kDirectory, "www.example.com", "/_plovik.css", forward("/_plovik.css")},
      {kFiles, "example.com", "/_vorlis/locks/release-mutation.json", kNotFound},
      // Canonical host.
      {kDirectory, "WWW.Example.COM", "/docs/", forward("/docs/index.html")},
      {kDirectory, nullptr, "/docs", forward("/docs/index.html")},
      {kDirectory, "example.com", "/docs?a=1&a=2&b", redirect("https://www.example.com/docs?a=1&a=2&b=")},
      {kDirectory, "example.com", "/", redirect("https://www.example.com/")},
      // (The edge hands the parameters over in key order.)
      {kDirectory, "example.com", "/p?caf%C3%A9=%E2%82%AC&q=a%20b&x=%26",
       redirect("https://www.example.com/p?caf%C3%A9=%E2%82%AC&q=a%20b&x=%26")},
      {kSPA, "www.example.com", "/app/settings?tab=1", redirect("https://example.com/app/settings?tab=1")},
      {kFiles, "static.example.com", "/a.txt", redirect("https://example.com/a.txt")},
      // Directory routing.
      {kDirectory, "www.example.com", "/docs", forward("/docs/index.html")},
      {kDirectory, "www.example.com", "/", forward("/index.html")},
      {kDirectory, "www.example.com", "/style.css", forward("/style.css")},
      {kDirectory, "www.example.com", "/docs/v1.2/", forward("/docs/v1.2/index.html")},
      {kDirectory, "www.example.com", "/v1.2/docs", forward("/v1.2/docs/index.html")},
      {kDirectoryAtomic, "example.com", "/guide", forward("/guide/home.htm")},
      {kDirectoryAtomic, "example.com", "/_vorlis", forward("/_vorlis/home.htm")},
      // Single-page routing.
      {kSPA, "example.com", "/app/settings", forward("/index.html")},
      {kSPA, "example.com", "/app/", forward("/index.html")},
      {kSPA, "example.com", "/", forward("/index.html")},
      {kSPA, "example.com", "/app/main.js", forward("/app/main.js")},
      {kSPA, "example.com", "/_vorlis/anything", forward("/index.html")},
      // Plain files.
      {kFiles, "example.com", "/docs", forward("/docs")},
      {kFiles, "example.com", "/docs/", forward("/docs/")},
  };
  return all;
}

std::string codeOf(const Program& p) {
  return routingFunctionCode(p.mode, p.canonical, p.index, p.blockInternalPaths);
}

awsemu::js::ViewerEvent eventOf(const Case& tc) {
  std::vector<std::pair<std::string, std::string>> headers = {{"User-Agent", "test"}};
  // With nullptr the header is left out altogether, which differs from an empty host. The table
  // expects such a request to be routed without a redirect.
  if (tc.host != nullptr) headers.emplace_back("Host", tc.host);
  awsemu::js::ViewerEvent event;
  event.context = {"d111111abcdef8.cloudfront.net", "EDFDVBD6EXAMPLE", "req-1"};
  // The target holds path and query string together, as in a request line.
  event.request = awsemu::js::viewerRequestFrom("GET", tc.target, headers);
  return event;
}

// Reduces either outcome to the form used in the table. A forwarded request keeps only its URI, so
// changes to headers or query are not compared.
Observed observe(const awsemu::js::FunctionOutcome& outcome) {
  if (const auto* request = std::get_if<awsemu::js::ViewerRequest>(&outcome)) return forward(request->uri);
  const auto& response = std::get<awsemu::js::EdgeResponse>(outcome);
  return {.status = response.statusCode,
          .description = response.statusDescription,
          .location = awsemu::js::multiFirst(response.headers, "location").value_or("")};
}

TEST(RoutingFunctionRun, InTheEdgeEngine) {
  for (const Case& tc : cases()) {
    const std::string code = codeOf(tc.program);
    // Checks that the engine accepts the generated code before running it, so a failure here
    // prints the code and is not mistaken for wrong routing.
    ASSERT_TRUE(awsemu::js::checkFunctionCode(code)) << code;
    awsemu::js::ViewerEvent event = eventOf(tc);
    auto run = awsemu::js::runViewerRequest(code, event);
    ASSERT_TRUE(run) << tc.program.mode << " " << tc.target << ": " << run.error().message();
    // A mismatch does not end the loop, so one run lists every case that is routed wrongly.
    EXPECT_EQ(observe(run->outcome), tc.expected)
        << tc.program.mode << " host " << (tc.host ? tc.host : "-") << " " << tc.target;
  }
}

// Runs every case in one Node.js process; the handler's results as JSON texts, in case order.
std::vector<std::string> runInNode(const std::vector<Case>& all) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vorlis-routing-function-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "run.js";
  {
    // The stream lives in a block of its own, so it is flushed and closed before node opens the
    // script.
    std::ofstream out(script);
    out << "var results = [];\n";
    for (const Case& tc : all) {
      // Each case gets the program in a scope of its own, exactly as generated.
      out << "results.push(JSON.stringify((function () {\n"
          << codeOf(tc.program) << "\nreturn handler(" << awsemu::js::eventJson(eventOf(tc))
          << ");\n})()));\n";
    }
    // Each element is already a JSON text, so the output is an array of strings that have to be
    // parsed once more, which the caller does case by case.
    out << "process.stdout.write(JSON.stringify(results));\n";
  }
  std::string output;
  // Standard error is merged into the output so that a syntax error or exception in the script
  // appears in the failure message.
  if (FILE* pipe = ::popen(("node " + script.string() + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, n);
    // pclose waits for node to finish and returns its exit status; the directory may only be
    // removed after that.
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  std::filesystem::remove_all(dir);
  // With exceptions turned off, bad input gives a discarded value that is not an array. This also
  // covers a failed popen, which leaves the output empty.
  nlohmann::json parsed = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << output;
  // An empty vector cannot match the number of cases, so the caller's size check stops the test.
  return parsed.is_array() ? parsed.get<std::vector<std::string>>() : std::vector<std::string>{};
}

TEST(RoutingFunctionRun, InNodeJS) {
  // The shell returns a nonzero status when node cannot be run, and the test is then skipped and
  // not failed, as Node.js is optional on the machine.
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const std::vector<std::string> results = runInNode(cases());
  // Results are matched to cases by position alone, so a missing one would shift all that follow.
  // The counts must agree before the loop starts.
  ASSERT_EQ(results.size(), cases().size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Case& tc = cases()[i];
    // Rebuilds the request that this case sent and passes it along with the handler's JSON, giving
    // the same outcome type as the edge engine. The same observe and the same expected values then
    // apply to both.
    auto outcome = awsemu::js::outcomeFromJson(results[i], eventOf(tc).request);
    ASSERT_TRUE(outcome) << results[i];
    EXPECT_EQ(observe(*outcome), tc.expected)
        << tc.program.mode << " host " << (tc.host ? tc.host : "-") << " " << tc.target;
  }
}

}  // namespace
}  // namespace vorlis::site
