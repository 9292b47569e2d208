// The read-only commands through the vorlis binary against the emulator: plan, status, doctor and
// verify. The commands that resolve host names and fetch over HTTPS run in a namespace of their own,
// where a hosts file sends the site's names to the emulator's edge and a small DNS server answers
// the CNAME questions (so that one alias reaches the distribution and another points elsewhere).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/http.hpp"
#include "aws/s3/client.hpp"
#include "aws/setup.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "cli/inspection_commands.hpp"
#include "cli/streams.hpp"
#include "core/time.hpp"
#include "naming/site_names.hpp"
#include "support/child_process.hpp"
#include "support/network_namespace.hpp"
#include "support/runtime_user.hpp"
#include "support/zone_resolver.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;

// Runs the inspection commands against a site provisioned in an in-process emulator, changes
// something behind the site's back, and checks that the next report shows it. A test starts the
// emulator, chooses its settings and host entries, provisions in two runs around the certificate's
// issue, and compares output lines with the identifiers that provisioning recorded. The binary,
// the control routes and the direct AWS clients all act on that one emulator, so a change made
// through one is visible to the others. Tests that need host names first rerun themselves in a
// namespace, and the DNS tests extend the fixture with a zone the emulator serves.
const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// The value after a summary label of the deploy report ("CloudFront hostname:   d1.cloudfront.net").
std::string reportValue(const std::string& report, const std::string& label) {
  // Values start at column 23 of their line: "CloudFront hostname:" is 20 characters and 3 spaces
  // follow. A missing label, or a report that ends before that column, gives an empty string
  // instead of an exception from substr.
  const auto at = report.find(label + ":");
  if (at == std::string::npos || at + 23 > report.size()) return {};
  return report.substr(at + 23, report.find('\n', at) - at - 23);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Runs the current test again inside its own namespaces and reports its outcome; true inside.
#define VORLIS_IN_TEST_NAMESPACE()                                                                       \
  do {                                                                                                   \
    if (!insideTestNamespace()) {                                                                        \
      if (auto available = userNamespacesAvailable(); !available) {                                      \
        GTEST_SKIP() << "unprivileged user namespaces are unavailable: " << available.error().message(); \
      }                                                                                                  \
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();                        \
      const ProcessOutcome inner =                                                                       \
          rerunInNamespace(std::string(test->test_suite_name()) + "." + test->name());                   \
      EXPECT_EQ(inner.status, 0) << inner.out << inner.err;                                              \
      EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;     \
      return;                                                                                            \
    }                                                                                                    \
  } while (false)

// State builds up in order: the emulator, then settings_, then the identifiers that
// provisionSite() reads from its report. Helpers that reach emulator_ dereference it without a
// check, so a start call must come first. An ASSERT inside a helper ends only that helper, and the
// test goes on.
class InspectionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-inspect-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    stdfs::create_directories(root_ / "site" / "css");
    stdfs::create_directories(root_ / "home");
    // The sizes are expected values of the plan test: index.html is 15 + 4 + 9 + 5 bytes and a
    // newline, 34 in all, css/site.css 20 and about.html 15. Each temporary stream closes at the
    // end of its statement, so the files are complete before a command reads them.
    std::ofstream(root_ / "site" / "index.html") << "<!doctype html><h1>inspected</h1>\n";
    std::ofstream(root_ / "site" / "css" / "site.css") << "h1 { color: teal; }\n";
    std::ofstream(root_ / "site" / "about.html") << "<h1>about</h1>\n";
  }
  void TearDown() override {
    // The servers stop before root_ goes, since the emulator's CA file lies in it and, inside a
    // namespace, the hosts file.
    resolver_.reset();
    emulator_.reset();
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  void startEmulator(int edgePort = 0) {
    awsemu::Options options;
    options.edgePort = edgePort;
    options.caFile = root_ / "ca.pem";
    auto started = awsemu::startEmulator(options);
    ASSERT_TRUE(started) << started.error().message();
    emulator_ = std::move(*started);
  }

  // Inside the namespace: the emulator's edge on 443, the hosts file, and the CNAME server.
  void startInNamespace() {
    // The hosts file has to exist before prepareNamespace() is handed its path, and the resolver
    // and the edge start only once that call has set the namespace up. The edge needs port 443
    // because the site's https URLs name no port.
    std::ofstream(root_ / "hosts") << "127.0.0.1 localhost\n";
    ASSERT_TRUE(prepareNamespace(root_ / "hosts", root_));
    auto resolver = ZoneResolver::start();
    ASSERT_TRUE(resolver) << resolver.error().message();
    resolver_ = std::move(*resolver);
    startEmulator(443);
  }
  // Replaces the previous entries instead of adding to them, so a later call has to repeat the
  // names still needed. Truncating rewrites the same file, and the path given to
  // prepareNamespace() stays valid.
  void hosts(const std::string& entries) {
    std::ofstream(root_ / "hosts", std::ios::trunc) << "127.0.0.1 localhost\n" << entries;
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    // Built from nothing, not from the machine's environment: HOME lies below root_ and the AWS
    // file settings name files the fixture does not create, so no developer's profile is picked
    // up.
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + (root_ / "home").string(),
        "AWS_CONFIG_FILE=" + (root_ / "home" / "no-config").string(),
        "AWS_SHARED_CREDENTIALS_FILE=" + (root_ / "home" / "no-credentials").string(),
        "AWS_EC2_METADATA_DISABLED=true",
        "AWS_ACCESS_KEY_ID=" + std::string(awsemu::defaults::kAdminAccessKeyId),
        "AWS_SECRET_ACCESS_KEY=" + std::string(awsemu::defaults::kAdminSecretAccessKey),
        "AWS_REGION=us-east-1",
        "AWS_ENDPOINT_URL=" + emulator_->httpsEndpoint(),
        "AWS_CA_BUNDLE=" + emulator_->caFile().string(),
        "SSL_CERT_FILE=" + emulator_->caFile().string(),
        "VORLIS_DOMAIN=example.com",
        "VORLIS_SOURCE_DIR=" + (root_ / "site").string(),
    };
    // A later setting of a name replaces an earlier one: a process sees the first of duplicates.
    for (const std::vector<std::string>* more : {&settings_, &extra}) {
      // settings_ goes first and extra second, so a single run can override its test: a
      // VORLIS_SOURCE_DIR passed by a call replaces the default above.
      for (const std::string& entry : *more) {
        // The name keeps its '=', so AWS_REGION= does not also erase a longer name that begins the
        // same way. An entry must contain '=': without it find() gives npos, npos + 1 is 0, and
        // the empty name would match every variable.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&name](const std::string& e) { return e.starts_with(name); });
        env.push_back(entry);
      }
    }
    return env;
  }

  ProcessOutcome vorlis(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    return runProcess(kVorlis, args, environment(extra), root_);
  }

  // Posts to the emulator's own control routes to set up what no AWS call of the site would, such
  // as issuing a certificate or seeding metrics. Failures are recorded with EXPECT and the test
  // goes on; a transport failure returns null, and a body that is not JSON becomes a discarded
  // value instead of an exception.
  nlohmann::json control(std::string_view route, const nlohmann::json& body = nlohmann::json::object()) {
    aws::http::Client transport(aws::http::ClientOptions{});
    aws::http::Request request;
    request.method = "POST";
    request.url = emulator_->httpEndpoint() + "/_awsemu/" + std::string(route);
    request.headers.add("Content-Type", "application/json");
    request.body = aws::http::Body::bytes(body.dump());
    auto answer = transport.send(Context::background(), request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << route << ": " << answer->body;
    return nlohmann::json::parse(answer->body, nullptr, false);
  }

  // The operator's provisioning (`bootstrap-user --deploy`), later the administrator's
  // reprovisioning of the existing site (`bootstrap-user --provision`).
  ProcessOutcome provision() { return vorlis({"bootstrap-user", "--deploy"}); }
  ProcessOutcome reprovision() { return vorlis({"bootstrap-user", "--provision"}); }

  // The two provisioning runs around the certificate's issue; the completing run's report.
  std::string provisionSite() {
    // The first run stops with status 2 because the certificate still awaits validation; issuing
    // it through the control route lets the same command finish on the second run. The three
    // values taken from the report stay empty if a label is missing, and only the hostname is
    // checked here.
    const ProcessOutcome pending = provision();
    EXPECT_EQ(pending.status, 2) << pending.out << pending.err;
    control("acm/issue", {{"domain", "example.com"}});
    const ProcessOutcome done = provision();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    distributionHost_ = reportValue(done.out, "CloudFront hostname");
    distributionID_ = reportValue(done.out, "CloudFront ID");
    releaseID_ = reportValue(done.out, "Active release");
    EXPECT_FALSE(distributionHost_.empty()) << done.out;
    return done.out;
  }

  std::unique_ptr<aws::s3::Client> adminS3() const {
    return std::make_unique<aws::s3::Client>("us-east-1",
                                             emulatorAdminSetup(*emulator_).clientDependencies());
  }
  std::string bucket() const { return naming::bucketName("", awsemu::defaults::kAccountId, "example.com"); }

  stdfs::path root_;
  // Applies to the runs of vorlis() in this test. Set it before provisioning, so that the deployed
  // site and the later reports agree on the aliases.
  std::vector<std::string> settings_;
  std::unique_ptr<awsemu::Emulator> emulator_;
  std::unique_ptr<ZoneResolver> resolver_;
  std::string distributionHost_;
  std::string distributionID_;
  std::string releaseID_;
};

