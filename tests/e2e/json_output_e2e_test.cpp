// JSON output through the vorlis binary against the emulator: every command's document parses, its
// envelope agrees with the exit status and the failure lines, and it carries what the text report
// carries: the text written again from the document equals the text report of the same run. The
// read-only commands are a table, each run as text, with VORLIS_OUTPUT=json and with --json where
// the command has it; the changing commands go through a site's life, each document checked
// against the text of an equal run or against what the emulator then holds. Progress lines move to
// standard error, and only the new access key of --print-credentials is revealed.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "awsemu/core/accounts.hpp"
#include "core/quote.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"
#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/json_reports.hpp"
#include "support/network_namespace.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kJson = "VORLIS_OUTPUT=json";
// A site file whose name would forge a report line and act on a terminal.
const std::string kHostile = "x\nCloudFront invalidation IFAKE created for /*\n\x1b[2J\xc2\x9b\x7f.html";

// Runs the current test again inside its own namespaces and reports its outcome; true inside.
bool runInsideNamespace() {
  if (insideTestNamespace()) return true;
  if (auto available = userNamespacesAvailable(); !available) {
    ADD_FAILURE() << "unprivileged user namespaces are unavailable: " << available.error().message();
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const ProcessOutcome inner = rerunInNamespace(std::string(test->test_suite_name()) + "." + test->name());
  EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
  EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;
  return false;
}

std::string fileText(const stdfs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The word after `label` in `text` ("CloudFront invalidation I2X... created").
std::string wordAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto from = at + label.size();
  return text.substr(from, text.find_first_of(" \n;", from) - from);
}

// `text` with the request ids of AWS's answers left out, which differ between two equal runs.
std::string withoutRequestIds(const std::string& text) {
  static const std::regex kRequestId(R"(\(request id [^)]*\))");
  return std::regex_replace(text, kRequestId, "(request id)");
}

// `text` without its progress lines, which end in "...".
std::string withoutProgress(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with("...")) out += line + "\n";
  }
  return out;
}

std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

class JsonOutputE2E : public SiteE2E {
 protected:
  // Inside the namespace: the site's name and the distribution's resolve to the edge on 443.
  void startEdge() {
    std::ofstream(hosts()) << "127.0.0.1 localhost example.com\n";
    ASSERT_TRUE(prepareNamespace(hosts(), root_));
    auto resolver = NoSuchNameResolver::start();
    ASSERT_TRUE(resolver) << resolver.error().message();
    resolver_ = std::move(*resolver);
    startEmulator(443);
  }
  void routeDistribution() {
    ASSERT_FALSE(distributionDomain_.empty());
    std::ofstream(hosts(), std::ios::trunc)
        << "127.0.0.1 localhost example.com " << distributionDomain_ << "\n";
  }
  stdfs::path hosts() const { return root_ / "hosts"; }
  std::vector<std::string> edge() const { return {"SSL_CERT_FILE=" + emulator_->caFile().string()}; }
  std::vector<std::string> namecheap() const {
    return {"NAMECHEAP_API_USER=emu-user", "NAMECHEAP_API_KEY=emu-namecheap-key",
            "NAMECHEAP_USERNAME=emu-user", "NAMECHEAP_CLIENT_IP=127.0.0.1",
            "NAMECHEAP_API_ENDPOINT=" + emulator_->httpEndpoint() + "/xml.response"};
  }
  std::string activeRelease() {
    const std::string path = originPath();
    return path.substr(path.rfind('/') + 1);
  }

  std::unique_ptr<NoSuchNameResolver> resolver_;
};

using Render = std::function<std::string(const Document&)>;

// A read-only command: its arguments, the command words its document names, how its text is
// written from the document, and whether it has the --json switch.
struct ReadOnlyRow {
  std::string name;
  std::vector<std::string> args;
  std::string command;
  Render render;
  bool jsonSwitch = false;
  std::vector<std::string> extra{};
  std::optional<RuntimeUserKey> key{};  // the administrator's when none
};

