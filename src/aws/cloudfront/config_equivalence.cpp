// The comparison of two DistributionConfig trees as the service understands them. Each tree is
// reduced to a canonical text:
//   - structure members are sorted by name (a structure's meaning does not depend on member order);
//   - list items keep their order, except in lists whose order carries no meaning, which are sorted;
//   - a leaf whose value is the default the service fills in counts as absent;
//   - the deprecated ViewerCertificate members the service derives from the others are ignored;
//   - a list with Quantity 0 and no items, and a structure left without members, count as absent.
// Two configurations are equivalent when their canonical texts are equal.

#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/distribution_config.hpp"
#include "aws/protocol/xml.hpp"
#include "core/quote.hpp"

namespace vorlis::aws::cloudfront {
namespace {

struct DefaultValue {
  std::string_view parent;
  std::string_view name;
  std::string_view value;
};

// Values CloudFront writes back for members a request left out. "" covers members the service
// returns as empty elements.
constexpr std::array kDefaults = {
    DefaultValue{"DistributionConfig", "DefaultRootObject", ""},
    DefaultValue{"DistributionConfig", "PriceClass", "PriceClass_All"},
    DefaultValue{"DistributionConfig", "WebACLId", ""},
    DefaultValue{"DistributionConfig", "HttpVersion", "http2"},
    DefaultValue{"DistributionConfig", "IsIPV6Enabled", "false"},
    DefaultValue{"DistributionConfig", "ContinuousDeploymentPolicyId", ""},
    DefaultValue{"DistributionConfig", "Staging", "false"},
    DefaultValue{"DistributionConfig", "AnycastIpListId", ""},
    DefaultValue{"Origin", "OriginPath", ""},
    DefaultValue{"Origin", "ConnectionAttempts", "3"},
    DefaultValue{"Origin", "ConnectionTimeout", "10"},
    DefaultValue{"Origin", "OriginAccessControlId", ""},
    DefaultValue{"OriginShield", "Enabled", "false"},
    DefaultValue{"S3OriginConfig", "OriginAccessIdentity", ""},
    DefaultValue{"DefaultCacheBehavior", "SmoothStreaming", "false"},
    DefaultValue{"DefaultCacheBehavior", "Compress", "false"},
    DefaultValue{"DefaultCacheBehavior", "FieldLevelEncryptionId", ""},
    DefaultValue{"DefaultCacheBehavior", "RealtimeLogConfigArn", ""},
    DefaultValue{"DefaultCacheBehavior", "CachePolicyId", ""},
    DefaultValue{"DefaultCacheBehavior", "OriginRequestPolicyId", ""},
    DefaultValue{"DefaultCacheBehavior", "ResponseHeadersPolicyId", ""},
    DefaultValue{"CacheBehavior", "SmoothStreaming", "false"},
    DefaultValue{"CacheBehavior", "Compress", "false"},
    DefaultValue{"CacheBehavior", "FieldLevelEncryptionId", ""},
    DefaultValue{"CacheBehavior", "RealtimeLogConfigArn", ""},
    DefaultValue{"CacheBehavior", "CachePolicyId", ""},
    DefaultValue{"CacheBehavior", "OriginRequestPolicyId", ""},
    DefaultValue{"CacheBehavior", "ResponseHeadersPolicyId", ""},
    DefaultValue{"GrpcConfig", "Enabled", "false"},
    DefaultValue{"TrustedSigners", "Enabled", "false"},
    DefaultValue{"TrustedKeyGroups", "Enabled", "false"},
    DefaultValue{"Logging", "Enabled", "false"},
    DefaultValue{"Logging", "IncludeCookies", "false"},
    DefaultValue{"Logging", "Bucket", ""},
    DefaultValue{"Logging", "Prefix", ""},
    DefaultValue{"ViewerCertificate", "CloudFrontDefaultCertificate", "false"},
    DefaultValue{"GeoRestriction", "RestrictionType", "none"},
};

// Derived by the service from ACMCertificateArn / IAMCertificateId / CloudFrontDefaultCertificate.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kIgnored = {{
    {"ViewerCertificate", "Certificate"},
    {"ViewerCertificate", "CertificateSource"},
}};

// List items compared as a set: their order has no effect on how the distribution behaves.
constexpr std::array<std::string_view, 5> kUnorderedItems = {
    "CNAME", "Method", "FunctionAssociation", "LambdaFunctionAssociation", "CustomErrorResponse",
};

// Structures whose presence matters even without members: an S3 origin is an S3 origin.
constexpr std::array<std::string_view, 1> kKeepWhenEmpty = {"S3OriginConfig"};

template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

bool isDefault(std::string_view parent, std::string_view name, std::string_view value) {
  for (const auto& d : kDefaults)
    if (d.parent == parent && d.name == name && d.value == value) return true;
  return contains(kIgnored, std::pair{parent, name});
}

bool hasElementChild(const pugi::xml_node& node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

std::string leafText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

std::optional<std::string> canonical(const pugi::xml_node& node, std::string_view parent, bool root = false) {
  std::string_view name = xml::localName(node);
  if (!root && !hasElementChild(node)) {
    if (name == "Items") return std::nullopt;  // <Items/>: an empty list
    std::string text = leafText(node);
    if (isDefault(parent, name, text)) return std::nullopt;
    return fmt::format("{}={}", name, quote(text));
  }
  std::vector<std::string> parts;
  if (name == "Items") {
    bool unordered = false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view itemName = xml::localName(c);
      unordered = unordered || contains(kUnorderedItems, itemName);
      parts.push_back(canonical(c, "Items").value_or(std::string(itemName) + "{}"));
    }
    if (unordered) std::sort(parts.begin(), parts.end());
    return fmt::format("Items[{}]", fmt::join(parts, ","));
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (auto part = canonical(c, name)) parts.push_back(std::move(*part));
  }
  bool emptyList = parts.size() == 1 && parts[0] == "Quantity=\"0\"";
  if (emptyList || (parts.empty() && !contains(kKeepWhenEmpty, name))) return std::nullopt;
  std::sort(parts.begin(), parts.end());
  return fmt::format("{}{{{}}}", name, fmt::join(parts, ","));
}

}  // namespace

std::string DistributionConfig::canonicalForm() const {
  return canonical(root_, "", true).value_or("DistributionConfig{}");
}

bool equivalent(const DistributionConfig& a, const DistributionConfig& b) {
  return a.canonicalForm() == b.canonicalForm();
}

}  // namespace vorlis::aws::cloudfront
