// The reports of plan, status and doctor exactly as an operator reads them, the doctor's list of
// problems over a stand-in manager, and the argument checks of the inspection and dns commands, which
// answer before anything is loaded.

#include "cli/inspection_report.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"

namespace vorlis::cli {
namespace {

// Most tests here fill an Inspection, a plan or a problem list by hand and compare what the
// printers write. The Doctor fixture goes one step further back: it gives doctorProblems a
// temporary source directory and the manager built by StandIn, then checks both the list returned
// and the calls made. That list is built in a fixed order of local source, inspection, content
// verification and certificate DNS. The command test goes through run() instead, with arguments
// that end in a refusal.
std::string statusText(const site::Inspection& inspection) {
  std::ostringstream out;
  printStatusTo(out, inspection);
  return out.str();
}

// Describes resources in the state the doctor accepts: bucket with versioning, issued certificate,
// deployed distribution. Domains and the 24-hour figures stay unset, so a test adds the ones it
// needs.
site::Inspection deployed() {
  site::Inspection found;
  found.AccountID = "123456789012";
  found.Bucket = "vorlis-123456789012-example-com";
  found.BucketExists = true;
  found.VersioningEnabled = true;
  found.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/c1";
  found.CertificateStatus = "ISSUED";
  found.DistributionID = "E1ABC";
  found.DistributionDomain = "d1.cloudfront.net";
  found.DistributionStatus = "Deployed";
  found.ActiveReleasePrefix = "_vorlis/releases/0123456789abcdef0123456789abcdef";
  found.ActiveReleaseID = "0123456789abcdef0123456789abcdef";
  return found;
}

TEST(StatusReport, ANeverDeployedSitePrintsDashesAndNoFigures) {
  site::Inspection found;
  found.AccountID = "123456789012";
  found.Bucket = "vorlis-123456789012-example-com";
  // Only the two names are given. The DNS answer is then unknown and prints "indeterminate", and
  // the missing HTTPS status prints as 0. Empty texts elsewhere print "-", and the figures have no
  // lines at all while they are unset.
  found.Domains = {{.Domain = "example.com", .CNAME = "example.com"}};
  EXPECT_EQ(statusText(found),
            "AWS account:          123456789012\n"
            "S3 bucket:            vorlis-123456789012-example-com (exists=false, versioning=false)\n"
            "Certificate:          - (-)\n"
            "CloudFront:           - (-)\n"
            "CloudFront hostname:  -\n"
            "Active release:       -\n"
            "Domain example.com              DNS-to-CloudFront=indeterminate CNAME=example.com HTTPS=0\n");
}

TEST(StatusReport, ADeployedSitePrintsItsFiguresAndEveryHostName) {
  site::Inspection found = deployed();
  // Requests print without decimals, 1234.5 as 1234. The error rates are percentages already:
  // 0.12345 becomes 0.123% and 2 becomes 2.000%, with no multiplication by 100.
  found.Requests24Hours = 1234.5;
  found.Error4xxRate24Hours = 0.12345;
  found.Error5xxRate24Hours = 2;
  // The three hosts cover the three DNS words: not known gives "indeterminate", known and matching
  // gives "match", known without a match gives "mismatch". For the last host the HTTPS error text
  // takes the place of the status number. Names are padded to 24 characters.
  found.Domains = {
      {.Domain = "example.com", .CNAME = "example.com", .DNSMatchKnown = false, .HTTPSStatus = 200},
      {.Domain = "www.example.com",
       .CNAME = "d1.cloudfront.net",
       .DNSMatches = true,
       .DNSMatchKnown = true,
       .HTTPSStatus = 403},
      {.Domain = "blog.example.com", .DNSMatchKnown = true, .HTTPSError = "connection refused"},
  };
  EXPECT_EQ(statusText(found),
            "AWS account:          123456789012\n"
            "S3 bucket:            vorlis-123456789012-example-com (exists=true, versioning=true)\n"
            "Certificate:          arn:aws:acm:us-east-1:123456789012:certificate/c1 (ISSUED)\n"
            "CloudFront:           E1ABC (Deployed)\n"
            "CloudFront hostname:  d1.cloudfront.net\n"
            "Active release:       0123456789abcdef0123456789abcdef\n"
            "Requests (24h):       1234\n"
            "4xx error rate (24h): 0.123%\n"
            "5xx error rate (24h): 2.000%\n"
            "Domain example.com              DNS-to-CloudFront=indeterminate CNAME=example.com HTTPS=200\n"
            "Domain www.example.com          DNS-to-CloudFront=match CNAME=d1.cloudfront.net HTTPS=403\n"
            "Domain blog.example.com         DNS-to-CloudFront=mismatch CNAME=- HTTPS=connection refused\n");

  // The three figures are still set on this object, yet the metrics error replaces their lines
  // with a single one. Clearing the domains makes that line the last, so ends_with also proves
  // that no figure comes before it.
  found.MetricsError = "AccessDenied: not allowed";
  found.Domains.clear();
  const std::string text = statusText(found);
  EXPECT_TRUE(
      text.ends_with("Active release:       0123456789abcdef0123456789abcdef\n"
                     "CloudWatch metrics:   unavailable (AccessDenied: not allowed)\n"))
      << text;
}

TEST(PlanReport, AHeaderThenOneTabbedLinePerAction) {
  const std::vector<site::PlanAction> actions = {
      {"create", "s3://b", "private versioned site bucket"},
      {"upload", "index.html", "13 bytes"},
  };
  std::ostringstream out;
  printPlanTo(out, actions);
  EXPECT_EQ(out.str(),
            "ACTION\tRESOURCE\tDETAIL\n"
            "create\ts3://b\tprivate versioned site bucket\n"
            "upload\tindex.html\t13 bytes\n");
}

// A manager that answers from fixed values and records what was asked.
struct StandIn {
  // A default Status means success, so a test assigns this or verified only to make that call
  // fail.
  Status inspected;
  site::Inspection inspection;
  Status verified;
  site::VerifyResult checks;
  std::vector<std::string> certificateProblems;
  // Names the calls in the order they were made, so tests can also see which ones were left out.
  std::vector<std::string> calls;

