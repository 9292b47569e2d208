#pragma once
// The emulator's CloudFront (REST-XML, API version 2020-05-31, global and signed for us-east-1):
// distributions, invalidations, tags, origin access controls and CloudFront Functions.
//
// Behaviour that the product relies on: every read answers an ETag and every mutation requires
// If-Match (412 PreconditionFailed on a mismatch, 400 InvalidIfMatchVersion without one); a
// distribution is "InProgress" after each change and "Deployed" after the configured delay (or on
// the control command "deploy"); caller references are idempotent and stay taken after deletion;
// GetDistributionConfig answers the configuration exactly as it was sent.
//
// Switchable behaviour (model.hpp, Behaviour): configurations as CloudFront returns them, with its
// defaults and list order (on with the emulator's realism option); the answer to an If-Match that
// is no ETag at all; DescribeFunction's stage when none is named; function tagging; the treatment
// of Tags inside CreateFunction, which AWS's model of the request does not have.
//
// Control actions (POST /_awsemu/cloudfront/<action>, JSON body):
//   settings                {"deploy_seconds": 0, "invalidation_seconds": 0}  (negative: on command)
//                           {"service_defaults": true, "malformed_if_match": "InvalidIfMatchVersion",
//                            "describe_function_default_stage": "LIVE", "function_tags": false,
//                            "create_function_tags": "apply" | "ignore" | "refuse"}
//   deploy                  {"distribution_id": "E…"}  (omitted: every distribution)
//   complete-invalidations  {"distribution_id": "E…"}  (omitted: every distribution)
//   state                   the distributions, functions and access controls, for inspection

#include <functional>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"
#include "awsemu/services/cloudfront/config_view.hpp"
#include "awsemu/services/cloudfront/model.hpp"
#include "core/expected.hpp"

namespace awsemu::cloudfront {

inline constexpr std::string_view kXmlNamespace = "http://cloudfront.amazonaws.com/doc/2020-05-31/";

// What the CDN edge needs to serve one distribution.
struct EdgeSite {
  std::string distributionId;
  std::string accountId;
  std::string arn;
  std::string domainName;
  std::string configXml;
  // The LIVE code of the default cache behaviour's viewer-request function, when it has one.
  std::optional<std::string> viewerRequestCode;
};

class CloudFront : public Service {
 public:
  explicit CloudFront(Runtime& runtime);

  std::string_view signingName() const override { return "cloudfront"; }
  ErrorStyle errorStyle() const override { return {Protocol::kRestXml, kXmlNamespace}; }
  std::string operationName(const Request& request) const override;
  std::string faultKey(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

  // The enabled distribution that has `host` as an alias (letter case ignored), or its default
  // domain name.
  std::optional<EdgeSite> siteForHost(std::string_view host) const;
  // Answers whether a certificate ARN of an account is issued and covers the given host names; set
  // by the assembly so that distributions can only name usable certificates.
  using CertificateCheck = std::function<bool(std::string_view arn, std::string_view accountId,
                                              const std::vector<std::string>& names)>;
  void setCertificateCheck(CertificateCheck check) { certificateCheck_ = std::move(check); }

  // Whether a certificate is named in any distribution that is not deleted (ACM's InUseBy).
  std::vector<std::string> distributionsUsingCertificate(std::string_view certificateArn) const;

  // One request as the operation handlers see it (services/cloudfront/call.hpp).
  struct Call;

 private:
  Response route(Call& call);
  // Distributions.
  Response createDistribution(Call& call, bool withTags);
  Response getDistribution(Call& call);
  Response getDistributionConfig(Call& call);
  Response updateDistribution(Call& call);
  Response deleteDistribution(Call& call);
  Response listDistributions(Call& call);
  // Invalidations.
  Response createInvalidation(Call& call);
  Response getInvalidation(Call& call);
  Response listInvalidations(Call& call);
  // Tags.
  Response listTags(Call& call);
  Response tagResource(Call& call);
  Response untagResource(Call& call);
  // Origin access controls.
  Response createOriginAccessControl(Call& call);
  Response getOriginAccessControl(Call& call, bool configOnly);
  Response updateOriginAccessControl(Call& call);
  Response deleteOriginAccessControl(Call& call);
  Response listOriginAccessControls(Call& call);
  // Functions.
  Response createFunction(Call& call);
  Response describeFunction(Call& call);
  Response getFunction(Call& call);
  Response updateFunction(Call& call);
  Response publishFunction(Call& call);
  Response deleteFunction(Call& call);
  Response listFunctions(Call& call);

  // Aliases free in every other distribution, origin access controls that exist, function
  // associations that name published functions of the account.
  std::optional<Response> checkReferences(Call& call, const ConfigView& view, std::string_view self);
  void appendDistributionXml(pugi::xml_node parent, const Distribution& d,
                             bool forceInProgress = false) const;
  void appendSummaryXml(pugi::xml_node parent, const Distribution& d) const;

  // Lookups; the caller holds mutex_.
  Distribution* findDistribution(std::string_view id, std::string_view account);
  Function* findFunction(std::string_view name, std::string_view account);
  OriginAccessControl* findOriginAccessControl(std::string_view id, std::string_view account);
  // The tags of the resource named by the request's Resource parameter, or the refusal.
  vorlis::expected<Tags*, Response> tagsOf(const Call& call);
  bool deployed(const Distribution& d) const;
  bool completed(const Invalidation& i) const;
  std::optional<Clock::TimePoint> after(double seconds) const;
  bool functionAssociated(std::string_view arn) const;
  bool accessControlInUse(std::string_view id) const;
  std::string distributionArn(const Distribution& d) const;
  std::string functionArn(const Function& f) const;
  // The configuration as answered: as stored, or as CloudFront returns it (Behaviour).
  std::string presentedConfig(const Distribution& d) const;
  // The timing and behaviour switches, as the settings control action and the state file hold them;
  // the caller holds mutex_.
  nlohmann::json settingsJson() const;
  void applySettings(const nlohmann::json& settings);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::vector<Distribution> distributions_;
  std::vector<Invalidation> invalidations_;
  std::vector<OriginAccessControl> accessControls_;
  std::vector<Function> functions_;
  Timing timing_;
  Behaviour behaviour_;
  CertificateCheck certificateCheck_;
};

}  // namespace awsemu::cloudfront
