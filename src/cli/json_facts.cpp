// The reports' facts as JSON values (see json_facts.hpp).

#include "cli/json_facts.hpp"

#include <fmt/format.h>

#include <cmath>

#include "cli/verification_report.hpp"
#include "core/time_text.hpp"

namespace vorlis::cli {

namespace {

using Members = json::Value::Object;

// Turns the results of site and DNS operations into json::Value trees, without I/O and with no
// state kept between calls. Each exported builder serves one report or one list inside it; it
// wraps plain fields with the small text and number functions and hands nested records to the
// private helpers above them. Absence is decided field by field: a field passed to jsonTextOrNull
// may become null, while one passed to jsonText stays a string even when empty. Members go in the
// order in which they are listed, so moving an entry moves it in the value built.
json::Value object(Members members) {
  return json::Value::object(std::move(members));
}

// DNSMatches has a meaning only when DNSMatchKnown is set, so the known flag is tested first; a
// lookup that settled nothing gives "indeterminate" and not "mismatch". Addresses that are absent
// give an empty array, unlike the text fields, which give null.
json::Value domainJson(const site::DomainInspection& domain) {
  const std::string_view dns =
      domain.DNSMatchKnown ? (domain.DNSMatches ? "match" : "mismatch") : "indeterminate";
  return object({
      {"domain", jsonText(domain.Domain)},
      {"dns_to_cloudfront", jsonText(dns)},
      {"cname", jsonTextOrNull(domain.CNAME)},
      {"addresses", jsonTexts(domain.Addresses)},
      {"dns_error", jsonTextOrNull(domain.DNSError)},
      {"https_status", jsonInteger(domain.HTTPSStatus)},
      {"https_error", jsonTextOrNull(domain.HTTPSError)},
  });
}

// Three shapes come out of here: null without a distribution, null figures with an error text, or
// the figures with a null error. The last two have the same four members, so a reader can tell a
// failed measurement from a true count of 0.
json::Value metricsJson(const site::Inspection& found) {
  if (found.DistributionID.empty()) return json::Value::null();
  // The figures are not read when there is an error, because they would otherwise be reported as
  // if they had been measured.
  if (!found.MetricsError.empty()) {
    return object({
        {"requests_24h", json::Value::null()},
        {"error_rate_4xx_24h", json::Value::null()},
        {"error_rate_5xx_24h", json::Value::null()},
        {"error", jsonText(found.MetricsError)},
    });
  }
  return object({
      {"requests_24h", jsonNumber(found.Requests24Hours)},
      {"error_rate_4xx_24h", jsonNumber(found.Error4xxRate24Hours)},
      {"error_rate_5xx_24h", jsonNumber(found.Error5xxRate24Hours)},
      {"error", json::Value::null()},
  });
}

// Reports the content and the whole check apart: content_matched looks at the body alone, while
// passed comes from the check itself. A reader can thus see which part of a failed check went
// wrong.
json::Value checkJson(const site::VerifyCheck& check) {
  // All three conditions are needed: an error page with status 404, for instance, does not count
  // as matched whatever its hash.
  const bool contentMatched = check.Error.empty() && check.Status == 200 && check.Actual == check.Expected;
  json::Value redirect = json::Value::null();
  // Stays null when no redirect was expected, so a present object means that the redirect was part
  // of the check.
  if (check.RedirectExpected) {
    redirect = object({
        {"status", jsonInteger(check.RedirectStatus)},
        {"location", jsonText(check.RedirectLocation)},
        {"want", jsonText(check.RedirectWant)},
    });
  }
  return object({
      {"url", jsonText(check.URL)},
      {"key", jsonText(check.Key)},
      {"content_matched", json::Value::boolean(contentMatched)},
      {"passed", json::Value::boolean(check.passed())},
      {"status", jsonInteger(check.Status)},
      {"expected_sha256", jsonText(check.Expected)},
      {"actual_sha256", jsonTextOrNull(check.Actual)},
      {"error", jsonTextOrNull(check.Error)},
      {"redirect", std::move(redirect)},
      {"failure", jsonTextOrNull(failedVerificationDetail(check))},
  });
}

// A zero creation time means unknown and becomes null instead of being formatted as a date.
// "active" and "status" come from separate flags, so a release can be reported as both active and
// incomplete.
json::Value releaseJson(const site::Release& release) {
  return object({
      {"id", jsonText(release.ID)},
      {"prefix", jsonTextOrNull(release.Prefix)},
      {"active", json::Value::boolean(release.Active)},
      {"status", jsonText(release.Incomplete ? "incomplete" : "complete")},
      {"created_at",
       release.CreatedAt.isZero() ? json::Value::null() : jsonText(formatRFC3339(release.CreatedAt))},
      {"file_count", jsonInteger(release.FileCount)},
      {"bytes", jsonInteger(release.Bytes)},
      {"problem", jsonTextOrNull(release.Problem)},
  });
}

// Returns the bare member list and not a finished object, so that syncJson can add its own members
// around the same ones. A member added here shows up in both the upload and the sync report.
Members uploadMembers(const site::UploadResult& result) {
  return {
      {"bucket", jsonText(result.Bucket)},
      {"uploaded", jsonInteger(result.Uploaded)},
      {"unchanged", jsonInteger(result.Unchanged)},
      {"bytes", jsonInteger(result.Bytes)},
      {"distribution_id", jsonTextOrNull(result.DistributionID)},
      {"invalidation_id", jsonTextOrNull(result.InvalidationID)},
      {"invalidation_paths", jsonTexts(result.InvalidationPaths)},
      {"release_id", jsonTextOrNull(result.ReleaseID)},
  };
}

json::Value hostChangeJson(std::string_view action, const namecheap::Host& host) {
  return object({
      {"action", jsonText(action)},
      {"type", jsonText(host.Type)},
      {"name", jsonText(host.Name)},
      {"address", jsonText(host.Address)},
      {"ttl", jsonTextOrNull(host.TTL)},
  });
}

}  // namespace

// Copies the text into the value, so the view need not outlive the call. An empty text stays an
// empty string here.
json::Value jsonText(std::string_view text) {
  return json::Value::string(std::string(text));
}

// Only a text of length zero is null; one made of blanks is kept as it is.
json::Value jsonTextOrNull(std::string_view text) {
  return text.empty() ? json::Value::null() : jsonText(text);
}

json::Value jsonInteger(std::int64_t value) {
  return json::Value::integer(value);
}

json::Value jsonNumber(double value) {
  // JSON has no literal for NaN or infinity, so these are turned away before formatting.
  if (!std::isfinite(value)) return json::Value::null();
  // fmt writes the shortest form that reads back exactly ("0.5", "1e+21"), which JSON accepts.
  auto number = json::Value::number(fmt::format("{}", value));
  // number() can refuse a literal, and its result must be tested before it is dereferenced.
  return number ? *number : json::Value::null();
}

// The array keeps the order and the duplicates of the input. No texts give [], and an empty text
// among them stays "" and does not become null.
json::Value jsonTexts(std::span<const std::string> texts) {
  json::Value::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts)
    items.push_back(jsonText(text));
  return json::Value::array(std::move(items));
}

