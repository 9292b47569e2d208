#pragma once
// A CloudFront `DistributionConfig` kept as the ordered XML tree the service returned, with typed
// accessors for the members this product edits. Everything else (other origins and behaviours,
// restrictions, the web ACL, staging flags, members newer than this code) stays in the tree as it
// was read and goes back to the service unchanged on the next UpdateDistribution. Members that
// are set but were absent are inserted at their place in AWS's schema order.
//
//   VORLIS_ASSIGN(auto current, DistributionConfig::parse(xmlText));
//   DistributionConfig next = current;             // deep copy
//   next.setComment("Managed by vorlis for example.com");
//   if (auto origin = next.findOrigin(originId)) origin->setOriginPath("/releases/r1");
//   bool changed = !equivalent(next, current);
//
// `equivalent` compares two configurations as the service understands them: list items whose
// order carries no meaning (aliases, methods, function associations, custom error responses)
// compare as sets, an empty `Quantity 0` list equals an absent one, and members the service fills
// in with their defaults equal absent members. A configuration sent and the one read back are
// therefore equivalent, and reconciling an unchanged distribution finds nothing to change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::aws::cloudfront {

inline constexpr std::string_view kXmlNamespace = "http://cloudfront.amazonaws.com/doc/2020-05-31/";

struct FunctionAssociation {
  std::string FunctionARN{};
  std::string EventType{};  // "viewer-request", "viewer-response"
  bool operator==(const FunctionAssociation&) const = default;
};

struct CustomErrorResponse {
  int ErrorCode = 0;
  std::optional<std::string> ResponsePagePath{};
  std::optional<std::string> ResponseCode{};  // text in the model ("404")
  std::optional<std::int64_t> ErrorCachingMinTTL{};
  bool operator==(const CustomErrorResponse&) const = default;
};

struct LoggingConfig {
  bool Enabled = false;
  bool IncludeCookies = false;
  std::string Bucket{};
  std::string Prefix{};
  bool operator==(const LoggingConfig&) const = default;
};

// Every member of AWS's ViewerCertificate; absent members stay nullopt.
struct ViewerCertificate {
  std::optional<bool> CloudFrontDefaultCertificate{};
  std::optional<std::string> IAMCertificateId{};
  std::optional<std::string> ACMCertificateArn{};
  std::optional<std::string> SSLSupportMethod{};
  std::optional<std::string> MinimumProtocolVersion{};
  std::optional<std::string> Certificate{};        // deprecated, filled in by the service
  std::optional<std::string> CertificateSource{};  // deprecated, filled in by the service
  bool operator==(const ViewerCertificate&) const = default;
};

// One <Origin> of a configuration. A view: valid while its configuration lives and the origin
// stays in it; copying the configuration does not copy views.
class OriginRef {
 public:
  explicit OriginRef(pugi::xml_node node) : node_(node) {}

  std::string id() const;
  std::string domainName() const;
  void setDomainName(std::string_view value);
  // Absent and "" both mean "no origin path".
  std::optional<std::string> originPath() const;
  void setOriginPath(std::string_view value);
  std::optional<std::string> originAccessControlId() const;
  void setOriginAccessControlId(std::string_view value);
  bool hasS3OriginConfig() const;
  std::optional<std::string> s3OriginAccessIdentity() const;
  // Creates S3OriginConfig when absent and sets its OriginAccessIdentity; other members of an
  // existing S3OriginConfig (OriginReadTimeout) stay.
  void setS3OriginConfig(std::string_view originAccessIdentity);

  pugi::xml_node element() const { return node_; }

 private:
  pugi::xml_node node_;
};

// The <DefaultCacheBehavior> of a configuration (same lifetime rules as OriginRef).
class DefaultCacheBehaviorRef {
 public:
  explicit DefaultCacheBehaviorRef(pugi::xml_node node) : node_(node) {}