  // The functions capture this, so the StandIn has to stay alive and in place while the returned
  // manager is used. They read the fields when called, which lets a test change them up to that
  // moment.
  doctorManager manager() {
    return {
        .Inspect =
            [this](const Context&, bool probeHTTPS, site::Inspection& into) {
              // The flag is recorded in the name because the HTTPS findings depend on the doctor
              // asking for the probe.
              calls.push_back(probeHTTPS ? "Inspect(probe)" : "Inspect");
              into = inspection;
              return inspected;
            },
        .Verify =
            [this](const Context&, bool all, bool wait, site::VerifyResult& into) {
              // The doctor is expected to ask for neither all files nor waiting; either flag would
              // change the recorded name and fail the comparison.
              calls.push_back(all || wait ? "Verify(all or wait)" : "Verify");
              into = checks;
              return verified;
            },
        .CertificateDNSProblems = [this](const Context&,
                                         std::string_view arn) -> Result<std::vector<std::string>> {
          calls.push_back("CertificateDNSProblems " + std::string(arn));
          return certificateProblems;
        },
    };
  }
};

// A check passes with status 200 and equal hashes. A test gets a mismatch by changing Actual
// alone.
site::VerifyCheck passing(std::string url) {
  site::VerifyCheck check;
  check.URL = std::move(url);
  check.Key = "index.html";
  check.Status = 200;
  check.Expected = "aa";
  check.Actual = "aa";
  return check;
}

class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string, and
    // afterwards it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-doctor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // doctor looks for it.
    std::ofstream(dir_ / "index.html") << "<h1>home</h1>";
    cfg_.SourceDir = dir_.string();
    cfg_.IndexDocument = "index.html";
    site_.inspection = deployed();
    // An unknown DNS match without a DNS error isn't a problem, so this host adds nothing to the
    // list.
    site_.inspection.Domains = {{.Domain = "example.com", .DNSMatchKnown = false, .HTTPSStatus = 200}};
    site_.checks.Checks = {passing("https://example.com/")};
  }
  void TearDown() override {
    // The overload with an error code doesn't throw, so a failed cleanup doesn't fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::vector<std::string> problems() {
    // Some tests ask more than once; clearing first means that calls describes only the latest
    // run.
    site_.calls.clear();
    return doctorProblems(Context::background(), site_.manager(), cfg_);
  }

  std::filesystem::path dir_;
  config::Config cfg_;
  StandIn site_;
};

TEST_F(Doctor, ACleanSiteHasNoProblems) {
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(site_.calls, (std::vector<std::string>{"Inspect(probe)", "Verify"}));
  std::ostringstream out;
  // The status is 0 for an empty list and 1 as soon as there is one problem.
  EXPECT_EQ(printDoctorTo(out, {}), 0);
  EXPECT_EQ(out.str(), "Doctor found no problems.\n");
}

