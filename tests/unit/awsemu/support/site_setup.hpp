#pragma once
// Building blocks of CloudFront tests: configuration documents and the resources a distribution
// refers to (an issued certificate, an origin access control, a published function).

#include <string>
#include <vector>

#include "support/service_client.hpp"

namespace awsemu::servicetest {

struct DistributionSpec {
  std::string callerReference = "ref-1";
  std::vector<std::string> aliases = {"www.example.org"};
  std::string comment = "Managed by plovik for www.example.org";
  bool enabled = true;
  std::string bucket = "site-bucket";
  std::string originPath;
  std::string accessControlId;
  std::string certificateArn;
  std::string functionArn;  // viewer-request on the default behaviour
  std::string responseHeadersPolicyId;
  std::string errorPagePath;  // 403 → this page with 404
  std::string defaultRootObject = "index.html";
};

// <DistributionConfig> in the form CloudFront's clients send.
std::string distributionConfig(const DistributionSpec& spec);
// <DistributionConfigWithTags> with the given tags.
std::string distributionWithTags(const DistributionSpec& spec,
                                 const std::vector<std::pair<std::string, std::string>>& tags);

// Requests a certificate for the names and issues it; returns its ARN.
std::string issuedCertificate(const Client& client, const std::vector<std::string>& names);
// Creates an origin access control for S3 and returns its id.
std::string accessControl(const Client& client, const std::string& name);
// Creates and publishes a function; returns its ARN.
std::string publishedFunction(const Client& client, const std::string& name, const std::string& code);

std::string base64(std::string_view text);

}  // namespace awsemu::servicetest
