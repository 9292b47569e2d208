/*
 * Rebuilds the text report of a command from its JSON document, so that a test can compare the two
 * exactly. documentOf comes first: it parses standard output, checks the envelope against the run
 * and returns the document that the renderers read. The sync, upload and deploy renderers append
 * verificationText when the document holds a verification. The renderers look up keys without
 * testing that they exist, so each must get a document of its own command, and not the null that
 * documentOf returns on failure.
 */
#include "support/json_reports.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/quote.hpp"

namespace vorlis::e2e {

namespace {

// A value that is not a string, null included, makes get throw, so a wrong type shows up as an
// exception instead of a slightly different line. Optional values need dash or a null test first.
std::string shown(const Document& value) {
  return visible(value.get<std::string>());
}

// "-" for a value that is absent.
std::string dash(const Document& value) {
  return value.is_null() ? "-" : shown(value);
}

// The separator is added only once there is text before it: "/a" and "/b" with ", " give "/a, /b",
// and an empty list gives an empty string.
std::string joined(const Document& texts, std::string_view separator) {
  std::string out;
  for (const Document& text : texts)
    out += (out.empty() ? "" : std::string(separator)) + shown(text);
  return out;
}

// An empty list gives a notice in place of a heading without rows. The TTL is read as text like
// the other columns, so a JSON number there would throw.
std::string records(const Document& list) {
  if (list.empty()) {
    return "  ACM has not published the validation record yet. Wait a few seconds and rerun the command.\n";
  }
  std::string out = "  Domain\tType\tHost\tValue / Target\tTTL\n";
  for (const Document& r : list) {
    out += fmt::format("  {}\t{}\t{}\t{}\t{}\n", shown(r["domain"]), shown(r["type"]), shown(r["host"]),
                       shown(r["value"]), shown(r["ttl"]));
  }
  return out;
}

// The colon joins the label before the padding, so the width of 22 covers both: "Certificate:" has
// 12 characters and gets 10 spaces, then one more before the value.
std::string field(std::string_view label, const Document& value) {
  return fmt::format("{:<22} {}\n", fmt::format("{}:", label), shown(value));
}

// The offset of the first byte a terminal would act on: a C0 control other than the line feed,
// DEL, or a C1 control in UTF-8; npos when there is none.
std::size_t rawControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xc3 would be negative and pass as less than 0x20; the
    // cast keeps ordinary UTF-8 text from being flagged.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return i;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// The raw bytes are checked before parsing, because parsing decodes escapes and would hide whether
// a control was printed raw or escaped. Null comes back only for output that does not parse or is
// no object; a wrong envelope fails the test, but the document is still returned.
Document documentOf(const ProcessOutcome& run, const std::string& command) {
  EXPECT_EQ(rawControl(run.out), std::string_view::npos) << run.out;
  Document doc;
  try {
    // The parser also rejects text after the first value, so a second document or a stray line on
    // standard output fails here.
    doc = Document::parse(run.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << run.out << run.err;
    return nullptr;
  }
  EXPECT_TRUE(doc.is_object()) << run.out;
  if (!doc.is_object()) return nullptr;
  // The document is not const here, so a missing key reads as null and fails its comparison
  // instead of being an invalid access.
  EXPECT_EQ(doc["version"], 1) << run.out;
  EXPECT_EQ(doc["command"], command) << run.out;
  EXPECT_EQ(doc["ok"], run.status == 0) << run.out;
  EXPECT_EQ(doc["exit_status"], run.status) << run.out;
  // The check runs one way: an error requires a nonzero status, but a nonzero status without an
  // error object passes.
  if (doc.contains("error")) {
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(doc["error"]["exit_status"], run.status) << run.out;
    const std::string message = doc["error"]["message"].get<std::string>();
    // Certificate pending is the one failure without a failure line.
    if (run.status != 2) {
      EXPECT_TRUE(run.err.ends_with(message + "\n")) << message << "\n---\n" << run.err;
    }
  }
  return doc;
}

// The heading is printed even when there are no actions, unlike the plan in destroyText, which has
// no heading.
std::string planText(const Document& doc) {
  std::string out = "ACTION\tRESOURCE\tDETAIL\n";
  for (const Document& a : doc["actions"])
    out += fmt::format("{}\t{}\t{}\n", shown(a["action"]), shown(a["resource"]), shown(a["detail"]));
  return out;
}

// Values that may be absent go through dash and print "-" when null; the account and the bucket
// must be strings.
std::string statusText(const Document& doc) {
  const Document& s = doc["status"];
  std::string out = fmt::format("AWS account:          {}\n", shown(s["account_id"]));
  out += fmt::format("S3 bucket:            {} (exists={}, versioning={})\n", shown(s["bucket"]),
                     s["bucket_exists"].get<bool>(), s["versioning_enabled"].get<bool>());
  out += fmt::format("Certificate:          {} ({})\n", dash(s["certificate_arn"]),
                     dash(s["certificate_status"]));
  out += fmt::format("CloudFront:           {} ({})\n", dash(s["distribution_id"]),
                     dash(s["distribution_status"]));
  out += fmt::format("CloudFront hostname:  {}\n", dash(s["distribution_domain"]));
  out += fmt::format("Active release:       {}\n", dash(s["active_release_id"]));
  // Null metrics leave the block out. Metrics with an error print that one line, and the figures
  // are not read.
  if (const Document& m = s["metrics"]; !m.is_null()) {
    if (!m["error"].is_null()) {
      out += fmt::format("CloudWatch metrics:   unavailable ({})\n", shown(m["error"]));
    } else {
      out += fmt::format("Requests (24h):       {:.0f}\n", m["requests_24h"].get<double>());
      // The rate is printed as a percentage without scaling: 0.5 becomes "0.500%", not "50.000%".
      out += fmt::format("4xx error rate (24h): {:.3f}%\n", m["error_rate_4xx_24h"].get<double>());
      out += fmt::format("5xx error rate (24h): {:.3f}%\n", m["error_rate_5xx_24h"].get<double>());
    }
  }
  for (const Document& d : s["domains"]) {
    // The error decides which field is read, so the status has to be a number only when there was
    // no error.
    const std::string https =
        d["https_error"].is_null() ? std::to_string(d["https_status"].get<int>()) : shown(d["https_error"]);
    out += fmt::format("Domain {:<24} DNS-to-CloudFront={} CNAME={} HTTPS={}\n", shown(d["domain"]),
                       d["dns_to_cloudfront"].get<std::string>(), dash(d["cname"]), https);
  }
  return out;
}

std::string doctorText(const Document& doc) {
  if (doc["problems"].empty()) return "Doctor found no problems.\n";
  std::string out;
  for (const Document& problem : doc["problems"])
    out += "PROBLEM: " + shown(problem) + "\n";
  return out;
}

std::string verificationText(const Document& doc) {
  // This test comes before the lookup of the verification, which is not needed when the command
  // failed with an error. Callers can append the empty result as it is.
  if (doc.contains("error")) return "";
  const Document& v = doc["verification"];
  std::string out;
  for (const Document& c : v["checks"]) {
    out += fmt::format("{}\t{}\t{}\t{}\n", c["content_matched"].get<bool>() ? "OK" : "FAIL",
                       c["status"].get<int>(), shown(c["key"]), shown(c["url"]));
    // The redirect and the error are separate tests, so one check can be followed by both indented
    // lines.
    if (!c["redirect"].is_null()) {
      out += fmt::format("  redirect: {} {}\n", c["redirect"]["status"].get<int>(),
                         shown(c["redirect"]["location"]));
    }
    if (!c["error"].is_null()) out += "  " + shown(c["error"]) + "\n";
  }
  // Failed checks keep their FAIL lines; only this closing sentence is left out.
  if (v["successful"].get<bool>()) out += "HTTPS verification succeeded.\n";
  return out;
}

std::string releasesText(const Document& doc) {
  std::string out = "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n";
  for (const Document& r : doc["releases"]) {
    // The two optional columns differ when null: the creation time prints "-", while the problem
    // stays empty, so such a line ends in a tab.
    out +=
        fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r["active"].get<bool>(), r["status"].get<std::string>(),
                    shown(r["id"]), r["created_at"].is_null() ? "-" : shown(r["created_at"]),
                    r["file_count"].get<std::int64_t>(), r["bytes"].get<std::int64_t>(),
                    r["problem"].is_null() ? "" : shown(r["problem"]));
  }
  return out;
}

std::string prunedText(const Document& doc) {
  std::string out;
  for (const Document& id : doc["pruned"])
    out += "deleted release " + shown(id) + "\n";
  return out;
}

std::string destroyText(const Document& doc) {
  const Document& d = doc["destroy"];
  std::string out;
  // A plan and a finished run have different shapes: the plan reads only the actions and closes
  // with the hint, the finished run lists deleted names before retained ones.
  if (!d["executed"].get<bool>()) {
    for (const Document& a : d["actions"])
      out += fmt::format("{}\t{}\t{}\n", shown(a["action"]), shown(a["resource"]), shown(a["detail"]));
    return out + "Plan only. Rerun with --yes to execute.\n";
  }
  for (const Document& name : d["deleted"])
    out += "deleted " + shown(name) + "\n";
  for (const Document& name : d["retained"])
    out += "retained " + shown(name) + "\n";
  return out;
}

std::string dnsText(const Document& doc) {
  const Document& d = doc["dns"];
  std::string out;
  for (const Document& c : d["changes"]) {
    // The action is printed as it stands, while the other columns are escaped; exchanging the two
    // ways of reading changes the report for values that need escaping.
    out += fmt::format("{}\t{}\t{}\t{}\n", c["action"].get<std::string>(), shown(c["type"]), shown(c["name"]),
                       shown(c["address"]));
  }
  // The change lines are the same for a plan and an applied run; only the closing sentence tells
  // them apart.
  if (d["applied"].get<bool>()) {
    return out + fmt::format("Namecheap DNS updated for {} from the rechecked plan snapshot.\n",
                             d["zone"].get<std::string>());
  }
  return out + fmt::format("Plan only for {}. Rerun with --apply --yes to make these changes.\n",
                           d["zone"].get<std::string>());
}

std::string syncText(const Document& doc) {
  const Document& s = doc["sync"];
  std::string out;
  for (const Document& c : s["changes"])
    out += fmt::format("{}\t{}\t{}\n", shown(c["action"]), c["size"].get<std::int64_t>(), shown(c["key"]));
  // With 2 uploaded, 1 deleted and 5 unchanged in a dry run, the line is "Sync: 2 uploaded, 1
  // deleted, 5 unchanged (dry run)".
  out += fmt::format("Sync: {} uploaded, {} deleted, {} unchanged{}\n", s["uploaded"].get<std::int64_t>(),
                     s["deleted"].get<std::int64_t>(), s["unchanged"].get<std::int64_t>(),
                     s["dry_run"].get<bool>() ? " (dry run)" : "");
  if (doc.contains("verification")) out += verificationText(doc);
  return out;
}

std::string uploadText(const Document& doc) {
  const Document& u = doc["upload"];
  std::string out = fmt::format("Upload complete: {} uploaded, {} unchanged, {} bytes written to s3://{}\n",
                                u["uploaded"].get<std::int64_t>(), u["unchanged"].get<std::int64_t>(),
                                u["bytes"].get<std::int64_t>(), shown(u["bucket"]));
  // The paths are read only when there is an invalidation, so they need not be present otherwise.
  if (u["invalidation_id"].is_null()) {
    out += "No CloudFront invalidation was needed.\n";
  } else {
    out += fmt::format("CloudFront invalidation {} created for {}\n", shown(u["invalidation_id"]),
                       joined(u["invalidation_paths"], ", "));
  }
  if (doc.contains("verification")) out += verificationText(doc);
  return out;
}

// Both identifiers must be strings; unlike uploadText, there is no wording for a rollback without
// an invalidation.
std::string rollbackText(const Document& doc) {
  return fmt::format("Activated release {}; invalidation {} started.\n", shown(doc["rollback"]["release_id"]),
                     shown(doc["rollback"]["invalidation_id"]));
}

std::string unlockText(const Document& doc) {
  return fmt::format("Removed release mutation lease of owner {} (expires {})\n",
                     shown(doc["unlock"]["owner"]), doc["unlock"]["expires_at"].get<std::string>());
}

std::string configCheckText(const Document& doc) {
  const Document& c = doc["configuration"];
  std::string out = "Configuration is valid.\n";
  // A null file stands for a configuration that came from the environment alone.
  out += fmt::format("  Config:      {}\n", c["file"].is_null() ? "environment only" : shown(c["file"]));
  out += fmt::format("  Domain:      {}\n", c["domain"].get<std::string>());
  out += fmt::format("  Aliases:     {}\n", c["aliases"].empty() ? "(none)" : joined(c["aliases"], ", "));
  out += fmt::format("  Canonical:   {}\n", c["canonical_domain"].get<std::string>());
  out += fmt::format("  Region:      {}\n", c["region"].get<std::string>());
  out += fmt::format("  Source:      {}\n", shown(c["source_dir"]));
  out += fmt::format("  Routing:     {}\n", c["routing"].get<std::string>());
  out += fmt::format("  Files:       {} ({} bytes)\n", c["files"].get<std::int64_t>(),
                     c["bytes"].get<std::int64_t>());
  for (const Document& recommendation : c["recommendations"])
    out += "  Recommendation: " + recommendation.get<std::string>() + "\n";
  // The conditional is evaluated before the append, so exactly one of the two sentences is added.
  out += c["aws_access_keys_in_environment"].get<bool>()
             ? "AWS access-key environment variables: present (authentication is verified only when an AWS "
               "command runs).\n"
             : "AWS access-key environment variables: not set; AWS commands may still use a configured "
               "profile, SSO, web identity, or instance/task role.\n";
  return out;
}

std::string deployText(const Document& doc) {
  const Document& d = doc["deploy"];
  // A pending certificate ends the report early: the distribution fields are not read and no
  // verification is appended.
  if (d["certificate_pending"].get<bool>()) {
    std::string out =
        fmt::format("\nAWS resources prepared; the TLS certificate is {}.\n", shown(d["certificate_status"]));
    out +=
        fmt::format("In Namecheap, open Advanced DNS for {} and add this certificate-validation record:\n\n",
                    d["domain"].get<std::string>());
    out += records(d["validation_records"]);
    out += "\nKeep this CNAME permanently so ACM can renew the certificate.\n";
    out += fmt::format(
        "After DNS validation succeeds (often a few minutes, sometimes longer), run `{}` again.\n",
        d["rerun_command"].get<std::string>());
    return out;
  }
  std::string out = "\nDeployment configured successfully.\n";
  out += field("S3 bucket", d["bucket"]);
  out += field("CloudFront ID", d["distribution_id"]);
  out += field("CloudFront status", d["distribution_status"]);
  out += field("CloudFront hostname", d["distribution_domain"]);
  out += field("Certificate", d["certificate_arn"]);
  // Without a release the line is left out altogether, not printed with a dash.
  if (!d["release_id"].is_null()) out += field("Active release", d["release_id"]);
  out += fmt::format("\nIn Namecheap Advanced DNS for {}, add or replace the site record with:\n\n",
                     d["domain"].get<std::string>());
  out += records(d["site_records"]);
  out += "\nRemove conflicting A, AAAA, CNAME, ALIAS, or URL Redirect records for the same Host.\n";
  out += fmt::format("Once CloudFront reports Deployed and DNS propagates, open {}\n",
                     d["site_url"].get<std::string>());
  out += "Run `vorlis verify --wait` to confirm the published HTTPS bytes match the local site.\n";
  // The verification closes the report, after the DNS instructions, and adds nothing when the
  // document carries an error.
  if (doc.contains("verification")) out += verificationText(doc);
  return out;
}

}  // namespace vorlis::e2e
