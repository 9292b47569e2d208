// What the vorlis binary writes when names and answers are hostile: site files whose names hold a
// line break, an escape sequence or other controls print escaped in upload, sync and plan, so that
// no line is forged and no raw control byte reaches the terminal; a message of AWS or of Namecheap
// that carries the run's secret access key, session token or Namecheap API key shows the marker
// instead, and Namecheap's records print escaped; and a huge configuration value comes back as a
// bounded error line.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_tree.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"
#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;

// OutputBounds starts this binary directly with an environment of its own. The fixture-based tests
// go through vorlis() instead.
const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// Hostile values place this text after a line break. Printed raw it would begin a line of its own,
// while escaped it stays in the middle of one, so checkedLines only has to look at how lines
// start.
constexpr std::string_view kForgedLine = "CloudFront invalidation IFAKE created for /*";

// Hostile site file names and the one visible form each is reported in.
struct HostileName {
  std::string name;
  // The expected values are raw string literals, so each backslash here is a character that must
  // appear in the output.
  std::string shown;
};
const std::vector<HostileName> kHostileNames = {
    {"x\nCloudFront invalidation IFAKE created for /*\n.html",
     R"(x\nCloudFront invalidation IFAKE created for /*\n.html)"},
    {"clear\x1b[2J\x1b[H.html", R"(clear\x1b[2J\x1b[H.html)"},
    {"c0\x01\x07\x08\r\x1f.html", R"(c0\x01\a\b\r\x1f.html)"},
    {"c1\xc2\x85\xc2\x9b.html", R"(c1\u0085\u009b.html)"},
    {"del\x7f.html", R"(del\x7f.html)"},
    {"tab\tcolumn.html", R"(tab\tcolumn.html)"},
};

// Splits at line feeds and drops them. Empty lines in the middle are kept, so "a\n\nb" gives "a",
// "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Text that ends in a line feed leaves start at its size and adds no empty element, so back() is
  // the last printed line. An unterminated tail still counts as a line.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The first control byte a terminal would act on (C0 other than line feed and tab, DEL, or a C1
// control encoded in UTF-8), as its offset; npos when there is none.
std::size_t rawControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for values below 0x20
    // without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return i;
  }
  return std::string::npos;
}

// Nothing in `outcome` is forged or raw; returns its standard output's lines.
std::vector<std::string> checkedLines(const ProcessOutcome& outcome) {
  // These are EXPECT checks because the function returns a value, and the ASSERT macros need a
  // void function. A caller therefore carries on with the returned lines after a failure here.
  EXPECT_EQ(rawControl(outcome.out), std::string::npos) << outcome.out;
  EXPECT_EQ(rawControl(outcome.err), std::string::npos) << outcome.err;
  const std::vector<std::string> out = lines(outcome.out);
  for (const std::string& line : out) {
    EXPECT_FALSE(line.starts_with(kForgedLine)) << outcome.out;
    // This is what the first hostile name would leave behind its second line break if it were
    // printed raw at the end of a line.
    EXPECT_NE(line, ".html") << outcome.out;
  }
  return out;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

bool hasLine(const std::vector<std::string>& lines, std::string_view start, std::string_view end) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // The size test keeps the two parts from sharing characters: "abc" does not match the start
    // "ab" with the end "bc". Whatever lies between them is left open.
    return line.size() >= start.size() + end.size() && line.starts_with(start) && line.ends_with(end);
  });
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class OutputSafetyE2E : public SiteE2E {};

// The name becomes the last part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
struct Layout {
  std::string name;
  std::vector<std::string> settings;
};

class HostileNamesE2E : public SiteE2E, public ::testing::WithParamInterface<Layout> {};

