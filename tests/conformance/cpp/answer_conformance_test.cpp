// Decodes every answer of tests/conformance/expected-answers.jsonl (the emulator's recorded answers,
// AWS's documented examples, and their variants: another root element name, unknown elements and
// members, other namespaces, whitespace, missing optional members, header names in another case)
// with vorlis's own client stack, and compares the output with what the official AWS SDK for
// JavaScript decodes from the same answer, member by member.
//
// The comparison covers every member of vorlis's output types, written in the SDK's JSON form
// (support/output_json.hpp); members the SDK yields that vorlis's types do not have are not
// compared. Documented mappings:
//  - vorlis's strings, flags, counts and lists have no absent state: their zero value ("", false, 0,
//    [], or a structure of such) stands for an absent member and equals a member the SDK leaves
//    out. Every other value must be equal; an absent optional member (null) equals only an absent
//    one.
//  - numbers compare as numbers; maps key by key; blobs byte by byte; timestamps as instants, equal
//    when less than a millisecond apart (the SDK's Date holds milliseconds, rounded from epoch
//    seconds and cut from ISO 8601 fractions).
//  - iam/GetUserPolicy: IAM answers the policy document URL-encoded; the SDK passes it on as it came,
//    vorlis decodes it (as awscli does), so the SDK's value is percent-decoded before comparing.
//  - the "prefixed" variants: the JavaScript SDK reads nothing of an answer whose elements carry a
//    namespace prefix, botocore reads it as the unprefixed answer; answers.js writes the SDK's output
//    for the unprefixed answer as the expectation (and the SDK's own as sdkOutput).
#include <gtest/gtest.h>

#include <set>

#include "build_tree.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "support/harness.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

std::string answersPath() {
  return (build_tree::testsSourceDir() / "conformance" / "expected-answers.jsonl").string();
}

const std::vector<TableLine>& answers() {
  static const std::vector<TableLine> lines = loadTable(answersPath());
  return lines;
}

// One test per recorded answer, over all its variants: {"id": "<answer id>", "variants": [lines]}.
std::vector<TableLine> recordedAnswers() {
  std::vector<TableLine> out;
  for (const auto& l : answers()) {
    std::string id = str(l.line, "id");
    id = id.substr(0, id.find('/'));
    if (out.empty() || str(out.back().line, "id") != id)
      out.push_back({json{{"id", id}, {"variants", json::array()}}});
    out.back().line["variants"].push_back(l.line);
  }
  return out;
}

// RFC 3986 percent-decoding, as IAM encodes policy documents.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text::hexValue(text[i + 1]) >= 0 &&
        text::hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hexValue(text[i + 1]) * 16 + text::hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The SDK's output with the documented mappings applied.
json sdkView(const json& line) {
  json out = line.at("output");
  if (str(line, "service") == "iam" && str(line, "operation") == "GetUserPolicy" &&
      out.contains("PolicyDocument"))
    out["PolicyDocument"] = percentDecoded(out["PolicyDocument"].get<std::string>());
  return out;
}

bool isZero(const json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_array()) return v.empty();
  if (v.is_object()) {
    if (v.contains("$map")) return v.at("$map").empty();
    if (v.contains("$time")) return false;
    for (const auto& [k, member] : v.items())
      if (!isZero(member)) return false;
    return true;
  }
  return false;
}

bool secret(std::string_view path) {
  return path.ends_with("SecretAccessKey") || path.ends_with("SessionToken");
}

std::string shown(std::string_view path, const json& v) {
  return secret(path) ? std::string("<secret>") : v.dump();
}