// Keeps the actions in the order of the plan; an empty plan gives [], so readers can loop over it
// without a null test.
json::Value planActionsJson(std::span<const site::PlanAction> actions) {
  json::Value::Array items;
  for (const site::PlanAction& action : actions) {
    items.push_back(object({
        {"action", jsonText(action.Action)},
        {"resource", jsonText(action.Resource)},
        {"detail", jsonText(action.Detail)},
    }));
  }
  return json::Value::array(std::move(items));
}

// The domains are built first because the array is moved into the object as one of its members.
// metricsJson gets the whole inspection, since it needs the distribution ID as well as the
// figures.
json::Value inspectionJson(const site::Inspection& found) {
  json::Value::Array domains;
  for (const site::DomainInspection& domain : found.Domains)
    domains.push_back(domainJson(domain));
  return object({
      {"account_id", jsonText(found.AccountID)},
      {"bucket", jsonText(found.Bucket)},
      {"bucket_exists", json::Value::boolean(found.BucketExists)},
      {"versioning_enabled", json::Value::boolean(found.VersioningEnabled)},
      {"certificate_arn", jsonTextOrNull(found.CertificateARN)},
      {"certificate_status", jsonTextOrNull(found.CertificateStatus)},
      {"distribution_id", jsonTextOrNull(found.DistributionID)},
      {"distribution_status", jsonTextOrNull(found.DistributionStatus)},
      {"distribution_domain", jsonTextOrNull(found.DistributionDomain)},
      {"active_release_id", jsonTextOrNull(found.ActiveReleaseID)},
      {"active_release_prefix", jsonTextOrNull(found.ActiveReleasePrefix)},
      {"configuration_file", jsonTextOrNull(found.ConfigurationFile)},
      {"metrics", metricsJson(found)},
      {"domains", json::Value::array(std::move(domains))},
  });
}