std::string nothing(const Document&) {
  return "";
}

TEST_F(JsonOutputE2E, EveryReadOnlyDocumentCarriesWhatItsTextCarries) {
  if (!runInsideNamespace()) return;
  startEdge();
  provisionSite();
  routeDistribution();
  for (const auto& [metric, points] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"Requests", {{{"seconds_ago", 600}, {"sum", 1234.5}}}},
           {"4xxErrorRate", {{{"seconds_ago", 600}, {"average", 1.5}}}},
           {"5xxErrorRate", {{{"seconds_ago", 600}, {"average", 0.0625}}}}}) {
    control("monitoring/seed", {{"namespace", "AWS/CloudFront"},
                                {"metric", metric},
                                {"dimensions",
                                 {{{"Name", "DistributionId"}, {"Value", distributionID_}},
                                  {{"Name", "Region"}, {"Value", "Global"}}}},
                                {"datapoints", points}});
  }
  control("namecheap/zone",
          {{"domain", "example.com"},
           {"hosts", {{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}, {"TTL", "1800"}}}}});
  // Local changes a deploy would publish: a new file with a hostile name, and one file gone.
  write(kHostile, "hostile\n");
  removeLocal("page7.html");

  const std::string gone = "VORLIS_SOURCE_DIR=" + (root_ / "gone").string();
  const std::vector<ReadOnlyRow> rows = {
      {"plan", {"plan"}, "plan", planText, true},
      {"status", {"status"}, "status", statusText, true, edge()},
      {"status without trusting the edge", {"status"}, "status", statusText, true},
      {"doctor", {"doctor"}, "doctor", doctorText, true, edge()},
      {"doctor without the source", {"doctor"}, "doctor", doctorText, true, {gone}},
      {"verify", {"verify"}, "verify", verificationText, true, edge()},
      {"verify --all, one check failing", {"verify", "--all"}, "verify", verificationText, true, edge()},
      {"verify failing",
       {"verify"},
       "verify",
       verificationText,
       true,
       with(edge(), {"VORLIS_ALIASES=www.example.com"})},
      {"releases", {"releases"}, "releases", releasesText, true},
      {"destroy plan", {"destroy"}, "destroy", destroyText},
      {"destroy plan keeping the bucket", {"destroy", "--retain-bucket"}, "destroy", destroyText},
      {"dns plan", {"dns"}, "dns", dnsText, false, namecheap()},
      {"dns without Namecheap settings", {"dns"}, "dns", nothing},
      {"sync dry run", {"sync", "--dry-run"}, "sync", syncText},
      {"sync dry run with deletions", {"sync", "--delete", "--dry-run"}, "sync", syncText},
      {"config check", {"config", "check"}, "config check", configCheckText},
      {"version",
       {"--version"},
       "version",
       [](const Document& doc) { return "vorlis " + doc["program"]["version"].get<std::string>() + "\n"; }},
      {"help", {"help"}, "help", [](const Document& doc) { return doc["help"]["text"].get<std::string>(); }},
      {"help for a command",
       {"help", "status"},
       "help",
       [](const Document& doc) {
         EXPECT_EQ(doc["help"]["topic"], "status");
         return doc["help"]["text"].get<std::string>();
       }},
      {"unknown command", {"Deploy"}, "Deploy", nothing},
      {"deploy with an option", {"deploy", "--dry-run"}, "deploy", nothing},
      {"rollback unconfirmed", {"rollback", "some-release"}, "rollback", nothing},
      {"configuration error",
       {"status"},
       "status",
       nothing,
       true,
       {"VORLIS_CONFIG=/nonexistent/vorlis.yaml"}},
      // The failure line and the repair hint under it are the message.
      {"rejected credentials",
       {"releases"},
       "releases",
       nothing,
       true,
       {},
       RuntimeUserKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}},
  };
  for (const ReadOnlyRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RuntimeUserKey key = row.key.value_or(adminKey());
    const ProcessOutcome text = vorlis(row.args, key, row.extra);
    const ProcessOutcome json = vorlis(row.args, key, with(row.extra, {kJson}));
    EXPECT_EQ(json.status, text.status) << text.out << text.err << json.out << json.err;
    const Document doc = documentOf(json, row.command);
    if (doc.is_null()) continue;
    EXPECT_EQ(row.render(doc), text.out);
    // These commands write no progress: standard error is the failure lines, as in text.
    EXPECT_EQ(withoutRequestIds(json.err), withoutRequestIds(text.err));
    if (text.status != 0 && !text.err.empty()) {
      EXPECT_EQ(withoutRequestIds(doc["error"]["message"].get<std::string>() + "\n"),
                withoutRequestIds(text.err));
    }
    if (row.key) {
      EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 2)
          << "a failure and its hint: " << text.err;
    }
    if (row.jsonSwitch) {
      const ProcessOutcome switched = vorlis(with(row.args, {"--json"}), key, row.extra);
      EXPECT_EQ(switched.status, json.status);
      EXPECT_EQ(withoutRequestIds(switched.out), withoutRequestIds(json.out));
      EXPECT_EQ(withoutRequestIds(switched.err), withoutRequestIds(json.err));
    }
  }

  // The commands that ask on the terminal refuse at once, asking nothing.
  for (const std::vector<std::string>& asking :
       std::vector<std::vector<std::string>>{{"init"}, {"config"}, {"config", "init"}, {"login"}}) {
    const ProcessOutcome refused = vorlis(asking, std::vector<std::string>{kJson});
    EXPECT_EQ(documentOf(refused, asking.size() == 2 ? "config init" : asking[0])["error"]["exit_status"], 1);
    EXPECT_THAT(refused.err,
                ::testing::EndsWith(" asks its questions on the terminal and has no JSON output; "
                                    "run it without VORLIS_OUTPUT=json\n"));
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
  EXPECT_FALSE(stdfs::exists(root_ / ".vorlis.yaml"));

  // The hostile name is carried as it is, in every list that holds it.
  const Document plan = documentOf(vorlis({"plan", "--json"}), "plan");
  std::set<std::string> resources;
  for (const Document& action : plan["actions"])
    resources.insert(action["resource"].get<std::string>());
  EXPECT_TRUE(resources.contains(kHostile));
  const Document dry =
      documentOf(vorlis({"sync", "--delete", "--dry-run"}, std::vector<std::string>{kJson}), "sync");
  std::set<std::pair<std::string, std::string>> changes;
  for (const Document& change : dry["sync"]["changes"])
    changes.emplace(change["action"].get<std::string>(), change["key"].get<std::string>());
  EXPECT_EQ(changes,
            (std::set<std::pair<std::string, std::string>>{{"upload", kHostile}, {"delete", "page7.html"}}));
}