TEST_P(HostileNamesE2E, PrintEscapedInPlanUploadAndSync) {
  // Must come before provisionSite, which builds the site in the layout these settings select.
  siteSettings_ = GetParam().settings;
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  // The files are added after provisioning, so the site does not have them yet and plan lists them
  // as uploads. The content is 8 bytes with its line feed, the size expected below.
  for (const HostileName& hostile : kHostileNames)
    write(hostile.name, "hostile\n");

  const ProcessOutcome plan = vorlis({"plan"});
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  const std::vector<std::string> planned = checkedLines(plan);
  for (const HostileName& hostile : kHostileNames)
    EXPECT_TRUE(hasLine(planned, "upload\t" + hostile.shown + "\t8 bytes")) << hostile.shown << "\n"
                                                                            << plan.out;

  const ProcessOutcome upload = vorlis({"upload"}, key);
  ASSERT_EQ(upload.status, 0) << upload.out << upload.err;
  const std::vector<std::string> uploaded = checkedLines(upload);
  for (const HostileName& hostile : kHostileNames)
    EXPECT_TRUE(hasLine(uploaded, "  uploaded ", hostile.shown)) << hostile.shown << "\n" << upload.out;
  // Exactly one line may claim an invalidation. A forged one would make it two, and the checks
  // after this pin the real one to the end of the output.
  EXPECT_EQ(
      std::count_if(uploaded.begin(), uploaded.end(),
                    [](const std::string& line) { return line.starts_with("CloudFront invalidation "); }),
      1)
      << upload.out;
  EXPECT_TRUE(uploaded.back().starts_with("CloudFront invalidation ")) << upload.out;
  EXPECT_TRUE(uploaded.back().ends_with(" created for /*")) << upload.out;

  // The new content is 15 bytes, not 8, which is the size in the update lines and later in the
  // delete lines.
  for (const HostileName& hostile : kHostileNames)
    write(hostile.name, "hostile, again\n");
  // The dry run has to come first. It writes nothing, so the real sync still finds the same files
  // to update; in the other order the dry run would find none.
  for (const bool dryRun : {true, false}) {
    const ProcessOutcome sync = dryRun ? vorlis({"sync", "--dry-run"}, key) : vorlis({"sync"}, key);
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const std::vector<std::string> synced = checkedLines(sync);
    for (const HostileName& hostile : kHostileNames)
      EXPECT_TRUE(hasLine(synced, "update\t15\t" + hostile.shown)) << hostile.shown << "\n" << sync.out;
    // The dry run reports 0 uploaded although it lists the updates, and the real run reports one
    // for each hostile name. The 11 unchanged are the site's other files.
    EXPECT_TRUE(hasLine(synced, fmt::format("Sync: {} uploaded, 0 deleted, 11 unchanged{}",
                                            dryRun ? 0u : kHostileNames.size(), dryRun ? " (dry run)" : "")))
        << sync.out;
  }

  // Gone locally: the deletions name the remote keys, read back from the bucket.
  for (const HostileName& hostile : kHostileNames)
    removeLocal(hostile.name);
  // As a dry run this lists the deletions without making them. The size 15 is that of the objects
  // the real sync stored.
  const ProcessOutcome deletions = vorlis({"sync", "--delete", "--dry-run"}, key);
  ASSERT_EQ(deletions.status, 0) << deletions.out << deletions.err;
  const std::vector<std::string> deleted = checkedLines(deletions);
  for (const HostileName& hostile : kHostileNames)
    EXPECT_TRUE(hasLine(deleted, "delete\t15\t" + hostile.shown)) << hostile.shown << "\n" << deletions.out;
}

// The owner in a lock object is read from the bucket: the refusal and unlock show it escaped.
TEST_F(OutputSafetyE2E, AHostileLeaseOwnerPrintsEscaped) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  // The owner holds a real line feed and escape byte. The next string spells the same two as
  // visible backslash sequences.
  const std::string owner = fmt::format("x\n{}\x1b[2J", kForgedLine);
  const std::string shown = fmt::format("x\\n{}\\x1b[2J", kForgedLine);
  // An hour ahead, so the lease is still running when upload and unlock read it.
  const Time expiry = SystemClock().now().add(std::chrono::hours(1));
  // The lock is written straight to the bucket under the key the binary reads, using the program's
  // own encoder, so it decodes as a genuine lease and only its owner is hostile.
  auto put =
      s3().PutObject(Context::background(),
                     {.Bucket = bucket_,
                      .Key = naming::mutationLockKeyFor(bucket_),
                      .Body = aws::http::Body::bytes(*site::encodeReleaseMutationLease({owner, expiry}))});
  ASSERT_TRUE(put) << put.error().message();

  const ProcessOutcome refused = vorlis({"upload"}, key);
  EXPECT_EQ(refused.status, 1);
  // The whole of standard error is compared, so the only line breaks allowed are the message's
  // own. The owner appears twice, in the refusal and in the suggested command, and must be escaped
  // in both.
  EXPECT_EQ(refused.err,
            fmt::format("upload failed: another release mutation is in progress (lease owner {0}, "
                        "expires {1})\nif that run is gone, remove its lock with `vorlis unlock "
                        "--yes {0}`\n",
                        shown, formatRFC3339(expiry)));
  checkedLines(refused);

  // The argument is the raw owner, byte for byte as stored in the lock, not its escaped form. Only
  // the reply is escaped.
  const ProcessOutcome unlocked = vorlis({"unlock", "--yes", owner}, key);
  ASSERT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(unlocked.out, fmt::format("Removed release mutation lease of owner {} (expires {})\n", shown,
                                      formatRFC3339(expiry)));
  checkedLines(unlocked);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, HostileNamesE2E,
                         ::testing::Values(Layout{"atomic", {}},
                                           Layout{"root", {"VORLIS_ATOMIC_DEPLOY=false"}}),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return layout.param.name; });

