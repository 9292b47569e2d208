// The verification report: check lines, redirect and error lines, the success sentence only when
// every check passed (redirects included), the reasons of failed checks, and the verification step
// driven through a stand-in verifier.

#include "cli/verification_report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorlis::cli {
namespace {

// Builds check records by hand, passes them to the reporting functions, and compares the exit
// status and the exact text of both streams. The tests start from passing() and then spoil a field
// or add a redirect, so a mismatch points to a particular rule. report() gathers the status and
// both outputs for tests that call the report directly, while FakeVerifier feeds records through
// the verification step and records the flags it received.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Differs from kDigest; used as Actual, it makes a content mismatch while the status stays 200.
const std::string kOther = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

site::VerifyCheck passing(std::string key) {
  site::VerifyCheck check;
  // The URL must be built before the key is moved on the next line, or it would be made from a
  // moved-from string.
  check.URL = "https://example.com/" + key;
  check.Key = std::move(key);
  check.Status = 200;
  check.Expected = kDigest;
  check.Actual = kDigest;
  return check;
}

// Works on its own copy, so a record such as `changed` can be reused by its caller. The wanted
// target is fixed, so the redirect passes only with status 301 and exactly that location; status 0
// with an empty location means none was seen.
site::VerifyCheck withRedirect(site::VerifyCheck check, int status, std::string location) {
  check.RedirectExpected = true;
  check.RedirectStatus = status;
  check.RedirectLocation = std::move(location);
  check.RedirectWant = "https://example.com/";
  return check;
}

struct Report {
  int status;
  std::string out;
  std::string err;
};

// Leaving out `outcome` means the verification itself ran without error, so only the checks decide
// the status.
Report report(std::vector<site::VerifyCheck> checks, const Status& outcome = {}) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = reportVerificationResult(out, err, site::VerifyResult{std::move(checks)}, outcome);
  return {status, out.str(), err.str()};
}

TEST(FailedVerificationDetail, FirstApplicableRule) {
  site::VerifyCheck failedFetch = passing("index.html");
  // Status 0 is also wrong, and the case adds a missing redirect, yet only the error text may come
  // back.
  failedFetch.Error = "GET https://example.com/: connection refused";
  failedFetch.Status = 0;
  site::VerifyCheck notFound = passing("index.html");
  notFound.Status = 404;
  notFound.Actual = kOther;  // the status is reported before the digest
  site::VerifyCheck changed = passing("index.html");
  changed.Actual = kOther;
  // A 302 to "/" is wrong as well, so this record shows that the digest is judged before the
  // redirect.
  site::VerifyCheck digestBeforeRedirect = withRedirect(changed, 302, "/");

  struct Case {
    std::string name;
    site::VerifyCheck check;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"error wins", withRedirect(failedFetch, 0, ""), "GET https://example.com/: connection refused"},
      {"status", notFound, "HTTP status 404, want 200"},
      {"digest", changed, "SHA-256 " + kOther + ", want " + kDigest},
      {"digest before redirect", digestBeforeRedirect, "SHA-256 " + kOther + ", want " + kDigest},
      {"redirect status", withRedirect(passing("index.html"), 302, "https://example.com/"),
       "canonical redirect 302 \"https://example.com/\", want 301 \"https://example.com/\""},
      {"redirect location quoted and escaped",
       withRedirect(passing("index.html"), 301, "https://evil.example/\"\n"),
       "canonical redirect 301 \"https://evil.example/\\\"\\n\", want 301 \"https://example.com/\""},
      {"redirect missing", withRedirect(passing("index.html"), 0, ""),
       "canonical redirect 0 \"\", want 301 \"https://example.com/\""},
      {"passed with redirect", withRedirect(passing("index.html"), 301, "https://example.com/"), ""},
      {"passed", passing("index.html"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failedVerificationDetail(c.check), c.detail) << c.name;
    // Ties the two functions together: a check passes exactly when it has no failure detail. A
    // rule added to one but not the other shows up here.
    EXPECT_EQ(c.check.passed(), c.detail.empty()) << c.name;
  }
}