TEST_F(InspectionE2E, PlanListsWhatADeployWouldChangeAndFailsOnAnUnsafeBucket) {
  startEmulator();
  const std::string bucketURL = "s3://" + bucket();
  const ProcessOutcome empty = vorlis({"plan"});
  ASSERT_EQ(empty.status, 0) << empty.out << empty.err;
  // The whole text is compared, tabs included: the missing resources first, then one line per
  // source file in path order with its size.
  EXPECT_EQ(empty.out,
            "ACTION\tRESOURCE\tDETAIL\n"
            "create\t" +
                bucketURL +
                "\tprivate versioned site bucket\n"
                "create\tACM certificate\texample.com; administrator credentials required\n"
                "create\tCloudFront OAC\t" +
                bucket() +
                "; administrator credentials required\n"
                "create\tCloudFront distribution\texample.com; administrator credentials required\n"
                "upload\tabout.html\t15 bytes\n"
                "upload\tcss/site.css\t20 bytes\n"
                "upload\tindex.html\t34 bytes\n");

  provisionSite();
  // 4 + 7 + 5 characters and a newline make the 17 bytes expected below. This and the suspended
  // versioning are two independent drifts, one in the source and one in the bucket.
  std::ofstream(root_ / "site" / "index.html") << "<h1>changed</h1>\n";
  auto s3 = adminS3();
  ASSERT_TRUE(s3->PutBucketVersioning(Context::background(), {.Bucket = bucket(), .Status = "Suspended"}));
  const ProcessOutcome changed = vorlis({"plan"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  const std::vector<std::string> planned = lines(changed.out);
  ASSERT_GE(planned.size(), 2u) << changed.out;
  EXPECT_EQ(planned[planned.size() - 2],
            "reconcile\t" + bucketURL + " private controls\tenable bucket versioning");
  EXPECT_EQ(planned.back(), "update\tindex.html\t17 bytes") << changed.out;
  EXPECT_NE(changed.out.find("\ninspect\tCloudFront " + distributionID_ +
                             "\treconcile tool-owned fields if needed; status=Deployed\n"),
            std::string::npos)
      << changed.out;

  // The deploy that follows leaves nothing for the plan to repair or publish.
  const ProcessOutcome deployed = reprovision();
  ASSERT_EQ(deployed.status, 0) << deployed.out << deployed.err;
  const ProcessOutcome settled = vorlis({"plan"});
  ASSERT_EQ(settled.status, 0) << settled.err;
  for (const std::string& line : lines(settled.out)) {
    for (const char* verb : {"create\t", "reconcile\t", "upload\t", "update\t", "delete\t"}) {
      EXPECT_FALSE(line.starts_with(verb)) << settled.out;
    }
  }

  // A public read grant in the bucket policy is refused, never planned around.
  const std::string policy = nlohmann::json{{"Version", "2012-10-17"},
                                            {"Statement",
                                             {{{"Sid", "Public"},
                                               {"Effect", "Allow"},
                                               {"Principal", "*"},
                                               {"Action", "s3:GetObject"},
                                               {"Resource", "arn:aws:s3:::" + bucket() + "/*"}}}}}
                                 .dump();
  ASSERT_TRUE(s3->PutBucketPolicy(Context::background(), {.Bucket = bucket(), .Policy = policy}));
  const ProcessOutcome unsafe = vorlis({"plan"});
  EXPECT_EQ(unsafe.status, 1);
  // Standard output must stay empty: the refusal has to come before any plan line is printed, or a
  // partial plan could be taken for a whole one.
  EXPECT_EQ(unsafe.out, "");
  EXPECT_TRUE(unsafe.err.starts_with("plan failed: inspect S3 bucket-policy safety: ")) << unsafe.err;
}

TEST_F(InspectionE2E, StatusReportsResourcesFiguresAndEachHostName) {
  // Has to come first: outside the namespace the macro reruns this test in a child process, checks
  // that one test passed there, and returns. The lines below it therefore run only in the child.
  VORLIS_IN_TEST_NAMESPACE();
  startInNamespace();
  settings_ = {"VORLIS_ALIASES=www.example.com,blog.example.com"};
  hosts("127.0.0.1 example.com www.example.com\n127.0.0.2 blog.example.com\n");

  const ProcessOutcome never = vorlis({"status"});
  ASSERT_EQ(never.status, 0) << never.out << never.err;
  // Before any deploy the resources show as dashes and the domain lines follow at once. The two
  // checks after this one make sure no metrics line, not even an unavailable one, is printed
  // without a distribution.
  EXPECT_NE(
      never.out.find("Certificate:          - (-)\nCloudFront:           - (-)\nCloudFront hostname:  -\n"
                     "Active release:       -\nDomain example.com "),
      std::string::npos)
      << never.out;
  EXPECT_EQ(never.out.find("(24h)"), std::string::npos) << never.out;
  EXPECT_EQ(never.out.find("CloudWatch"), std::string::npos) << never.out;

  // An auto-detected error page gives the distribution a custom error response, which status must
  // expect as the deploy wrote it, also where the site's files are not at hand.
  std::ofstream(root_ / "site" / "404.html") << "<h1>not here</h1>\n";
  provisionSite();
  // The distribution's host name is known only now, so the hosts file is written again with it.
  // blog keeps its own address, and its CNAME will name another host; the apex gets no CNAME,
  // which a zone apex cannot have.
  hosts("127.0.0.1 example.com www.example.com " + distributionHost_ + "\n127.0.0.2 blog.example.com\n");
  resolver_->setCNAME("www.example.com", distributionHost_);
  resolver_->setCNAME("blog.example.com", "elsewhere.example.net");
  // The figures are chosen to tell calculations apart. Requests are summed: 1200 + 34.5 = 1234.5,
  // shown as 1234. The 4xx rate is the newest average, 1.5, not the mean of 9 and 1.5, which would
  // be 5.25. The 5xx rate 0.0625 lies exactly between two values of three decimals and shows as
  // 0.062.
  for (const auto& [metric, points] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"Requests", {{{"seconds_ago", 7200}, {"sum", 1200}}, {{"seconds_ago", 600}, {"sum", 34.5}}}},
           {"4xxErrorRate",
            {{{"seconds_ago", 7200}, {"average", 9}}, {{"seconds_ago", 600}, {"average", 1.5}}}},
           {"5xxErrorRate", {{{"seconds_ago", 600}, {"average", 0.0625}}}}}) {
    control("monitoring/seed", {{"namespace", "AWS/CloudFront"},
                                {"metric", metric},
                                {"dimensions",
                                 {{{"Name", "DistributionId"}, {"Value", distributionID_}},
                                  {{"Name", "Region"}, {"Value", "Global"}}}},
                                {"datapoints", points}});
  }

  const ProcessOutcome live = vorlis({"status"});
  ASSERT_EQ(live.status, 0) << live.out << live.err;
  const std::vector<std::string> report = lines(live.out);
  // Nine lines for the site and its figures, then one for each of the three names. The exact count
  // makes the fixed indexes below valid and would reveal an extra line.
  ASSERT_EQ(report.size(), 12u) << live.out;
  EXPECT_EQ(report[3], "CloudFront:           " + distributionID_ + " (Deployed)");
  EXPECT_EQ(report[5], "Active release:       " + releaseID_);
  EXPECT_EQ(report[6], "Requests (24h):       1234");
  EXPECT_EQ(report[7], "4xx error rate (24h): 1.500%");
  EXPECT_EQ(report[8], "5xx error rate (24h): 0.062%");
  // The apex has no CNAME, so the lookup ends at the name itself and proves nothing about
  // CloudFront: indeterminate, although HTTPS reaches the edge through the hosts file and answers
  // 200.
  EXPECT_EQ(report[9],
            "Domain example.com              DNS-to-CloudFront=indeterminate CNAME=example.com HTTPS=200");
  EXPECT_EQ(report[10], "Domain www.example.com          DNS-to-CloudFront=match CNAME=" + distributionHost_ +
                            " HTTPS=200");
  EXPECT_TRUE(report[11].starts_with(
      "Domain blog.example.com         DNS-to-CloudFront=mismatch CNAME=elsewhere.example.net HTTPS="))
      << report[11];
  // A status code would end the line in a digit. The cast is needed because isdigit() is undefined
  // for a negative char.
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(report[11].back()))) << "an HTTPS error, not a status";
  // The extra setting points the source at a directory that does not exist; status must still exit
  // 0 with the same twelve lines.
  const ProcessOutcome elsewhere = vorlis({"status"}, {"VORLIS_SOURCE_DIR=" + (root_ / "gone").string()});
  ASSERT_EQ(elsewhere.status, 0) << elsewhere.out << elsewhere.err;
  EXPECT_EQ(lines(elsewhere.out).size(), 12u) << elsewhere.out;

  // Only the metrics call is denied, so status must still exit 0 and print one line with the
  // reason in place of the figures.
  awsemu::Fault denied;
  denied.operation = "GetMetricStatistics";
  denied.kind = awsemu::FaultKind::kError;
  denied.status = 403;
  denied.code = "AccessDenied";
  denied.message = "User is not authorized to perform cloudwatch:GetMetricStatistics";
  denied.count = -1;
  emulator_->runtime().faults().add(denied);
  const ProcessOutcome unreadable = vorlis({"status"});
  ASSERT_EQ(unreadable.status, 0) << unreadable.err;
  EXPECT_NE(unreadable.out.find("\nCloudWatch metrics:   unavailable ("), std::string::npos)
      << unreadable.out;
  EXPECT_NE(unreadable.out.find("AccessDenied"), std::string::npos) << unreadable.out;
  EXPECT_EQ(unreadable.out.find("Requests (24h)"), std::string::npos) << unreadable.out;
}

