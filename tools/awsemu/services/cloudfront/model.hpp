#pragma once
// CloudFront's resources as the emulator keeps them: distributions with the configuration exactly as
// the client sent it, invalidations, origin access controls and functions with their DEVELOPMENT and
// LIVE stages. Every mutable resource carries an opaque ETag that changes on each change.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "awsemu/core/clock.hpp"
#include "awsemu/core/runtime.hpp"

namespace awsemu::cloudfront {

using Tags = std::vector<std::pair<std::string, std::string>>;

// Sets `key` to `value`, keeping the position of an existing key.
void setTag(Tags& tags, std::string key, std::string value);
void removeTag(Tags& tags, std::string_view key);

struct Distribution {
  std::string id;
  std::string accountId;
  std::string domainName;  // "dxxxxxxxxxxxxx.cloudfront.net"
  std::string callerReference;
  std::string configXml;  // the <DistributionConfig> element as stored
  std::string etag;
  Clock::TimePoint lastModified{};
  // InProgress until this time; nullopt: until a control command finishes the deployment.
  std::optional<Clock::TimePoint> deployedAt;
  bool deleted = false;  // kept so that its caller reference stays taken
  Tags tags;
};

struct Invalidation {
  std::string id;
  std::string distributionId;
  std::string callerReference;
  std::vector<std::string> paths;
  Clock::TimePoint created{};
  std::optional<Clock::TimePoint> completedAt;
};

struct OriginAccessControl {
  std::string id;
  std::string accountId;
  std::string name;
  std::string description;
  std::string originType;
  std::string signingBehavior;
  std::string signingProtocol;
  std::string etag;
};

struct FunctionStage {
  std::string code;
  std::string comment;
  std::string runtime;
  std::string etag;
  Clock::TimePoint modified{};
};

struct Function {
  std::string name;
  std::string accountId;
  Clock::TimePoint created{};
  FunctionStage development;
  std::optional<FunctionStage> live;
  bool changedSincePublish = true;
  Tags tags;
};

// The ETag that a change of the resource must name in If-Match: a function is changed through its
// DEVELOPMENT stage.
inline const std::string& currentETag(const Distribution& d) {
  return d.etag;
}
inline const std::string& currentETag(const OriginAccessControl& o) {
  return o.etag;
}
inline const std::string& currentETag(const Function& f) {
  return f.development.etag;
}

// How quickly changes finish: a negative delay waits for a control command.
struct Timing {
  double deploySeconds = 0;
  double invalidationSeconds = 0;
};

// Behaviour of the real service that the emulator simplifies by default, and behaviour AWS does
// not document; each is switchable so that a client can be tested against either reading.
struct Behaviour {
  // Returned configurations carry the defaults and the list order CloudFront writes back
  // (services/cloudfront/service_defaults.hpp) instead of exactly what was stored.
  bool serviceDefaults = false;
  // The answer to an If-Match value that is no ETag of this service at all ("E" and 13 upper-case
  // letters and digits): "PreconditionFailed" (412, as for any stale ETag) or
  // "InvalidIfMatchVersion" (400). The API reference does not say which.
  std::string malformedIfMatch = "PreconditionFailed";
  // The stage DescribeFunction reads when the request names none; the reference names no default.
  std::string describeDefaultStage = "DEVELOPMENT";
  // Tags of CreateFunction and tagging of function ARNs, which only recent API revisions know. Off:
  // CreateFunction ignores its Tags (unless createFunctionTags refuses them) and function ARNs
  // cannot be tagged (InvalidArgument).
  bool functionTags = true;
  // A Tags element inside CreateFunction, which AWS's model of the request does not have: applied,
  // ignored, or the request refused as malformed input (core/runtime.hpp).
  CreateFunctionTags createFunctionTags = CreateFunctionTags::kApply;
};

nlohmann::json toJson(const Distribution& d);
nlohmann::json toJson(const Invalidation& i);
nlohmann::json toJson(const OriginAccessControl& o);
nlohmann::json toJson(const Function& f);
void fromJson(const nlohmann::json& j, Distribution& d);
void fromJson(const nlohmann::json& j, Invalidation& i);
void fromJson(const nlohmann::json& j, OriginAccessControl& o);
void fromJson(const nlohmann::json& j, Function& f);

}  // namespace awsemu::cloudfront