  std::string targetOriginId() const;
  void setTargetOriginId(std::string_view value);
  std::string viewerProtocolPolicy() const;
  void setViewerProtocolPolicy(std::string_view value);
  std::vector<std::string> allowedMethods() const;
  std::vector<std::string> cachedMethods() const;
  // Replaces AllowedMethods with `allowed` and its CachedMethods with `cached`.
  void setAllowedMethods(std::span<const std::string> allowed, std::span<const std::string> cached);
  std::optional<bool> compress() const;
  void setCompress(bool value);
  std::optional<std::string> cachePolicyId() const;
  void setCachePolicyId(std::string_view value);
  std::optional<std::string> responseHeadersPolicyId() const;
  void setResponseHeadersPolicyId(std::string_view value);
  void removeResponseHeadersPolicyId();
  std::vector<FunctionAssociation> functionAssociations() const;
  // Replaces the list; an empty list is written as Quantity 0.
  void setFunctionAssociations(std::span<const FunctionAssociation> associations);

  pugi::xml_node element() const { return node_; }

 private:
  pugi::xml_node node_;
};

class DistributionConfig {
 public:
  // An empty <DistributionConfig> to build a new configuration on.
  DistributionConfig();
  DistributionConfig(const DistributionConfig& other);
  DistributionConfig& operator=(const DistributionConfig& other);
  DistributionConfig(DistributionConfig&&) noexcept = default;
  DistributionConfig& operator=(DistributionConfig&&) noexcept = default;
  ~DistributionConfig() = default;

  // A document whose root element is DistributionConfig.
  static Result<DistributionConfig> parse(std::string_view xml);
  // A copy of the element of another document that holds a configuration's members: a
  // Distribution's <DistributionConfig>, or GetDistributionConfig's payload whatever its root is
  // named. The copy is named DistributionConfig, in CloudFront's namespace, with namespace prefixes
  // and declarations removed.
  static Result<DistributionConfig> fromElement(const pugi::xml_node& element);

  // The whole document, with the XML declaration and CloudFront's namespace on the root.
  std::string toXml() const;
  // Appends a copy of the configuration to `parent` (inside DistributionConfigWithTags), without
  // a namespace declaration of its own.
  void appendTo(pugi::xml_node parent) const;
  pugi::xml_node element() const { return root_; }

  std::optional<std::string> callerReference() const;
  void setCallerReference(std::string_view value);
  std::vector<std::string> aliases() const;
  // Writes Quantity and Items (no Items element for an empty list).
  void setAliases(std::span<const std::string> aliases);
  std::optional<std::string> defaultRootObject() const;
  void setDefaultRootObject(std::string_view value);
  std::optional<std::string> comment() const;
  void setComment(std::string_view value);
  std::optional<bool> enabled() const;
  void setEnabled(bool value);
  std::optional<std::string> priceClass() const;
  void setPriceClass(std::string_view value);
  std::optional<std::string> httpVersion() const;
  void setHttpVersion(std::string_view value);
  std::optional<bool> isIPV6Enabled() const;
  void setIsIPV6Enabled(bool value);
  // Read only: the product never edits the web ACL or the restrictions.
  std::optional<std::string> webACLId() const;
  bool hasRestrictions() const;

  std::vector<OriginRef> origins() const;
  std::optional<OriginRef> findOrigin(std::string_view id) const;
  // Appends an origin with Id and DomainName and updates the origin count.
  OriginRef addOrigin(std::string_view id, std::string_view domainName);

  std::optional<DefaultCacheBehaviorRef> defaultCacheBehavior() const;
  // The default cache behaviour, created empty at its place when absent.
  DefaultCacheBehaviorRef ensureDefaultCacheBehavior();

  std::vector<CustomErrorResponse> customErrorResponses() const;
  // Keeps the responses for which `keep` is true, in order and untouched, and updates the count.
  void retainCustomErrorResponses(const std::function<bool(const CustomErrorResponse&)>& keep);
  void appendCustomErrorResponse(const CustomErrorResponse& response);

  std::optional<ViewerCertificate> viewerCertificate() const;
  // Replaces the whole ViewerCertificate: members not set in `certificate` are gone afterwards.
  void setViewerCertificate(const ViewerCertificate& certificate);

  std::optional<LoggingConfig> logging() const;
  void setLogging(const LoggingConfig& logging);
  void removeLogging();

  // The normalised text `equivalent` compares; useful in test failure messages.
  std::string canonicalForm() const;

 private:
  explicit DistributionConfig(std::unique_ptr<pugi::xml_document> doc);

  std::unique_ptr<pugi::xml_document> doc_;
  pugi::xml_node root_;
};

// True when the service would treat the two configurations as the same (see above).
bool equivalent(const DistributionConfig& a, const DistributionConfig& b);

}  // namespace vorlis::aws::cloudfront