// The bootstrap-user report from its document: the deploy report, the routing functions, the
// identity and, when asked for, the credential exports.
std::string bootstrapUserText(const Document& doc) {
  std::string out = deployText(doc);
  if (doc["deploy"]["certificate_pending"].get<bool>()) {
    return out +
           "No dedicated user was created. Add the ACM DNS records, then rerun this administrator command.\n";
  }
  for (const Document& name : doc["routing_functions"]["deleted"])
    out += "deleted superseded CloudFront Function " + visible(name.get<std::string>()) + "\n";
  for (const Document& name : doc["routing_functions"]["retained"])
    out += "retained associated CloudFront Function " + visible(name.get<std::string>()) + "\n";
  const Document& user = doc["bootstrap_user"]["user"];
  out += "\nDedicated AWS identity created successfully.\n";
  out += fmt::format("IAM user:         {}\n", visible(user["name"].get<std::string>()));
  out += fmt::format("IAM ARN:          {}\n", visible(user["arn"].get<std::string>()));
  out += fmt::format("Site bucket:      {}\n", visible(user["bucket"].get<std::string>()));
  out += fmt::format("Access key ID:    {}\n", visible(user["access_key_id"].get<std::string>()));
  out +=
      fmt::format("Credentials file: {} (mode 0600)\n", visible(user["credentials_file"].get<std::string>()));
  out +=
      fmt::format("\nFor future commands, run:\n  {}\n", visible(user["source_command"].get<std::string>()));
  if (doc["bootstrap_user"].contains("credentials")) {
    out += "\nCredential exports (--print-credentials requested):\n" +
           doc["bootstrap_user"]["credentials"]["exports"].get<std::string>();
  }
  if (doc["bootstrap_user"]["policy_restricted"] == true)
    out += "Dedicated IAM policy is restricted to the provisioned runtime resources.\n";
  if (doc.contains("verification")) out += verificationText(doc);
  return out;
}