TEST_F(OutputSafetyE2E, AServiceMessageCarryingTheRunsSecretsShowsTheMarker) {
  startEmulator();
  provisionSite();
  // Temporary credentials of the administrator's account: a key, its secret and a session token.
  const nlohmann::json session = control("sessions", {{"privileged", true}});
  const std::string id = session["access_key_id"];
  const std::string secret = session["secret_access_key"];
  const std::string token = session["session_token"];
  const stdfs::path credentials = root_ / "home" / "no-credentials";

  const struct {
    std::string name;
    RuntimeUserKey key;
    std::vector<std::string> extra;
  } cases[] = {
      {"in the environment", {id, secret}, {"AWS_SESSION_TOKEN=" + token}},
      // Learned from the shared credentials file: the environment holds another key.
      {"in a profile", adminKey(), {"AWS_PROFILE=leaky"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the binary runs.
    std::ofstream(credentials) << fmt::format(
        "[leaky]\naws_access_key_id = {}\naws_secret_access_key = {}\naws_session_token = {}\n", id, secret,
        token);
    // One message carries both secrets, a line break and an escape sequence, so redaction and
    // escaping are tested together. The count of -1 makes each matching request fail until the
    // faults are cleared, retries included.
    control("faults",
            {{"operation", "GetCallerIdentity"},
             {"kind", "error"},
             {"status", 403},
             {"code", "AccessDenied"},
             {"message", fmt::format("session {} signed with {}\n{}\x1b[2J", token, secret, kForgedLine)},
             {"count", -1}});
    const ProcessOutcome upload = vorlis({"upload"}, c.key, c.extra);
    emulator_->runtime().faults().clear();
    stdfs::remove(credentials);

    EXPECT_EQ(upload.status, 1) << upload.out << upload.err;
    for (const std::string& text : {upload.out, upload.err}) {
      EXPECT_EQ(text.find(token), std::string::npos) << text;
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      // The start of the token must not show either, which catches a token that was cut short
      // before it could be recognised and replaced.
      EXPECT_EQ(text.find(token.substr(0, 16)), std::string::npos) << text;
    }
    // Only the start is compared, since what follows the message, such as a request id, can differ
    // from run to run.
    const std::string want = fmt::format(
        "upload failed: read AWS account identity: STS GetCallerIdentity: AccessDenied (HTTP 403): session "
        "[redacted] signed with [redacted]\\n{}\\x1b[2J",
        kForgedLine);
    EXPECT_TRUE(upload.err.starts_with(want)) << upload.err;
    EXPECT_EQ(count(upload.err, "\n"), 1u) << upload.err;
    checkedLines(upload);
  }
}

TEST_F(OutputSafetyE2E, TheNamecheapKeyNeverShowsAndItsAnswersPrintEscaped) {
  startEmulator();
  provisionSite();
  const std::string apiKey = "emu-namecheap-key";
  const std::vector<std::string> namecheap = {
      "NAMECHEAP_API_USER=emu-user", "NAMECHEAP_API_KEY=" + apiKey, "NAMECHEAP_USERNAME=emu-user",
      "NAMECHEAP_CLIENT_IP=127.0.0.1",
      "NAMECHEAP_API_ENDPOINT=" + emulator_->httpEndpoint() + "/xml.response"};
  control("namecheap/zone", {{"domain", "example.com"}, {"hosts", nlohmann::json::array()}});
  const std::string message = fmt::format("key {} refused\n{}\x1b[2J", apiKey, kForgedLine);

  // An AWS answer carrying the key while the DNS requirements are read, before Namecheap is called.
  control("faults", {{"operation", "GetCallerIdentity"},
                     {"kind", "error"},
                     {"status", 403},
                     {"code", "AccessDenied"},
                     {"message", message},
                     {"count", -1}});
  const ProcessOutcome aws = vorlis({"dns"}, namecheap);
  // Without this the next run would fail at the same AWS call and never reach Namecheap.
  emulator_->runtime().faults().clear();
  EXPECT_EQ(aws.status, 1);
  EXPECT_TRUE(
      aws.err.starts_with(fmt::format("read AWS DNS requirements: read AWS account identity: STS "
                                      "GetCallerIdentity: AccessDenied (HTTP 403): key "
                                      "[redacted] refused\\n{}\\x1b[2J",
                                      kForgedLine)))
      << aws.err;

  // Namecheap's own error carrying it.
  control("namecheap/fail", {{"count", 1}, {"number", "1011102"}, {"message", message}});
  const ProcessOutcome refused = vorlis({"dns"}, namecheap);
  EXPECT_EQ(refused.status, 1);
  // Namecheap reports its errors in the body of a successful HTTP answer, hence 200 OK in a
  // failure.
  EXPECT_EQ(refused.err, fmt::format("Namecheap DNS plan failed: Namecheap API failed (200 OK): 1011102: key "
                                     "[redacted] refused\\n{}\\x1b[2J\n",
                                     kForgedLine));

  // Records read from Namecheap are outside values too.
  control("namecheap/zone", {{"domain", "example.com"},
                             {"hosts",
                              {{{"Name", "@"},
                                {"Type", "A"},
                                {"Address", "192.0.2.1\nadd\tA\t@\t192.0.2.66\x1b[2J"},
                                {"TTL", "1800"}}}}});
  // The one injected Namecheap failure was used up by the run before, so this one reads the zone.
  // Printed raw, the record's address would add a line that looks like a planned change for
  // 192.0.2.66.
  const ProcessOutcome shown = vorlis({"dns"}, namecheap);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  const std::vector<std::string> changes = checkedLines(shown);
  EXPECT_TRUE(hasLine(changes, "delete\tA\t@\t" + std::string(R"(192.0.2.1\nadd\tA\t@\t192.0.2.66\x1b[2J)")))
      << shown.out;

  for (const ProcessOutcome& outcome : {aws, refused}) {
    EXPECT_EQ(outcome.out.find(apiKey), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err.find(apiKey), std::string::npos) << outcome.err;
    EXPECT_EQ(count(outcome.err, "\n"), 1u) << outcome.err;
    checkedLines(outcome);
  }
}

// A configuration file whose one value is 8 MB: the error names it, cut to a bounded size.
TEST(OutputBounds, AHugeConfigurationValueYieldsABoundedErrorLine) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const stdfs::path root = stdfs::temp_directory_path() / fmt::format("vorlis-bounds-{}", ::getpid());
  stdfs::create_directories(root / "site");
  std::ofstream(root / "site" / "index.html") << "<h1>hi</h1>\n";
  const std::string huge(8 << 20, 'a');
  // The unknown key uses YAML's explicit "? key" form because an implicit key may have at most
  // 1024 characters. The exclude pattern is an unclosed bracket followed by the value, so it is
  // one byte longer: 8388609 instead of 8388608.
  const struct {
    std::string name;
    std::string yaml;
    std::vector<std::string> command;
    std::string start;
    std::size_t size;  // of the value the message names
  } cases[] = {
      {"alias",
       "aliases: [" + huge + "]\n",
       {"status"},
       "configuration error: VORLIS_ALIASES: \"aaa",
       huge.size()},
      {"unknown key",
       "? " + huge + "\n: 1\n",
       {"status"},
       "configuration error: decode VORLIS_CONFIG: line 4: unknown key \"aaa",
       huge.size()},
      {"index document",
       "index_document: " + huge + "\n",
       {"upload"},
       "configuration error: VORLIS_INDEX_DOCUMENT \"aaa",
       huge.size()},
      {"exclude pattern",
       "exclude: [\"[" + huge + "\"]\n",
       {"status"},
       "configuration error: VORLIS_EXCLUDE pattern \"[aaa",
       huge.size() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / "vorlis.yaml") << "domain: example.com\nregion: us-east-1\nsource: site\n" << c.yaml;
    // No emulator is started for this test, so each command has to fail on its configuration
    // alone.
    const ProcessOutcome outcome = runProcess(
        kVorlis, c.command,
        {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "VORLIS_CONFIG=" + (root / "vorlis.yaml").string()},
        root);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(c.start)) << outcome.err.substr(0, 200);
    // The message marks the cut with an ellipsis and states the full size of the value, not the
    // size of the part it shows.
    EXPECT_NE(outcome.err.find(fmt::format("\u2026({} bytes)", c.size)), std::string::npos)
        << outcome.err.substr(0, 200);
    // The limit is about a thousandth of the value, so a message that repeated it in full could
    // not pass.
    EXPECT_LT(outcome.err.size(), 8192u) << outcome.err.substr(0, 200);
    EXPECT_EQ(count(outcome.err, "\n"), 1u);
  }
  // The loop uses only EXPECT checks, so a failed case does not return early and the directory is
  // still removed.
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace vorlis::e2e