TEST(VerificationReport, EveryCheckPassing) {
  // Only the record that expects a redirect gets a redirect line, and it gets one even when the
  // redirect is right.
  const Report r =
      report({passing("index.html"), withRedirect(passing("about/"), 301, "https://example.com/")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "OK\t200\tindex.html\thttps://example.com/index.html\n"
            "OK\t200\tabout/\thttps://example.com/about/\n"
            "  redirect: 301 https://example.com/\n"
            "HTTPS verification succeeded.\n");
}

TEST(VerificationReport, FailedChecksEndWithStatusOneAndNoSentence) {
  site::VerifyCheck refused = passing("404.html");
  refused.Status = 0;
  refused.Actual.clear();
  refused.Error = "connection refused";
  site::VerifyCheck stale = passing("app.js");
  // A digest mismatch prints FAIL with no reason line below it; in this report, only the Error
  // text of `refused` adds one.
  stale.Actual = kOther;
  // Content intact but the canonical redirect is wrong: "OK", the redirect line, and still a failure.
  const Report r =
      report({withRedirect(passing("index.html"), 302, "https://www.example.com/"), refused, stale});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "OK\t200\tindex.html\thttps://example.com/index.html\n"
            "  redirect: 302 https://www.example.com/\n"
            "FAIL\t0\t404.html\thttps://example.com/404.html\n"
            "  connection refused\n"
            "FAIL\t200\tapp.js\thttps://example.com/app.js\n");
}

TEST(VerificationReport, NoChecksIsNotASuccess) {
  // An empty list has no failed check either, so success needs at least one check and cannot be
  // just the absence of failures.
  const Report r = report({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(VerificationReport, AnErrorIsReportedAloneOnTheErrorStream) {
  // The check passes, but the failed outcome takes precedence: not even its OK line is printed.
  const Report r = report({passing("index.html")}, fail("revalidate distribution: {}", Error("changed")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "verify failed: revalidate distribution: changed\n");
}

// A verifier that records how it was asked and answers with fixed checks.
struct FakeVerifier {
  int calls = 0;
  bool all = false;
  bool wait = false;
  std::vector<site::VerifyCheck> checks;

  // The returned function keeps a pointer to this object, so the verifier must outlive it. The
  // checks are copied at each call, which lets a test change them between calls.
  verificationManager capability() {
    return [this](const Context&, bool a, bool w, site::VerifyResult& result) -> Status {
      ++calls;
      all = a;
      wait = w;
      result.Checks = checks;
      return {};
    };
  }
};

TEST(VerificationStep, RunsOnlyWhenConfiguredWithTheConfiguredScopeAndWaiting) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const Streams io{in, out, err};
  FakeVerifier verifier;
  verifier.checks = {passing("index.html")};
  config::Config cfg;

  // A fresh Config has verification after deploy switched off, so the step returns 0 without
  // asking the verifier.
  EXPECT_EQ(verifyAfterContentUpdate(Context::background(), io, cfg, verifier.capability()), 0);
  EXPECT_EQ(verifier.calls, 0);
  EXPECT_EQ(out.str(), "");

  cfg.VerifyAfterDeploy = true;
  // The scope comes from this setting, whereas waiting is requested by the step itself: no setting
  // here turns it on.
  cfg.VerifyAllFiles = true;
  EXPECT_EQ(verifyAfterContentUpdate(Context::background(), io, cfg, verifier.capability()), 0);
  EXPECT_EQ(verifier.calls, 1);
  EXPECT_TRUE(verifier.all);
  EXPECT_TRUE(verifier.wait);
  EXPECT_TRUE(out.str().ends_with("HTTPS verification succeeded.\n"));

  // Spoils the record for the next call, which goes straight to verifyWithManager with both flags
  // false and so shows that they are passed on unchanged.
  verifier.checks.front().Actual = kOther;
  EXPECT_EQ(verifyWithManager(Context::background(), io, verifier.capability(), false, false), 1);
  EXPECT_EQ(verifier.calls, 2);
  EXPECT_FALSE(verifier.all);
  EXPECT_FALSE(verifier.wait);
}

TEST(VerificationReport, OutsideValuesPrintEscaped) {
  // Printed raw, the line break in this key would start what looks like another OK row. The key
  // also ends up in the URL, so both columns must be escaped.
  site::VerifyCheck check = withRedirect(passing("x\nOK\t200"), 301, "https://evil.example/\x1b[2J");
  // Status, digest and redirect are all right, so this error alone makes the line FAIL. The
  // percent sign must come out as it is.
  check.Error = "read body: \r100%";
  const Report shown = report({check});
  EXPECT_EQ(shown.out,
            "FAIL\t200\t"
            R"(x\nOK\t200)"
            "\t"
            R"(https://example.com/x\nOK\t200)"
            "\n"
            "  redirect: 301 "
            R"(https://evil.example/\x1b[2J)"
            "\n"
            "  "
            R"(read body: \r100%)"
            "\n");
}

}  // namespace
}  // namespace vorlis::cli
