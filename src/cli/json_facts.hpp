#pragma once
// The facts of each text report as JSON values, built from the same result values the report
// prints (docs/json-output.md names every member). Text that is absent, which the text reports
// leave out or show as "-", is null; every other text is the value itself, unescaped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "dns/records.hpp"
#include "namecheap/client.hpp"
#include "site/api.hpp"

namespace vorlis::cli {

json::Value jsonText(std::string_view text);
// Null for an empty text.
json::Value jsonTextOrNull(std::string_view text);
json::Value jsonInteger(std::int64_t value);
// The shortest literal that reads back as `value`; null when it is not finite.
json::Value jsonNumber(double value);
json::Value jsonTexts(std::span<const std::string> texts);

// plan and destroy: [{"action", "resource", "detail"}].
json::Value planActionsJson(std::span<const site::PlanAction> actions);

// status: the survey, with the traffic figures only when there is a distribution.
json::Value inspectionJson(const site::Inspection& inspection);

// verify and every verification after a content change: the checks and whether all passed. On a
// failed `outcome` the checks made before the failure, and "successful" false.
json::Value verificationJson(const site::VerifyResult& result, const Status& outcome);

// [{"domain", "type", "host", "value", "ttl"}].
json::Value dnsRecordsJson(std::span<const site::DNSRecord> records);

// deploy and bootstrap-user: the resources, the active release and the records to publish; while
// the certificate waits (`pending`), the validation records and the command to run again.
json::Value deployJson(const site::DeployResult& result, const config::Config& cfg, bool pending,
                       std::string_view rerunCommand);

json::Value uploadJson(const site::UploadResult& result);
json::Value syncJson(const site::UploadResult& result, bool dryRun);
json::Value releasesJson(std::span<const site::Release> releases);
json::Value rollbackJson(const site::RollbackResult& result);

// dns: the change lines in the order printed, "delete" of the old host before "add" of the new.
json::Value dnsChangesJson(std::span<const namecheap::Change> changes);

}  // namespace vorlis::cli
