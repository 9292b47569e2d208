// The answers of every AWS operation the product calls (REST-XML, Query and JSON 1.1, errors
// included), decoded by the product's own client stack: the conformance tests' loopback server gives
// the answer to the operation's client, which decodes it into its typed output or refuses it with an
// error. Nothing may crash, hang or trip a sanitizer, and a refused answer is an error value.
//
// Input, in the form of an HTTP answer:
//   <service>/<Operation>      as the conformance tables name them ("s3/ListObjectsV2")
//   <status>                   200 to 599
//   <name>: <value>            any number of headers, then an empty line
//   <body>
// The operation's request is the recorded one of tests/conformance/expected-answers.jsonl.
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "support/harness.hpp"

namespace {

using nlohmann::json;
using namespace vorlis;

// One recorded answer line per operation: its input, region, credentials and time.
std::map<std::string, json, std::less<>> templates;

std::string_view nextLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Headers that frame the answer on the wire belong to the loopback server.
bool framing(std::string_view name) {
  return text::equalsIgnoreCaseAscii(name, "content-length") ||
         text::equalsIgnoreCaseAscii(name, "transfer-encoding") ||
         text::equalsIgnoreCaseAscii(name, "connection");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const auto table = exe.parent_path() / "tests" / "conformance" / "expected-answers.jsonl";
  for (const auto& line : conformance::loadTable(table.string())) {
    const std::string op =
        conformance::str(line.line, "service") + "/" + conformance::str(line.line, "operation");
    templates.try_emplace(op, line.line);
  }
  if (templates.empty()) {
    std::fprintf(stderr, "no recorded answers in %s\n", table.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  const auto found = templates.find(nextLine(input));
  if (found == templates.end()) return 0;
  const json& line = found->second;
  const std::string_view statusText = nextLine(input);
  int status = 0;
  if (std::from_chars(statusText.data(), statusText.data() + statusText.size(), status).ec != std::errc() ||
      status < 200 || status > 599)
    return 0;

  conformance::CannedAnswer answer{.status = status, .headers = {}, .body = {}};
  for (std::string_view header = nextLine(input); !header.empty(); header = nextLine(input)) {
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string name(text::trimSpace(header.substr(0, colon)));
    const std::string value(text::trimSpace(header.substr(colon + 1)));
    if (name.empty() || framing(name) || name.find_first_of(" \t\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    answer.headers.emplace_back(name, value);
  }
  answer.body = std::string(input);

  conformance::CaptureServer* server = conformance::loopbackServer();
  FUZZ_REQUIRE(server != nullptr);
  const conformance::Case c{conformance::str(line, "id"),
                            conformance::str(line, "service"),
                            conformance::str(line, "operation"),
                            conformance::str(line, "region"),
                            line.at("input"),
                            line.value("vorlis", json::object())};
  const conformance::Runner* run = conformance::registry().find(c.service, c.operation);
  FUZZ_REQUIRE(run != nullptr);
  server->answerWith(std::move(answer));
  conformance::CaseClients clients(line, "http://answers.conformance.example", server->port());
  const Result<json> decoded =
      (*run)(Context::background().withTimeout(std::chrono::seconds(20)), c, clients);
  (void)server->take();
  if (!decoded) FUZZ_REQUIRE(!decoded.error().message().empty());
  return 0;
}
