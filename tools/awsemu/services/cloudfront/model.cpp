/*
 * Turns the CloudFront resources into JSON and back, and edits tag lists. Each toJson has a
 * fromJson that reads the same keys, so a key must be renamed in both or the value is silently
 * replaced by its default. Reading tolerates absent keys, which lets state without a newer field
 * still load, but a present value of the wrong type makes nlohmann::json throw. Times pass through
 * shared helpers as integer nanoseconds, and an unset optional time is written as null.
 */
#include "awsemu/services/cloudfront/model.hpp"

#include <algorithm>

namespace awsemu::cloudfront {
namespace {

using nlohmann::json;

// Nanoseconds since the epoch of Clock, whatever the clock's own resolution. fromTicks is the
// inverse.
std::int64_t ticks(Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
Clock::TimePoint fromTicks(std::int64_t n) {
  return Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(std::chrono::nanoseconds(n)));
}
json optionalTicks(const std::optional<Clock::TimePoint>& t) {
  return t ? json(ticks(*t)) : json(nullptr);
}
// Null, an absent key passed on as null, and any non-integer value all mean "not set". For a
// distribution that is a deployment still waiting for a control command.
std::optional<Clock::TimePoint> readOptionalTicks(const json& j) {
  if (!j.is_number_integer()) return std::nullopt;
  return fromTicks(j.get<std::int64_t>());
}
// Tags become an array of [key, value] pairs rather than an object, because an object of this JSON
// type sorts its keys and the order of the tags would be lost. No tags gives [], not null.
json tagsJson(const Tags& tags) {
  json out = json::array();
  for (const auto& [k, v] : tags)
    out.push_back({k, v});
  return out;
}
Tags readTags(const json& j) {
  Tags out;
  if (!j.is_array()) return out;
  for (const auto& pair : j) {
    // An entry that is not a pair is skipped instead of failing the load; a pair holding something
    // other than strings still throws.
    if (pair.is_array() && pair.size() == 2)
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}
json stageJson(const FunctionStage& s) {
  return {{"code", s.code},
          {"comment", s.comment},
          {"runtime", s.runtime},
          {"etag", s.etag},
          {"modified", ticks(s.modified)}};
}
FunctionStage readStage(const json& j) {
  FunctionStage s;
  s.code = j.value("code", "");
  s.comment = j.value("comment", "");
  s.runtime = j.value("runtime", "");
  s.etag = j.value("etag", "");
  // The default must be a 64-bit zero, because value() converts to the type of its default. A
  // plain 0 would read an int, far too small for nanoseconds: one second is already 1000000000.
  s.modified = fromTicks(j.value("modified", std::int64_t{0}));
  return s;
}

}  // namespace

// Scans linearly and overwrites in place, so a key occurs once as long as tags are added through
// here. A new key goes to the end.
void setTag(Tags& tags, std::string key, std::string value) {
  for (auto& [k, v] : tags) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  tags.emplace_back(std::move(key), std::move(value));
}

// Removing a key that is not there changes nothing, and the remaining tags keep their order.
void removeTag(Tags& tags, std::string_view key) {
  tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const auto& t) { return t.first == key; }),
             tags.end());
}

// A deleted distribution is written too, flag included, so its caller reference is still taken
// after a reload.
json toJson(const Distribution& d) {
  return {{"id", d.id},
          {"account", d.accountId},
          {"domain", d.domainName},
          {"caller_reference", d.callerReference},
          {"config", d.configXml},
          {"etag", d.etag},
          {"last_modified", ticks(d.lastModified)},
          {"deployed_at", optionalTicks(d.deployedAt)},
          {"deleted", d.deleted},
          {"tags", tagsJson(d.tags)}};
}

void fromJson(const json& j, Distribution& d) {
  d.id = j.value("id", "");
  d.accountId = j.value("account", "");
  d.domainName = j.value("domain", "");
  d.callerReference = j.value("caller_reference", "");
  d.configXml = j.value("config", "");
  d.etag = j.value("etag", "");
  d.lastModified = fromTicks(j.value("last_modified", std::int64_t{0}));
  // The default json() is null, which readOptionalTicks turns into nullopt, so an absent key and a
  // stored null read alike.
  d.deployedAt = readOptionalTicks(j.value("deployed_at", json()));
  d.deleted = j.value("deleted", false);
  d.tags = readTags(j.value("tags", json()));
}

json toJson(const Invalidation& i) {
  return {
      {"id", i.id},       {"distribution", i.distributionId}, {"caller_reference", i.callerReference},
      {"paths", i.paths}, {"created", ticks(i.created)},      {"completed_at", optionalTicks(i.completedAt)}};
}

void fromJson(const json& j, Invalidation& i) {
  i.id = j.value("id", "");
  i.distributionId = j.value("distribution", "");
  i.callerReference = j.value("caller_reference", "");
  i.paths = j.value("paths", std::vector<std::string>{});
  i.created = fromTicks(j.value("created", std::int64_t{0}));
  i.completedAt = readOptionalTicks(j.value("completed_at", json()));
}

json toJson(const OriginAccessControl& o) {
  return {{"id", o.id},
          {"account", o.accountId},
          {"name", o.name},
          {"description", o.description},
          {"origin_type", o.originType},
          {"signing_behavior", o.signingBehavior},
          {"signing_protocol", o.signingProtocol},
          {"etag", o.etag}};
}

void fromJson(const json& j, OriginAccessControl& o) {
  o.id = j.value("id", "");
  o.accountId = j.value("account", "");
  o.name = j.value("name", "");
  o.description = j.value("description", "");
  o.originType = j.value("origin_type", "");
  o.signingBehavior = j.value("signing_behavior", "");
  o.signingProtocol = j.value("signing_protocol", "");
  o.etag = j.value("etag", "");
}

json toJson(const Function& f) {
  return {{"name", f.name},
          {"account", f.accountId},
          {"created", ticks(f.created)},
          {"development", stageJson(f.development)},
          {"live", f.live ? stageJson(*f.live) : json(nullptr)},
          {"changed", f.changedSincePublish},
          {"tags", tagsJson(f.tags)}};
}

void fromJson(const json& j, Function& f) {
  f.name = j.value("name", "");
  f.accountId = j.value("account", "");
  f.created = fromTicks(j.value("created", std::int64_t{0}));
  f.development = readStage(j.value("development", json::object()));
  // contains() has to come first, since operator[] on a const object requires the key to exist.
  // Null or absent leaves f.live untouched, so `f` should be freshly constructed.
  if (j.contains("live") && j["live"].is_object()) f.live = readStage(j["live"]);
  // Matches the default in the struct: without the key, the function counts as having unpublished
  // changes.
  f.changedSincePublish = j.value("changed", true);
  f.tags = readTags(j.value("tags", json()));
}

}  // namespace awsemu::cloudfront