TEST_F(InspectionE2E, DoctorListsEveryProblemAndIsQuietOnAHealthySite) {
  VORLIS_IN_TEST_NAMESPACE();
  startInNamespace();
  settings_ = {"VORLIS_ALIASES=www.example.com"};
  provisionSite();
  hosts("127.0.0.1 example.com www.example.com " + distributionHost_ + "\n");
  resolver_->setCNAME("www.example.com", distributionHost_);

  const ProcessOutcome healthy = vorlis({"doctor"});
  EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
  EXPECT_EQ(healthy.out, "Doctor found no problems.\n");

  // The index document gone from the served release: the edge answers 403 without an error.
  auto s3 = adminS3();
  const std::string key = "_vorlis/releases/" + releaseID_ + "/index.html";
  ASSERT_TRUE(s3->DeleteObject(Context::background(), {.Bucket = bucket(), .Key = key}));
  const ProcessOutcome broken = vorlis({"doctor"});
  EXPECT_EQ(broken.status, 1);
  // The two spaces before 403 belong to the expected text. One missing object must give two
  // problems, the status of the plain request and the comparison of the served content.
  EXPECT_NE(broken.out.find("PROBLEM: example.com HTTPS check failed:  403\n"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("PROBLEM: exact HTTPS content verification failed for https://example.com/: "),
            std::string::npos)
      << broken.out;

  // Without the source directory the local problem comes first and AWS is still inspected.
  const std::string gone = (root_ / "gone").string();
  // Only the source directory changes for this run; the index object is still deleted, so the 403
  // problem must reappear right after the local one.
  const ProcessOutcome local = vorlis({"doctor"}, {"VORLIS_SOURCE_DIR=" + gone});
  EXPECT_EQ(local.status, 1);
  const std::vector<std::string> problems = lines(local.out);
  ASSERT_GE(problems.size(), 2u) << local.out << local.err;
  EXPECT_EQ(problems[0],
            "PROBLEM: local source directory is unavailable: stat " + gone + ": no such file or directory");
  EXPECT_EQ(problems[1], "PROBLEM: example.com HTTPS check failed:  403");
}

TEST_F(InspectionE2E, DoctorNamesTheDNSRecordsThatKeepACertificatePending) {
  VORLIS_IN_TEST_NAMESPACE();
  startInNamespace();
  // A single provisioning run leaves the certificate unissued and the distribution uncreated, the
  // state this test is about; provisionSite() would issue it.
  const ProcessOutcome pending = provision();
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  // The validation record as the report shows it: "  example.com\tCNAME\t<host>\t<target>\t<TTL>".
  const std::string row = "  example.com\tCNAME\t";
  const auto at = pending.out.find(row);
  ASSERT_NE(at, std::string::npos) << pending.out;
  // Takes the rest of that line after the prefix and splits it at the tabs; the third field, the
  // TTL, is not read.
  std::istringstream fields(
      pending.out.substr(at + row.size(), pending.out.find('\n', at) - at - row.size()));
  std::string host;
  std::string target;
  std::getline(fields, host, '\t');
  std::getline(fields, target, '\t');
  const std::string name = host + ".example.com";
  // A CAA issue record limits issuance to the authorities it names, so with this one alone
  // Amazon's is shut out.
  resolver_->setCAA("example.com", {{0, "issue", "letsencrypt.org"}});

  const ProcessOutcome stuck = vorlis({"doctor"});
  EXPECT_EQ(stuck.status, 1);
  const std::vector<std::string> problems = lines(stuck.out);
  ASSERT_GE(problems.size(), 4u) << stuck.out << stuck.err;
  EXPECT_EQ(problems[0], "PROBLEM: ACM certificate is not ISSUED: PENDING_VALIDATION");
  EXPECT_EQ(problems[1],
            "PROBLEM: CloudFront distribution does not exist; finish deploy after ACM validation");
  // The resource problems stay first; the DNS reasons come last, one per record to fix.
  EXPECT_EQ(
      problems[problems.size() - 2],
      "PROBLEM: ACM validation record " + name + " CNAME " + target +
          " is not published (no CNAME); add it at the DNS host (`vorlis dns --apply --yes` for Namecheap)");
  EXPECT_EQ(problems.back(),
            "PROBLEM: CAA records of example.com do not allow Amazon's certificate authority to issue for "
            "example.com; add the CAA record example.com 0 issue \"amazon.com\"");

  resolver_->setCNAME(name, target);
  // CAA permits an authority when any one issue record names it, so adding amazon.com beside the
  // other record is enough.
  resolver_->setCAA("example.com", {{0, "issue", "letsencrypt.org"}, {0, "issue", "amazon.com"}});
  const ProcessOutcome published = vorlis({"doctor"});
  EXPECT_EQ(published.out.find("ACM validation record"), std::string::npos) << published.out;
  EXPECT_EQ(published.out.find("CAA records"), std::string::npos) << published.out;
  // The certificate has still not been issued, so the resource problems stay; exactly the two DNS
  // lines go away.
  EXPECT_EQ(lines(published.out).size(), problems.size() - 2) << published.out;
}

TEST_F(InspectionE2E, VerifyComparesEveryFileAndWaitsOnTheManagersClock) {
  VORLIS_IN_TEST_NAMESPACE();
  startInNamespace();
  provisionSite();
  hosts("127.0.0.1 example.com " + distributionHost_ + "\n");

  const ProcessOutcome sample = vorlis({"verify"});
  EXPECT_EQ(sample.status, 0) << sample.out << sample.err;
  EXPECT_EQ(lines(sample.out).size(), 3u) << sample.out;  // the index document and one other file

  const ProcessOutcome all = vorlis({"verify", "--all"});
  EXPECT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(all.out,
            "OK\t200\tabout.html\thttps://example.com/about.html\n"
            "OK\t200\tcss/site.css\thttps://example.com/css/site.css\n"
            "OK\t200\tindex.html\thttps://example.com/\n"
            "HTTPS verification succeeded.\n");

  // A change CloudFront deploys over ten minutes of the emulator's clock, made behind the site's back.
  control("cloudfront/settings", {{"deploy_seconds", 600}});
  const site::AwsSetup admin = emulatorAdminSetup(*emulator_);
  aws::cloudfront::Client cf(admin.clientDependencies());
  // CloudFront requires the current ETag as IfMatch and a complete configuration, so the update
  // sends back what was just read with only the price class changed. That is enough to start a new
  // deployment.
  auto current = cf.GetDistributionConfig(Context::background(), {.Id = distributionID_});
  ASSERT_TRUE(current && current->DistributionConfig);
  current->DistributionConfig->setPriceClass("PriceClass_All");
  ASSERT_TRUE(cf.UpdateDistribution(
      Context::background(),
      {.Id = distributionID_, .IfMatch = current->ETag, .DistributionConfig = *current->DistributionConfig}));
  // The second deployment poll finds it deployed.
  awsemu::Fault settle;
  // The fault is used for the timing of its hook: skip lets the first GetDistribution through,
  // which still sees the deployment under way, and on the second the emulator's clock moves 11
  // minutes, past the 10 set above.
  settle.operation = "GetDistribution";
  settle.kind = awsemu::FaultKind::kDelay;
  settle.skip = 1;
  settle.hook = [this] { emulator_->runtime().clock().advance(std::chrono::minutes(11)); };
  emulator_->runtime().faults().add(settle);

  // verify --wait in this process, with the command's environment and a test clock that every wait
  // moves at once: waiting happens on the manager's clock, not the machine's.
  std::map<std::string, std::string> variables;
  for (const std::string& entry : environment()) {
    variables[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  // Captures the map by value, because copies of this function live on in the manager options and
  // the environment object.
  auto lookup = [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  // lookup serves only code that is handed it; code that reads the process's own variables needs
  // the CA file as well. This process runs just the one test, so the variable reaches no other.
  ASSERT_EQ(::setenv("SSL_CERT_FILE", emulator_->caFile().c_str(), 1), 0);
  auto clock = std::make_shared<ManualClock>();
  site::ManagerOptions options{.loadAws =
                                   [lookup](const Context& ctx, std::string_view region) {
                                     return site::loadEnvironmentAwsSetup(ctx, region, lookup);
                                   },
                               .clock = clock};
  const Time start = clock->now();
  // Reset after provisioning and the earlier commands, so that the count below covers this run
  // alone.
  emulator_->runtime().counters().reset();
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--wait"};
  const int status = cli::runVerifyWith(Context::background(), args, cli::Streams{in, out, err},
                                        config::Environment{lookup, root_.string()}, options);
  EXPECT_EQ(status, 0) << out.str() << err.str();
  EXPECT_TRUE(out.str().ends_with("HTTPS verification succeeded.\n")) << out.str();
  // Two polls: under way, then deployed. The manual clock must also show at least 60 seconds of
  // waiting, which rules out polling again at once.
  EXPECT_EQ(emulator_->runtime().counters().get("GetDistribution"), 2u);
  EXPECT_GE(clock->now().sub(start), std::chrono::seconds(60));
}

// The zone at the emulator's Namecheap API as "Name Type Address TTL" lines.
std::vector<std::string> zoneLines(const nlohmann::json& hosts) {
  std::vector<std::string> out;
  for (const nlohmann::json& h : hosts) {
    out.push_back(fmt::format("{} {} {} {}", h["Name"].get<std::string>(), h["Type"].get<std::string>(),
                              h["Address"].get<std::string>(), h["TTL"].get<std::string>()));
  }
  return out;
}

// Runs without a namespace: the zone is served on the emulator's own HTTP endpoint, so no hosts
// file or resolver is set up.
class DNSE2E : public InspectionE2E {
 protected:
  // Passed per call and not put in settings_, so that a test can also run dns with these settings
  // missing.
  std::vector<std::string> namecheap() const {
    return {"NAMECHEAP_API_USER=emu-user", "NAMECHEAP_API_KEY=emu-namecheap-key",
            "NAMECHEAP_USERNAME=emu-user", "NAMECHEAP_CLIENT_IP=127.0.0.1",
            "NAMECHEAP_API_ENDPOINT=" + emulator_->httpEndpoint() + "/xml.response"};
  }
  // The zone's hosts and its mail setting ("email_type").
  nlohmann::json zoneAnswer() {
    aws::http::Client transport(aws::http::ClientOptions{});
    aws::http::Request request;
    request.url = emulator_->httpEndpoint() + "/_awsemu/namecheap/zone?domain=example.com";
    auto answer = transport.send(Context::background(), request);
    EXPECT_TRUE(answer && answer->status == 200);
    // A failed request gives an empty object; zone() then returns null, which iterates as a zone
    // without hosts.
    return answer ? nlohmann::json::parse(answer->body) : nlohmann::json::object();
  }
  nlohmann::json zone() { return zoneAnswer()["hosts"]; }
};

TEST_F(DNSE2E, ThePlanIsShownThenAppliedOnlyToAnUnchangedZone) {
  startEmulator();
  settings_ = {"VORLIS_ALIASES=www.example.com"};
  // --apply without --yes is refused before anything is read, even without any setting.
  const ProcessOutcome unconfirmed = runProcess(kVorlis, {"dns", "--apply"}, {"PATH=/usr/bin:/bin"}, root_);
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_EQ(unconfirmed.err, "dns --apply requires --yes\n");

  provisionSite();
  // Without Namecheap settings: the AWS requirements are read first, then the settings refused.
  const ProcessOutcome unset = vorlis({"dns"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.out, "");
  EXPECT_EQ(unset.err,
            "Namecheap configuration error: missing Namecheap environment variables: NAMECHEAP_API_KEY, "
            "NAMECHEAP_API_USER, NAMECHEAP_CLIENT_IP, NAMECHEAP_USERNAME\n");

  // The apex A record has to give way to the ALIAS; the TXT, MX and shop records have nothing to
  // do with the site and must not appear in the plan.
  control("namecheap/zone",
          {{"domain", "example.com"},
           {"hosts",
            {{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}, {"TTL", "1800"}},
             {{"Name", "@"}, {"Type", "TXT"}, {"Address", "v=spf1 -all"}, {"TTL", "3600"}},
             {{"Name", "@"}, {"Type", "MX"}, {"Address", "mx.example.net"}, {"TTL", "1800"}},
             {{"Name", "shop"}, {"Type", "CNAME"}, {"Address", "shops.example.net"}, {"TTL", "600"}}}}});
  const std::vector<std::string> before = zoneLines(zone());
  const ProcessOutcome shown = vorlis({"dns"}, namecheap());
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  const std::vector<std::string> changes = lines(shown.out);
  ASSERT_EQ(changes.size(), 6u) << shown.out;  // two validation records, the apex A replaced, the alias
  EXPECT_TRUE(changes[0].starts_with("add\tCNAME\t_")) << changes[0];
  EXPECT_TRUE(changes[1].starts_with("add\tCNAME\t_")) << changes[1];
  EXPECT_EQ(changes[2], "delete\tA\t@\t192.0.2.1");
  EXPECT_EQ(changes[3], "add\tALIAS\t@\t" + distributionHost_);
  EXPECT_EQ(changes[4], "add\tCNAME\twww\t" + distributionHost_);
  EXPECT_EQ(changes[5], "Plan only for example.com. Rerun with --apply --yes to make these changes.");
  EXPECT_EQ(zoneLines(zone()), before);

  // Another writer edits the zone right after the plan's read: the apply is refused and their edit stays.
  const nlohmann::json theirs = {{{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.99"}, {"TTL", "1800"}}};
  // The apply reads the zone twice, for the plan and again before writing; with after_reads at 1
  // the edit falls between the two.
  control("namecheap/edit", {{"domain", "example.com"}, {"hosts", theirs}, {"after_reads", 1}});
  const ProcessOutcome raced = vorlis({"dns", "--apply", "--yes"}, namecheap());
  EXPECT_EQ(raced.status, 1);
  EXPECT_EQ(
      raced.err,
      "apply Namecheap DNS failed: Namecheap DNS changed after the displayed plan; refusing to overwrite "
      "it; rerun `vorlis dns --apply --yes`\n");
  EXPECT_EQ(zoneLines(zone()), std::vector<std::string>{"@ A 192.0.2.99 1800"});

  // Applied to the zone as read: the merged list, other hosts and types untouched.
  control("namecheap/zone",
          {{"domain", "example.com"},
           {"hosts",
            {{{"Name", "@"}, {"Type", "TXT"}, {"Address", "v=spf1 -all"}, {"TTL", "3600"}},
             {{"Name", "shop"}, {"Type", "CNAME"}, {"Address", "shops.example.net"}, {"TTL", "600"}},
             {{"Name", "@"}, {"Type", "A"}, {"Address", "192.0.2.1"}, {"TTL", "1800"}}}}});
  const ProcessOutcome applied = vorlis({"dns", "--apply", "--yes"}, namecheap());
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_TRUE(
      applied.out.ends_with("Namecheap DNS updated for example.com from the rechecked plan snapshot.\n"))
      << applied.out;
  const std::vector<std::string> written = zoneLines(zone());
  // Three seeded hosts lose the A record and gain an ALIAS, two validation records and www: 3 - 1
  // + 4 = 6. They come back sorted by name, '@' before '_' before letters, though seeded in
  // another order. New records have TTL 300, kept ones their own.
  ASSERT_EQ(written.size(), 6u) << nlohmann::json(written).dump();
  EXPECT_EQ(written[0], "@ ALIAS " + distributionHost_ + " 300");
  EXPECT_EQ(written[1], "@ TXT v=spf1 -all 3600");
  EXPECT_TRUE(written[2].starts_with("_") && written[2].ends_with(" 300")) << written[2];
  EXPECT_EQ(written[4], "shop CNAME shops.example.net 600");
  EXPECT_EQ(written[5], "www CNAME " + distributionHost_ + " 300");

  // Nothing left to change: no change lines, only the plan's last line.
  const ProcessOutcome settled = vorlis({"dns"}, namecheap());
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.out, "Plan only for example.com. Rerun with --apply --yes to make these changes.\n");
}

TEST_F(DNSE2E, TheZonesMailRoutingSurvivesTheApply) {
  startEmulator();
  provisionSite();
  // Namecheap keeps MX records only under the MX mail setting, which a rewrite must send back.
  control(
      "namecheap/zone",
      {{"domain", "example.com"},
       {"email_type", "MX"},
       {"hosts",
        {{{"Name", "@"}, {"Type", "MX"}, {"Address", "mx1.example.net"}, {"MXPref", "10"}, {"TTL", "1800"}},
         {{"Name", "@"}, {"Type", "MX"}, {"Address", "mx2.example.net"}, {"MXPref", "20"}, {"TTL", "1800"}},
         {{"Name", "@"}, {"Type", "TXT"}, {"Address", "v=spf1 mx -all"}, {"TTL", "3600"}}}}});
  const ProcessOutcome applied = vorlis({"dns", "--apply", "--yes"}, namecheap());
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_TRUE(
      applied.out.ends_with("Namecheap DNS updated for example.com from the rechecked plan snapshot.\n"))
      << applied.out;

  const nlohmann::json after = zoneAnswer();
  EXPECT_EQ(after["email_type"], "MX");
  // zoneLines() leaves out MXPref, so the MX records are formatted here with it; the two values
  // differ, so a lost or swapped one shows.
  std::vector<std::string> mail;
  for (const nlohmann::json& h : after["hosts"]) {
    if (h["Type"] == "MX")
      mail.push_back(fmt::format("{} {} {}", h["Name"].get<std::string>(), h["Address"].get<std::string>(),
                                 h["MXPref"].get<std::string>()));
  }
  EXPECT_EQ(mail, (std::vector<std::string>{"@ mx1.example.net 10", "@ mx2.example.net 20"}));
  // Proves the zone was really rewritten, so the mail records survived a write and were not just
  // left alone.
  EXPECT_THAT(zoneLines(after["hosts"]), ::testing::Contains("@ ALIAS " + distributionHost_ + " 300"));

  // The zone as written is what the site wants: a second plan has nothing to change.
  const ProcessOutcome settled = vorlis({"dns"}, namecheap());
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.out, "Plan only for example.com. Rerun with --apply --yes to make these changes.\n");
}

}  // namespace
}  // namespace vorlis::e2e
