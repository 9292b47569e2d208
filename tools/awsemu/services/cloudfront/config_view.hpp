#pragma once
// The parts of a stored DistributionConfig that the emulator acts on: validation, aliases, the
// origins and behaviours the edge serves, and the resources a configuration refers to.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace awsemu::cloudfront {

struct OriginView {
  std::string id;
  std::string domainName;
  std::string originPath;
  std::string accessControlId;
  std::string accessIdentity;  // S3OriginConfig/OriginAccessIdentity
};

struct FunctionAssociationView {
  std::string eventType;
  std::string functionArn;
};

struct BehaviorView {
  std::string pathPattern;  // empty for the default behaviour
  std::string targetOriginId;
  std::string responseHeadersPolicyId;
  std::vector<FunctionAssociationView> functions;
};

struct ErrorResponseView {
  int errorCode = 0;
  std::string responsePagePath;
  std::string responseCode;
};

struct ConfigView {
  std::string callerReference;
  std::vector<std::string> aliases;
  bool enabled = false;
  std::string defaultRootObject;
  std::string certificateArn;
  std::vector<OriginView> origins;
  BehaviorView defaultBehavior;
  std::vector<BehaviorView> behaviors;
  std::vector<ErrorResponseView> errorResponses;
};

ConfigView readConfig(const pugi::xml_node& config);
ConfigView readConfigXml(std::string_view configXml);

// A problem with a configuration, as CloudFront reports it.
struct ConfigProblem {
  int status = 400;
  std::string code;
  std::string message;
};

// Checks the structure CloudFront checks before anything else: a caller reference, at least one
// origin, behaviours that target existing origins, Quantity equal to the number of Items
// everywhere, and no origin with both an access identity and an access control.
std::optional<ConfigProblem> checkConfigStructure(const pugi::xml_node& config);
// Quantity equal to the number of Items in every list below `node`.
std::optional<ConfigProblem> checkQuantities(const pugi::xml_node& node);

}  // namespace awsemu::cloudfront
