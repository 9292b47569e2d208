#pragma once
// The services this product calls, their names, and where each one is reached: the standard
// endpoints of the `aws` partition, or an override from AWS_ENDPOINT_URL_<SERVICE>, the profile's
// per-service `endpoint_url`, AWS_ENDPOINT_URL or the profile's `endpoint_url`, in that order of
// precedence (AWS_IGNORE_CONFIGURED_ENDPOINT_URLS or the profile's
// `ignore_configured_endpoint_urls` turns all of them off), as the official SDKs do.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::aws {

enum class Service { kS3, kCloudFront, kAcm, kIam, kSts, kCloudWatch };
enum class Protocol { kRestXml, kQuery, kJson11 };

struct ServiceInfo {
  Service service;
  std::string_view id;           // "S3", "CloudFront", "ACM", "IAM", "STS", "CloudWatch" (error texts)
  std::string_view envSuffix;    // AWS_ENDPOINT_URL_<envSuffix>
  std::string_view configKey;    // key of the profile's `services` section
  std::string_view signingName;  // SigV4 service name
  Protocol protocol;
  std::string_view apiVersion;        // Query and REST API version
  std::string_view jsonTargetPrefix;  // JSON 1.1 X-Amz-Target prefix ("CertificateManager")
};
const ServiceInfo& serviceInfo(Service service);

// Looks up one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
EnvLookup processEnvironment();

// Endpoint settings of the selected profile in the shared config file; the credentials layer reads
// the file and fills this in.
struct ConfigEndpoints {
  std::optional<std::string> endpointUrl;                    // profile `endpoint_url`
  std::map<std::string, std::string, std::less<>> services;  // `services` section: configKey -> endpoint_url
  bool ignoreConfiguredEndpointUrls = false;                 // profile `ignore_configured_endpoint_urls`
};

struct Endpoint {
  std::string scheme = "https";
  std::string host;      // without port
  int port = 0;          // 0: the scheme's default
  std::string basePath;  // path of an override URL without trailing '/', usually ""
  std::string signingRegion;
  bool overridden = false;  // an override is in effect (S3 then uses path-style addressing)

  // "host" or "host:port", as sent in the Host header and signed.
  std::string authority() const;
  // "scheme://authority" + basePath.
  std::string baseUrl() const;
};

class EndpointResolver {
 public:
  explicit EndpointResolver(EnvLookup env = processEnvironment(), ConfigEndpoints config = {});

  // The endpoint of `service` for a client in `region`. Global services (CloudFront, IAM) ignore
  // the region and are signed for us-east-1. Fails on a malformed region or override URL, or a
  // region outside the aws partition.
  Result<Endpoint> resolve(Service service, std::string_view region) const;

 private:
  EnvLookup env_;
  ConfigEndpoints config_;
};

// Parses an override URL ("http://127.0.0.1:4566", "https://s3.example.net/base").
Result<Endpoint> parseEndpointUrl(std::string_view url);

// Where an S3 request for `bucket` goes: virtual-hosted ("bucket.s3.<region>.amazonaws.com") when
// the bucket name is a DNS label that TLS wildcard certificates cover, path-style
// ("s3.<region>.amazonaws.com/bucket") otherwise and always with an overridden endpoint.
struct S3Address {
  std::string authority;   // Host header value
  std::string pathPrefix;  // "" or "/bucket" (plus an override's base path); the key path follows
};
S3Address s3Address(const Endpoint& endpoint, std::string_view bucket);
// True when `bucket` can be addressed as a subdomain over TLS: 3 to 63 lower-case letters, digits
// and hyphens, starting and ending with a letter or digit, no dots.
bool s3VirtualHostable(std::string_view bucket);

}  // namespace vorlis::aws
