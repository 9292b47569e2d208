// JSON output mode below the commands: strings carry the raw value and nothing a terminal acts on,
// so that the output filter passes the document unchanged; secrets are redacted before escaping
// and only a revealed one shows; the envelope carries the exit status and the failure lines; the
// document alone reaches standard output while progress and failures go to standard error; and
// VORLIS_OUTPUT chooses the mode.

#include "cli/json_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/json_encoding.hpp"
#include "cli/safe_output.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"

namespace vorlis::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The offset of the first byte a terminal would act on (C0 other than the line feed, DEL, or a
// C1 control in UTF-8); npos when there is none.
std::size_t rawControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return i;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return i;
  }
  return std::string_view::npos;
}

config::Lookup lookupOf(std::map<std::string, std::string, std::less<>> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(JsonDocument, StringsCarryTheRawValueAndNothingATerminalActsOn) {
  const struct {
    std::string raw;
    std::string decoded;  // what a JSON reader gets back
  } cases[] = {
      {"x\nCloudFront invalidation IFAKE created for /*\n.html",
       "x\nCloudFront invalidation IFAKE created for /*\n.html"},
      {"clear\x1b[2J\x1b[H.html", "clear\x1b[2J\x1b[H.html"},
      {"c0\x01\x07\x08\r\x1f\t.html", "c0\x01\x07\x08\r\x1f\t.html"},
      {"c1\xc2\x85\xc2\x9b.html", "c1\xc2\x85\xc2\x9b.html"},
      {"del\x7f.html", "del\x7f.html"},
      {"quote\"back\\slash", "quote\"back\\slash"},
      {"line\xe2\x80\xa8sep and rlo\xe2\x80\xae", "line\xe2\x80\xa8sep and rlo\xe2\x80\xae"},
      {"caf\xc3\xa9 \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xf0\x9f\x9a\x80"},
      {"private\xf3\xb0\x80\x80use", "private\xf3\xb0\x80\x80use"},
      // Not UTF-8: each stray byte becomes U+FFFD.
      {"bad\xff\xc3(", "bad\xef\xbf\xbd\xef\xbf\xbd("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.raw));
    const std::string text = renderJsonDocument(json::Value::object({{c.raw, json::Value::string(c.raw)}}));
    EXPECT_EQ(rawControl(text), std::string::npos) << text;
    EXPECT_EQ(escapeControls(text), text) << "the output filter would change the document";
    const nlohmann::json parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.begin().key(), c.decoded);
    EXPECT_EQ(parsed.begin().value(), c.decoded);
  }
  EXPECT_EQ(jsonStringLiteral("\xf0\x9f\x9a\x80\xe2\x80\xae"), "\"\xf0\x9f\x9a\x80\\u202e\"");
  EXPECT_EQ(jsonStringLiteral("\xf3\xb0\x80\x80"), "\"\\udb80\\udc00\"");
}

TEST(JsonDocument, IsIndentedWithOneMemberPerLineAndEndsInALineFeed) {
  const json::Value document = json::Value::object({
      {"version", json::Value::integer(1)},
      {"ok", json::Value::boolean(false)},
      {"none", json::Value::null()},
      {"rate", *json::Value::number("0.0625")},
      {"empty", json::Value::emptyArray()},
      {"nested", json::Value::object({{"list", json::Value::array({json::Value::string("a")})}})},
      {"bare", json::Value::object({})},
  });
  EXPECT_EQ(renderJsonDocument(document),
            "{\n"
            "  \"version\": 1,\n"
            "  \"ok\": false,\n"
            "  \"none\": null,\n"
            "  \"rate\": 0.0625,\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      \"a\"\n"
            "    ]\n"
            "  },\n"
            "  \"bare\": {}\n"
            "}\n");
}

TEST(JsonDocument, SecretsAreRedactedBeforeEscapingAndOnlyARevealedOneShows) {
  // Secrets whose JSON form differs from their raw form (a quote, a backslash, a control).
  const std::string quoted = "json-secret\"with\\quote-0001";
  const std::string controlled = "json-secret\x01with-a-control-0002";
  processSecrets().add(quoted);
  processSecrets().add(controlled);

  JsonReport report("bootstrap-user");
  report.set("message", json::Value::string("denied for " + quoted + " and " + controlled));
  report.set("revealed", json::Value::string(controlled));
  report.reveal(controlled);

  // Through the filter that guards standard output, as in the process.
  std::stringbuf sink;
  {
    SafeOutputBuffer filter(sink, processSecrets());
    std::ostream out(&filter);
    report.writeTo(out, 0, "");
  }
  const nlohmann::json parsed = nlohmann::json::parse(sink.str());
  EXPECT_EQ(parsed["message"], "denied for [redacted] and " + controlled);
  EXPECT_EQ(parsed["revealed"], controlled);
  EXPECT_THAT(sink.str(), Not(HasSubstr("with\\\\quote")));

  // Once the document is written the revealed secret is hidden again.
  EXPECT_EQ(nlohmann::json::parse(renderJsonDocument(report.document(0, "")))["revealed"], "[redacted]");
}