json::Value verificationJson(const site::VerifyResult& result, const Status& outcome) {
  json::Value::Array checks;
  for (const site::VerifyCheck& check : result.Checks)
    checks.push_back(checkJson(check));
  // Both conditions must hold. If the run broke off after two checks that passed, the list holds
  // those two and result.Successful() alone could mislead, so a failed outcome forces false.
  return object({
      {"successful", json::Value::boolean(outcome.has_value() && result.Successful())},
      {"checks", json::Value::array(std::move(checks))},
  });
}

json::Value dnsRecordsJson(std::span<const site::DNSRecord> records) {
  json::Value::Array items;
  for (const site::DNSRecord& record : records) {
    items.push_back(object({
        {"domain", jsonText(record.Domain)},
        {"type", jsonText(record.Type)},
        {"host", jsonText(record.Host)},
        {"value", jsonText(record.Value)},
        {"ttl", jsonText(record.TTL)},
    }));
  }
  return json::Value::array(std::move(items));
}

json::Value deployJson(const site::DeployResult& result, const config::Config& cfg, bool pending,
                       std::string_view rerunCommand) {
  return object({
      {"certificate_pending", json::Value::boolean(pending)},
      {"domain", jsonText(cfg.Domain)},
      {"site_url", jsonText("https://" + cfg.Domain)},
      {"bucket", jsonTextOrNull(result.Bucket)},
      {"certificate_arn", jsonTextOrNull(result.CertificateARN)},
      {"certificate_status", jsonTextOrNull(result.CertificateStatus)},
      {"distribution_id", jsonTextOrNull(result.DistributionID)},
      {"distribution_status", jsonTextOrNull(result.DistributionStatus)},
      {"distribution_domain", jsonTextOrNull(result.DistributionDomain)},
      {"release_id", jsonTextOrNull(result.ReleaseID)},
      {"invalidation_id", jsonTextOrNull(result.InvalidationID)},
      {"validation_records", dnsRecordsJson(result.ValidationRecords)},
      {"site_records", dnsRecordsJson(result.SiteRecords)},
      {"rerun_command", pending ? jsonText(rerunCommand) : json::Value::null()},
  });
}

json::Value uploadJson(const site::UploadResult& result) {
  return object(uploadMembers(result));
}

// Extends the upload members: dry_run goes in front, deleted and changes at the end, with the
// shared members between them in their usual order. The changes are listed for a dry run too.
json::Value syncJson(const site::UploadResult& result, bool dryRun) {
  json::Value::Array changes;
  for (const site::SyncChange& change : result.Changes) {
    changes.push_back(object({
        {"action", jsonText(change.Action)},
        {"size", jsonInteger(change.Size)},
        {"key", jsonText(change.Key)},
    }));
  }
  Members members = uploadMembers(result);
  // Inserting at the beginning shifts the shared members back by one, which costs little for so
  // short a list.
  members.insert(members.begin(), {"dry_run", json::Value::boolean(dryRun)});
  members.push_back({"deleted", jsonInteger(result.Deleted)});
  members.push_back({"changes", json::Value::array(std::move(changes))});
  return object(std::move(members));
}

// Keeps the order of the releases as given and does no sorting or filtering, so incomplete ones
// are listed too.
json::Value releasesJson(std::span<const site::Release> releases) {
  json::Value::Array items;
  for (const site::Release& release : releases)
    items.push_back(releaseJson(release));
  return json::Value::array(std::move(items));
}

json::Value rollbackJson(const site::RollbackResult& result) {
  return object({
      {"release_id", jsonText(result.Release.ID)},
      {"invalidation_id", jsonText(result.InvalidationID)},
  });
}

// One change can give two entries, one or none: with both sides set, as when an address is
// replaced, it gives "delete" and then "add"; with only After, a single "add". The length of the
// array is therefore not the number of changes.
json::Value dnsChangesJson(std::span<const namecheap::Change> changes) {
  json::Value::Array items;
  for (const namecheap::Change& change : changes) {
    if (change.Before) items.push_back(hostChangeJson("delete", *change.Before));
    if (change.After) items.push_back(hostChangeJson("add", *change.After));
  }
  return json::Value::array(std::move(items));
}

}  // namespace vorlis::cli