TEST_F(Doctor, TheLocalSourceComesFirstAndAWSIsStillInspected) {
  const std::string missing = (dir_ / "gone").string();
  const std::string file = (dir_ / "index.html").string();
  const struct {
    std::string name;
    std::string source;
    std::string problem;
  } cases[] = {
      {"missing directory", missing,
       "local source directory is unavailable: stat " + missing + ": no such file or directory"},
      {"a file", file, "local source path is not a directory: " + file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_.SourceDir = c.source;
    // A failing host is added so that the list shows an inspection finding after the local one;
    // without it, a doctor that stopped at the source directory would give the same list.
    site_.inspection.Domains[0].HTTPSStatus = 503;
    // The line joins the HTTPS error, a space and the status. With no error text, two spaces stand
    // before 503.
    EXPECT_EQ(problems(), (std::vector<std::string>{c.problem, "example.com HTTPS check failed:  503"}));
    EXPECT_EQ(site_.calls, (std::vector<std::string>{"Inspect(probe)", "Verify"}));
  }

  // The loop left the source pointing at a file, so the directory is restored before its index
  // document is removed. The host goes back to 200, which leaves the missing index as the only
  // problem.
  cfg_.SourceDir = dir_.string();
  std::filesystem::remove(dir_ / "index.html");
  site_.inspection.Domains[0].HTTPSStatus = 200;
  EXPECT_EQ(problems(),
            (std::vector<std::string>{"root index document is missing: stat " +
                                      (dir_ / "index.html").string() + ": no such file or directory"}));
}

TEST_F(Doctor, AFailedInspectionIsOneProblemAndEndsTheList) {
  site_.inspected = fail("inspect S3 bucket: AccessDenied");
  EXPECT_EQ(problems(), std::vector<std::string>{"AWS inspection failed: inspect S3 bucket: AccessDenied"});
  // Verification isn't attempted once the inspection has failed.
  EXPECT_EQ(site_.calls, std::vector<std::string>{"Inspect(probe)"});
}

TEST_F(Doctor, EveryFindingIsAProblemInItsFixedOrder) {
  site::Inspection& found = site_.inspection;
  found.VersioningEnabled = false;
  found.CertificateStatus = "PENDING_VALIDATION";
  found.DistributionStatus = "InProgress";
  // These hosts take three DNS paths. The first is a known mismatch without an error and gets the
  // general sentence; the second is a known mismatch whose error text is shown instead; the third
  // is unknown with an error, so it reads "lookup failed" and not "check failed". The second host
  // has an HTTPS error and no status, which is why its HTTPS line ends in 0.
  found.Domains = {
      {.Domain = "example.com", .DNSMatchKnown = true, .HTTPSStatus = 403},
      {.Domain = "www.example.com",
       .DNSMatchKnown = true,
       .DNSError = "CNAME: no answer; address: no answer",
       .HTTPSError = "connection refused"},
      {.Domain = "blog.example.com", .DNSError = "CNAME: timeout; address: timeout", .HTTPSStatus = 200},
  };
  // Two checks, of which only the second is spoiled, show that a passing check adds no line and
  // that the failing URL is named.
  site_.checks.Checks = {passing("https://example.com/"), passing("https://example.com/style.css")};
  site_.checks.Checks[1].Key = "style.css";
  site_.checks.Checks[1].Actual = "bb";
  // This text goes into the list unchanged, after the verification findings. It is asked for here
  // because the certificate exists but isn't issued.
  site_.certificateProblems = {"CAA records of example.com do not allow Amazon's certificate authority"};
  EXPECT_EQ(
      problems(),
      (std::vector<std::string>{
          "S3 versioning is not enabled; rerun deploy",
          "ACM certificate is not ISSUED: PENDING_VALIDATION",
          "CloudFront is not Deployed: InProgress",
          "example.com DNS check failed: resolved DNS does not match the managed CloudFront distribution",
          "example.com HTTPS check failed:  403",
          "www.example.com DNS check failed: CNAME: no answer; address: no answer",
          "www.example.com HTTPS check failed: connection refused 0",
          "blog.example.com DNS lookup failed: CNAME: timeout; address: timeout",
          "exact HTTPS content verification failed for https://example.com/style.css: SHA-256 bb, want aa",
          "CAA records of example.com do not allow Amazon's certificate authority",
      }));
  EXPECT_EQ(site_.calls.back(), "CertificateDNSProblems " + found.CertificateARN);

  std::ostringstream out;
  EXPECT_EQ(printDoctorTo(out, std::vector<std::string>{"a", "b"}), 1);
  EXPECT_EQ(out.str(), "PROBLEM: a\nPROBLEM: b\n");
}

TEST_F(Doctor, MissingResourcesAndContentVerificationOutcomes) {
  // Missing resources hide the findings that depend on them: without a bucket, versioning isn't
  // reported although it is off, and without a certificate its empty status isn't reported either.
  site::Inspection& found = site_.inspection;
  found.BucketExists = false;
  found.VersioningEnabled = false;
  found.CertificateARN.clear();
  found.CertificateStatus.clear();
  found.DistributionID.clear();
  site_.verified = fail("CloudFront distribution does not exist; run deploy first");
  EXPECT_EQ(
      problems(),
      (std::vector<std::string>{
          "site S3 bucket does not exist; run deploy",
          "ACM certificate does not exist; run deploy",
          "CloudFront distribution does not exist; finish deploy after ACM validation",
          "exact HTTPS content verification failed: CloudFront distribution does not exist; run deploy first",
      }));
  // Without a certificate there is no validation to diagnose.
  EXPECT_EQ(site_.calls, (std::vector<std::string>{"Inspect(probe)", "Verify"}));

  site_.inspection = deployed();
  // Verification now succeeds but returns an empty list, and that counts as a problem: nothing was
  // compared, so nothing was confirmed.
  site_.verified = {};
  site_.checks.Checks.clear();
  EXPECT_EQ(problems(), std::vector<std::string>{"exact HTTPS content verification returned no checks"});
}

struct CommandOutcome {
  int status;
  std::string out;
  std::string err;
};

CommandOutcome runCommand(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(Context::background(), args, Streams{in, out, err});
  return {status, out.str(), err.str()};
}

// Each refusal comes before the configuration is read: a configuration error would show otherwise.
TEST(InspectionCommands, ArgumentsAreRefusedBeforeAnythingIsLoaded) {
  // The errors differ by kind: a stray word or a malformed switch gives the usage line, an unknown
  // verify option is named first, and dns --apply without consent gets its own sentence.
  // "--yes=false" counts as no consent.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"plan", "extra"}, "Usage: vorlis plan\n"},
      {{"plan", "--help"}, "Usage: vorlis plan\n"},
      {{"status", "--all"}, "Usage: vorlis status\n"},
      {{"doctor", "now"}, "Usage: vorlis doctor\n"},
      // Their one switch takes no company and a truth value only.
      {{"status", "--json", "extra"}, "Usage: vorlis status\n"},
      {{"plan", "--json=maybe"}, "Usage: vorlis plan\n"},
      {{"doctor", "-json", "--json"}, "Usage: vorlis doctor\n"},
      {{"verify", "index.html"}, "Usage: vorlis verify [--all] [--wait]\n"},
      {{"verify", "--every"}, "unknown option --every\nUsage: vorlis verify [--all] [--wait]\n"},
      {{"dns", "--apply"}, "dns --apply requires --yes\n"},
      {{"dns", "--apply", "--yes=false"}, "dns --apply requires --yes\n"},
      {{"dns", "example.com"}, "Usage: vorlis dns [--apply --yes]\n"},
  };
  for (const auto& c : cases) {
    // Reads the second argument, so each case needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CommandOutcome got = runCommand(c.args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
}

// What AWS, DNS and HTTPS answered prints escaped in status, plan and doctor lines.
TEST(InspectionReports, OutsideValuesPrintEscaped) {
  site::Inspection found = deployed();
  found.DistributionStatus = "Deployed\x1b[2J";
  found.Domains = {{.Domain = "example.com",
                    .CNAME = "d1.cloudfront.net.\nDomain evil.example",
                    .DNSMatchKnown = false,
                    .HTTPSError = "tls: \xc2\x9b"}};
  const std::string status = statusText(found);
  // The first closing parenthesis after 2J belongs to the expected text; the second ends the raw
  // string.
  EXPECT_NE(status.find(R"(CloudFront:           E1ABC (Deployed\x1b[2J))"), std::string::npos) << status;
  EXPECT_TRUE(status.ends_with(
      R"(Domain example.com              DNS-to-CloudFront=indeterminate CNAME=d1.cloudfront.net.\nDomain evil.example HTTPS=tls: \u009b)"
      "\n"))
      << status;

  std::ostringstream plan;
  // Unescaped, this single upload would read as two rows of the plan.
  printPlanTo(plan, std::vector<site::PlanAction>{{"upload", "a\tb\nupload\tc", "1 bytes"}});
  EXPECT_EQ(plan.str(),
            "ACTION\tRESOURCE\tDETAIL\nupload\t"
            R"(a\tb\nupload\tc)"
            "\t1 bytes\n");

  std::ostringstream doctor;
  // The problem text copies the all-clear sentence. It has to stay inside its one PROBLEM line,
  // and the status is still 1.
  EXPECT_EQ(printDoctorTo(doctor, std::vector<std::string>{"first\nDoctor found no problems."}), 1);
  EXPECT_EQ(doctor.str(),
            "PROBLEM: "
            R"(first\nDoctor found no problems.)"
            "\n");
}

}  // namespace
}  // namespace vorlis::cli