TEST_F(JsonOutputE2E, EveryChangingCommandsDocumentCarriesWhatItDid) {
  if (!runInsideNamespace()) return;
  startEdge();
  const std::vector<std::string> verifying = with(edge(), {"VORLIS_VERIFY_AFTER_DEPLOY=true"});

  // The certificate waits: exit 2 with the validation records, and the progress that the text mode
  // writes before its report goes to standard error instead.
  ASSERT_EQ(vorlis({"bootstrap-user", "--deploy"}).status, 2);
  const ProcessOutcome pendingText = vorlis({"bootstrap-user", "--deploy"});
  const ProcessOutcome pending = vorlis({"bootstrap-user", "--deploy"}, std::vector<std::string>{kJson});
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  const Document waiting = documentOf(pending, "bootstrap-user");
  EXPECT_EQ(waiting["error"]["message"], "certificate is pending DNS validation");
  EXPECT_EQ(waiting["deploy"]["rerun_command"], "vorlis bootstrap-user --deploy");
  EXPECT_FALSE(waiting["deploy"]["validation_records"].empty());
  EXPECT_FALSE(waiting["bootstrap_user"].contains("user"));
  EXPECT_EQ(pending.err + bootstrapUserText(waiting), pendingText.out);

  // Issued: the whole site, its runtime user and the revealed new key. (The distribution's name is
  // known only now, so verification comes with the later runs.)
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome created =
      vorlis({"bootstrap-user", "--deploy", "--print-credentials"}, std::vector<std::string>{kJson});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  const Document made = documentOf(created, "bootstrap-user");
  const Document& user = made["bootstrap_user"]["user"];
  EXPECT_EQ(made["bootstrap_user"]["mode"], "deploy");
  credentialsFile_ = user["credentials_file"].get<std::string>();
  distributionID_ = made["deploy"]["distribution_id"].get<std::string>();
  distributionDomain_ = made["deploy"]["distribution_domain"].get<std::string>();
  releaseID_ = made["deploy"]["release_id"].get<std::string>();
  EXPECT_EQ(releaseID_, activeRelease());
  const RuntimeUserKey saved = keyInCredentialsFile(credentialsFile_);
  EXPECT_EQ(user["access_key_id"], saved.accessKeyId);
  EXPECT_EQ(made["bootstrap_user"]["credentials"]["secret_access_key"], saved.secretAccessKey);
  EXPECT_EQ(made["bootstrap_user"]["credentials"]["exports"], fileText(credentialsFile_));
  EXPECT_EQ(made["bootstrap_user"]["policy_restricted"], true);
  // Every other secret of the run stays redacted.
  for (const std::string& stream : {created.out, created.err})
    EXPECT_THAT(stream, Not(HasSubstr(std::string(awsemu::defaults::kAdminSecretAccessKey))));
  EXPECT_THAT(created.err, Not(HasSubstr(saved.secretAccessKey)));
  routeDistribution();

  // The same report in text, for a rotated key: equal once the keys, and the distribution's status
  // that went on meanwhile, are exchanged.
  const ProcessOutcome rotatedText =
      vorlis({"bootstrap-user", "--deploy", "--rotate", "--print-credentials"});
  ASSERT_EQ(rotatedText.status, 0) << rotatedText.out << rotatedText.err;
  const RuntimeUserKey key = keyInCredentialsFile(credentialsFile_);
  Document later = made;
  later["deploy"]["distribution_status"] = wordAfter(rotatedText.out, "CloudFront status:     ");
  std::string rendered = bootstrapUserText(later);
  replaceAll(rendered, saved.accessKeyId, key.accessKeyId);
  replaceAll(rendered, saved.secretAccessKey, key.secretAccessKey);
  EXPECT_EQ(withoutProgress(rotatedText.out), rendered);
  // In JSON mode standard error held the progress alone.
  EXPECT_EQ(withoutProgress(created.err), "");
  EXPECT_NE(created.err, "");

  // deploy with nothing to change, twice: the document and the progress are the text's.
  const ProcessOutcome deployedText = vorlis({"deploy"}, key, verifying);
  const ProcessOutcome deployed = vorlis({"deploy"}, key, with(verifying, {kJson}));
  ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
  const Document redeploy = documentOf(deployed, "deploy");
  EXPECT_EQ(redeploy["deploy"]["release_id"], releaseID_);
  EXPECT_EQ(deployed.err + deployText(redeploy), deployedText.out);

  // upload with nothing to change: equal but for the invalidation each run makes.
  const ProcessOutcome uploadedText = vorlis({"upload"}, key);
  const ProcessOutcome uploaded = vorlis({"upload"}, key, {kJson});
  ASSERT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
  const Document upload = documentOf(uploaded, "upload");
  std::string uploadRendered = uploaded.err + uploadText(upload);
  replaceAll(uploadRendered, upload["upload"]["invalidation_id"].get<std::string>(),
             wordAfter(uploadedText.out, "CloudFront invalidation "));
  EXPECT_EQ(uploadRendered, uploadedText.out);
  EXPECT_EQ(upload["upload"]["release_id"], activeRelease());

  // sync publishes exactly the changes its dry run listed.
  write("index.html", "<!doctype html><h1>synced</h1>\n");
  removeLocal("page7.html");
  const Document dry = documentOf(vorlis({"sync", "--delete", "--dry-run"}, key, {kJson}), "sync");
  const ProcessOutcome syncedRun = vorlis({"sync", "--delete", "--yes"}, key, with(verifying, {kJson}));
  ASSERT_EQ(syncedRun.status, 0) << syncedRun.out << syncedRun.err;
  const Document synced = documentOf(syncedRun, "sync");
  EXPECT_EQ(synced["sync"]["dry_run"], false);
  EXPECT_EQ(synced["sync"]["changes"], dry["sync"]["changes"]);
  EXPECT_EQ(synced["sync"]["uploaded"], 1);
  EXPECT_EQ(synced["sync"]["deleted"], 1);
  EXPECT_EQ(synced["sync"]["release_id"], activeRelease());
  EXPECT_EQ(synced["verification"]["successful"], true);
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>synced</h1>\n");

  // rollback: the document names the release now served, which the listing marks active.
  const ProcessOutcome back = vorlis({"rollback", "--yes", releaseID_}, key, {kJson});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  const Document rollback = documentOf(back, "rollback");
  EXPECT_EQ(rollback["rollback"]["release_id"], releaseID_);
  EXPECT_EQ(activeRelease(), releaseID_);
  const Document listed = documentOf(vorlis({"releases", "--json"}, key), "releases");
  ASSERT_GE(listed["releases"].size(), 2u);
  for (const Document& release : listed["releases"])
    EXPECT_EQ(release["active"], release["id"] == releaseID_) << release.dump();

  // prune: the releases named are gone from the listing.
  backdateReleases(std::chrono::hours(48));
  const ProcessOutcome prunedRun =
      vorlis({"releases", "--prune", "--yes", "--json"}, key, {"VORLIS_RETAIN_RELEASES=1"});
  ASSERT_EQ(prunedRun.status, 0) << prunedRun.out << prunedRun.err;
  const Document pruned = documentOf(prunedRun, "releases");
  ASSERT_FALSE(pruned["pruned"].empty());
  std::set<std::string> left;
  const Document remaining = documentOf(vorlis({"releases", "--json"}, key), "releases");
  for (const Document& release : remaining["releases"])
    left.insert(release["id"].get<std::string>());
  for (const Document& id : pruned["pruned"])
    EXPECT_FALSE(left.contains(id.get<std::string>())) << id;
  EXPECT_TRUE(left.contains(releaseID_));

  // unlock: a lock left by a run that is gone, removed, its owner and expiry reported.
  const site::releaseMutationLeaseRecord lease{
      "0123456789abcdef0123456789abcdef",
      Time::fromSystem(std::chrono::system_clock::now()).add(std::chrono::hours(1))};
  auto lock = site::encodeReleaseMutationLease(lease);
  ASSERT_TRUE(lock) << lock.error().message();
  const std::string lockKey = naming::mutationLockKeyFor(bucket_);
  ASSERT_TRUE(s3().PutObject(Context::background(), {.Bucket = bucket_,
                                                     .Key = lockKey,
                                                     .Body = aws::http::Body::bytes(*lock),
                                                     .CacheControl = "no-store",
                                                     .ContentType = "application/json"}));
  const ProcessOutcome unlocked = vorlis({"unlock", "--yes", lease.Owner}, key, {kJson});
  ASSERT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(unlockText(documentOf(unlocked, "unlock")),
            fmt::format("Removed release mutation lease of owner {} (expires {})\n", lease.Owner,
                        formatRFC3339(lease.ExpiresAt)));
  EXPECT_FALSE(exists(lockKey));

  // destroy keeping the bucket: what was deleted and what was kept.
  const ProcessOutcome destroyed =
      vorlis({"destroy", "--retain-bucket", "--yes"}, std::vector<std::string>{kJson});
  ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
  const Document gone = documentOf(destroyed, "destroy");
  EXPECT_EQ(gone["destroy"]["executed"], true);
  EXPECT_EQ(gone["destroy"]["retain_bucket"], true);
  EXPECT_THAT(gone["destroy"]["deleted"].dump(), HasSubstr(distributionID_));
  EXPECT_THAT(gone["destroy"]["retained"].dump(), HasSubstr(bucket_));

  // bootstrap-user --provision brings the kept release back once a new certificate is issued;
  // --finalize names the new distribution.
  const ProcessOutcome certifying =
      vorlis({"bootstrap-user", "--provision"}, std::vector<std::string>{kJson});
  ASSERT_EQ(certifying.status, 2) << certifying.out << certifying.err;
  EXPECT_EQ(documentOf(certifying, "bootstrap-user")["deploy"]["rerun_command"],
            "vorlis bootstrap-user --provision");
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome provisioned =
      vorlis({"bootstrap-user", "--provision"}, std::vector<std::string>{kJson});
  ASSERT_EQ(provisioned.status, 0) << provisioned.out << provisioned.err;
  const Document back2 = documentOf(provisioned, "bootstrap-user");
  EXPECT_EQ(back2["bootstrap_user"]["mode"], "provision");
  EXPECT_EQ(back2["bootstrap_user"]["retained_recovery"], true);
  EXPECT_EQ(back2["deploy"]["release_id"], releaseID_);
  EXPECT_NE(back2["deploy"]["distribution_id"], distributionID_);
  EXPECT_EQ(back2["bootstrap_user"]["policy_distribution_id"], back2["deploy"]["distribution_id"]);
  EXPECT_TRUE(back2["routing_functions"]["deleted"].is_array());
  const ProcessOutcome finalized = vorlis({"bootstrap-user", "--finalize"}, std::vector<std::string>{kJson});
  ASSERT_EQ(finalized.status, 0) << finalized.out << finalized.err;
  const Document final = documentOf(finalized, "bootstrap-user");
  EXPECT_EQ(final["bootstrap_user"]["mode"], "finalize");
  EXPECT_EQ(final["bootstrap_user"]["policy_distribution_id"], back2["deploy"]["distribution_id"]);
}

}  // namespace
}  // namespace vorlis::e2e