// Appends to `diffs` every way vorlis's `ours` differs from the SDK's `sdk` (null: absent).
void compare(const json& ours, const json* sdk, const std::string& path, std::vector<std::string>& diffs) {
  if (sdk == nullptr || sdk->is_null()) {
    if (!isZero(ours))
      diffs.push_back(fmt::format("{}: vorlis has {}, the SDK has none", path, shown(path, ours)));
    return;
  }
  if (ours.is_null()) {
    diffs.push_back(fmt::format("{}: vorlis has none, the SDK has {}", path, shown(path, *sdk)));
    return;
  }
  auto differ = [&] {
    diffs.push_back(
        fmt::format("{}: vorlis has {}, the SDK has {}", path, shown(path, ours), shown(path, *sdk)));
  };
  if (ours.is_object() && ours.contains("$map")) {
    if (ours.at("$map") != *sdk) differ();
    return;
  }
  if (ours.is_object() && ours.contains("$time")) {
    auto mine = parseIso8601(ours.at("$time").get<std::string>());
    auto theirs =
        sdk->is_string() ? parseIso8601(sdk->get<std::string>()) : Result<Time>(fail("not a timestamp"));
    if (!mine || !theirs || std::chrono::abs(mine->sub(*theirs)) >= std::chrono::milliseconds(1)) differ();
    return;
  }
  if (ours.is_object() && ours.contains("$base64")) {
    if (ours != *sdk) differ();
    return;
  }
  if (ours.is_object()) {
    if (!sdk->is_object()) return differ();
    for (const auto& [key, member] : ours.items()) {
      auto it = sdk->find(key);
      compare(member, it == sdk->end() ? nullptr : &*it, path + "." + key, diffs);
    }
    return;
  }
  if (ours.is_array()) {
    if (!sdk->is_array() || sdk->size() != ours.size()) return differ();
    for (std::size_t i = 0; i < ours.size(); ++i)
      compare(ours[i], &(*sdk)[i], fmt::format("{}[{}]", path, i), diffs);
    return;
  }
  if (ours.is_number()) {
    if (!sdk->is_number() || ours.get<double>() != sdk->get<double>()) differ();
    return;
  }
  if (ours != *sdk) differ();
}

// Gives `line`'s answer to vorlis's client and compares the outputs.
void expectDecodedAsTheSdk(CaptureServer& server, const json& line) {
  SCOPED_TRACE(str(line, "id"));
  Case c{str(line, "id"),     str(line, "service"), str(line, "operation"),
         str(line, "region"), line.at("input"),     line.value("vorlis", json::object())};
  const Runner* run = registry().find(c.service, c.operation);
  ASSERT_NE(run, nullptr) << "no runner for " << c.service << " " << c.operation;

  const json& response = line.at("response");
  CannedAnswer answer{
      .status = response.at("status").get<int>(), .headers = {}, .body = str(response, "body")};
  for (const auto& [name, value] : response.at("headers").items())
    answer.headers.emplace_back(name, value.get<std::string>());
  server.answerWith(std::move(answer));
  CaseClients clients(line, "http://answers.conformance.example", server.port());
  Result<json> ours = (*run)(Context::background().withTimeout(std::chrono::seconds(20)), c, clients);
  (void)server.take();

  if (line.contains("error")) {
    EXPECT_FALSE(ours) << "the SDK refuses this answer (" << str(line, "error") << "); vorlis decoded "
                       << ours->dump();
    return;
  }
  ASSERT_TRUE(ours) << ours.error().message();
  json sdk = sdkView(line);
  std::vector<std::string> diffs;
  compare(*ours, &sdk, c.operation, diffs);
  std::string all;
  for (const auto& d : diffs)
    all += "\n  " + d;
  EXPECT_TRUE(diffs.empty()) << c.id << ":" << all;
}

class AnswerConformance : public ::testing::TestWithParam<TableLine> {};

TEST_P(AnswerConformance, DecodesEveryVariantAsTheJavaScriptSdk) {
  CaptureServer* server = loopbackServer();
  ASSERT_NE(server, nullptr) << "the loopback server did not start";
  for (const json& line : GetParam().line.at("variants"))
    expectDecodedAsTheSdk(*server, line);
}

INSTANTIATE_TEST_SUITE_P(Sdk, AnswerConformance, ::testing::ValuesIn(recordedAnswers()), tableLineName);

TEST(AnswerConformanceTable, CoversEveryOperationWithEveryVariant) {
  ASSERT_FALSE(answers().empty()) << "no answers in " << answersPath() << "; run tests/conformance/run.sh";
  std::map<std::string, std::set<std::string>> variants;  // "service/Operation" -> variants
  for (const auto& l : answers())
    variants[str(l.line, "service") + "/" + str(l.line, "operation")].insert(str(l.line, "variant"));
  for (const std::string& op : registry().operations()) {
    SCOPED_TRACE(op);
    ASSERT_TRUE(variants.count(op)) << "no answer";
    const std::set<std::string>& got = variants[op];
    EXPECT_TRUE(got.count("as-recorded"));
    // Operations with an XML body are read under every XML variant.
    if (got.count("root-name")) {
      for (const char* v : {"unknown-elements", "no-namespace", "other-namespace", "prefixed", "whitespace"})
        EXPECT_TRUE(got.count(v)) << v;
    }
  }
  for (const auto& [op, _] : variants)
    EXPECT_TRUE(registry().find(op.substr(0, op.find('/')), op.substr(op.find('/') + 1)))
        << op << " has no runner";
}

}  // namespace
}  // namespace vorlis::conformance