TEST(JsonReport, TheEnvelopeCarriesTheExitStatusAndTheFailureLines) {
  const struct {
    int status;
    std::string errorText;
    std::optional<std::string> explicitError;
    nlohmann::ordered_json wantError;  // null: no error member
  } cases[] = {
      {0, "", std::nullopt, nullptr},
      {1,
       "plan failed: inspect S3 bucket: denied\n",
       std::nullopt,
       {{"message", "plan failed: inspect S3 bucket: denied"}, {"exit_status", 1}}},
      {1,
       "IAM bootstrap failed: x\nThe existing credentials file and older keys were not changed.\n",
       std::nullopt,
       {{"message",
         "IAM bootstrap failed: x\nThe existing credentials file and older keys were not changed."},
        {"exit_status", 1}}},
      // A failure the report itself tells (doctor's problems, failed checks) has no error member.
      {1, "", std::nullopt, nullptr},
      {2,
       "",
       "certificate is pending DNS validation",
       {{"message", "certificate is pending DNS validation"}, {"exit_status", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorText);
    JsonReport report("status");
    report.set("status", json::Value::object({{"bucket", json::Value::string("b")}}));
    if (c.explicitError) report.setError(*c.explicitError);
    const nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(renderJsonDocument(report.document(c.status, c.errorText)));
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items())
      keys.push_back(key);
    std::vector<std::string> want = {"version", "command", "ok", "exit_status"};
    if (!c.wantError.is_null()) want.push_back("error");
    want.push_back("status");
    EXPECT_EQ(keys, want);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["command"], "status");
    EXPECT_EQ(doc["ok"], c.status == 0);
    EXPECT_EQ(doc["exit_status"], c.status);
    if (!c.wantError.is_null()) {
      EXPECT_EQ(doc["error"], c.wantError);
    }
  }
  EXPECT_TRUE(
      nlohmann::json::parse(renderJsonDocument(JsonReport(std::nullopt).document(1, "usage\n")))["command"]
          .is_null());
}

TEST(JsonOutput, OnlyTheDocumentReachesStandardOutput) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = runWithJsonOutput("upload", Streams{in, out, err}, [](const Streams& io) {
    EXPECT_NE(io.json, nullptr);
    io.out << "Uploading 1 file...\n";
    io.report() << "Upload complete: 1 uploaded\n";
    io.json->set("upload", json::Value::object({{"uploaded", json::Value::integer(1)}}));
    io.out << "Invalidating...\n";
    io.err << "upload failed: CloudFront invalidation was not created\n";
    return 1;
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(),
            "Uploading 1 file...\nInvalidating...\nupload failed: CloudFront invalidation was not created\n");
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["error"]["message"], "upload failed: CloudFront invalidation was not created");
  EXPECT_EQ(doc["upload"]["uploaded"], 1);
  EXPECT_THAT(out.str(), Not(HasSubstr("Upload complete")));

  // A command with a --json switch runs on its own streams when the switch is off, and in the mode
  // already chosen when VORLIS_OUTPUT chose it.
  const int text = runWithJsonSwitch(false, "status", Streams{in, out, err}, [](const Streams& io) {
    EXPECT_EQ(io.json, nullptr);
    return 0;
  });
  EXPECT_EQ(text, 0);
  JsonReport outer("status");
  const int nested =
      runWithJsonSwitch(true, "status", Streams{in, out, err, false, &outer}, [&](const Streams& io) {
        EXPECT_EQ(io.json, &outer);
        return 0;
      });
  EXPECT_EQ(nested, 0);
}

TEST(JsonOutput, VorlisOutputChoosesTheMode) {
  const struct {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<OutputMode> want;  // nullopt: refused
  } cases[] = {
      {{}, OutputMode::kText},
      {{{"VORLIS_OUTPUT", ""}}, OutputMode::kText},
      {{{"VORLIS_OUTPUT", " text "}}, OutputMode::kText},
      {{{"VORLIS_OUTPUT", "json"}}, OutputMode::kJson},
      {{{"VORLIS_OUTPUT", " JSON\n"}}, OutputMode::kJson},
      {{{"PLOVIK_OUTPUT", "json"}}, OutputMode::kJson},
      {{{"VORLIS_OUTPUT", "text"}, {"PLOVIK_OUTPUT", "json"}}, OutputMode::kText},
      {{{"VORLIS_OUTPUT", "yaml"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<OutputMode> mode = outputModeFrom(lookupOf(c.vars));
    if (c.want) {
      ASSERT_TRUE(mode) << mode.error().message();
      EXPECT_EQ(*mode, *c.want);
    } else {
      ASSERT_FALSE(mode);
      EXPECT_EQ(mode.error().message(), "VORLIS_OUTPUT must be text or json, not \"yaml\"");
    }
  }
}

}  // namespace
}  // namespace vorlis::cli
