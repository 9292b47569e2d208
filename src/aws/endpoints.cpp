/*
 * Decides which host, port, base path and signing region a request to an AWS service uses.
 * EndpointResolver::resolve checks the region, then looks for a configured override URL, and
 * builds the standard AWS host name only when none applies. Overrides go through parseEndpointUrl,
 * which marks the result as overridden. s3Address reads that mark later to choose between putting
 * the bucket in the host name and putting it in the path.
 */
#include "aws/endpoints.hpp"

#include <cstdlib>

#include "core/quote.hpp"

namespace vorlis::aws {
namespace {

// The first row doubles as the fallback of serviceInfo, so a service without a row would silently
// get the S3 values.
constexpr ServiceInfo kServices[] = {
    {Service::kS3, "S3", "S3", "s3", "s3", Protocol::kRestXml, "2006-03-01", ""},
    {Service::kCloudFront, "CloudFront", "CLOUDFRONT", "cloudfront", "cloudfront", Protocol::kRestXml,
     "2020-05-31", ""},
    {Service::kAcm, "ACM", "ACM", "acm", "acm", Protocol::kJson11, "2015-12-08", "CertificateManager"},
    {Service::kIam, "IAM", "IAM", "iam", "iam", Protocol::kQuery, "2010-05-08", ""},
    {Service::kSts, "STS", "STS", "sts", "sts", Protocol::kQuery, "2011-06-15", ""},
    {Service::kCloudWatch, "CloudWatch", "CLOUDWATCH", "cloudwatch", "monitoring", Protocol::kQuery,
     "2010-08-01", ""},
};

// Accepts exactly these three spellings; "1", "yes" and an empty string count as false.
bool isTrue(std::string_view v) {
  return v == "true" || v == "TRUE" || v == "True";
}

// A region is a DNS label sequence we put into host names, so it is checked strictly.
Status validateRegion(std::string_view region) {
  if (region.empty()) return fail("AWS region is not set");
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return fail("invalid AWS region {}", quote(region));
  }
  // These names pass the character check above, but resolve only builds hosts under amazonaws.com
  // with us-east-1 as the global signing region, so they are refused here.
  if (region.starts_with("cn-") || region.starts_with("us-gov-") || region.starts_with("us-iso"))
    return fail("AWS region {} is outside the aws partition", region);
  return {};
}

}  // namespace

const ServiceInfo& serviceInfo(Service service) {
  for (const auto& info : kServices)
    if (info.service == service) return info;
  return kServices[0];
}

EnvLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy. A variable set to nothing comes back as an empty string, not nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string Endpoint::authority() const {
  // Port 0 means none was given. https with 443 yields just the host, while http with 443 keeps
  // ":443".
  bool defaultPort = port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return defaultPort ? host : host + ":" + std::to_string(port);
}

std::string Endpoint::baseUrl() const {
  return scheme + "://" + authority() + basePath;
}

Result<Endpoint> parseEndpointUrl(std::string_view url) {
  Endpoint e;
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail("endpoint URL {} has no scheme", quote(url));
  e.scheme = std::string(url.substr(0, sep));
  if (e.scheme != "http" && e.scheme != "https")
    return fail("endpoint URL {} must use http or https", quote(url));
  std::string_view rest = url.substr(sep + 3);
  std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    if (rest[slash] != '/') return fail("endpoint URL {} must not have a query or fragment", quote(url));
    std::string_view path = rest.substr(slash);
    if (path.find_first_of("?#") != std::string_view::npos)
      return fail("endpoint URL {} must not have a query or fragment", quote(url));
    // Dropping trailing slashes turns "/" into an empty base path and keeps s3Address from
    // producing a double slash before the bucket.
    while (path.ends_with("/"))
      path.remove_suffix(1);
    e.basePath = std::string(path);
  }
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return fail("endpoint URL {} has no usable host", quote(url));
  // A colon starts a port only when it follows any closing bracket, so "[::1]:9000" splits into
  // host "[::1]" and port 9000, while "[::1]" has no port.
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view portText = authority.substr(colon + 1);
    int port = 0;
    // Five digits at most keep the sum below within 99999, so it cannot overflow before the range
    // check.
    if (portText.empty() || portText.size() > 5) return fail("endpoint URL {} has a bad port", quote(url));
    for (char c : portText) {
      if (c < '0' || c > '9') return fail("endpoint URL {} has a bad port", quote(url));
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return fail("endpoint URL {} has a bad port", quote(url));
    e.port = port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("endpoint URL {} has no usable host", quote(url));
  e.host = std::string(authority);
  e.overridden = true;
  return e;
}

EndpointResolver::EndpointResolver(EnvLookup env, ConfigEndpoints config)
    : env_(env ? std::move(env) : processEnvironment()), config_(std::move(config)) {}

Result<Endpoint> EndpointResolver::resolve(Service service, std::string_view region) const {
  const ServiceInfo& info = serviceInfo(service);
  bool global = service == Service::kCloudFront || service == Service::kIam;
  std::string signingRegion = global ? "us-east-1" : std::string(region);
  // Runs before overrides are considered, so a regional service needs a valid region even with a
  // custom endpoint.
  if (!global) VORLIS_TRY(validateRegion(region));

  bool ignore = config_.ignoreConfiguredEndpointUrls;
  // When the variable is set it replaces the configured flag in both directions: "false" turns
  // overrides back on.
  if (auto v = env_("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) ignore = isTrue(*v);
  if (!ignore) {
    std::optional<std::string> url;
    std::string source;
    std::string serviceVar = "AWS_ENDPOINT_URL_" + std::string(info.envSuffix);
    // The first non-empty source wins: service variable, service config entry, general variable,
    // general config entry. Empty values fall through to the next.
    if (auto v = env_(serviceVar); v && !v->empty()) {
      url = *v;
      source = serviceVar;
    } else if (auto it = config_.services.find(info.configKey);
               it != config_.services.end() && !it->second.empty()) {
      url = it->second;
      source = fmt::format("services {} endpoint_url", info.configKey);
    } else if (auto g = env_("AWS_ENDPOINT_URL"); g && !g->empty()) {
      url = *g;
      source = "AWS_ENDPOINT_URL";
    } else if (config_.endpointUrl && !config_.endpointUrl->empty()) {
      url = *config_.endpointUrl;
      source = "endpoint_url";
    }
    if (url) {
      Result<Endpoint> parsed = parseEndpointUrl(*url);
      // A malformed override ends the lookup with an error naming its source; no lower-ranked
      // source or AWS host is tried instead.
      if (!parsed) return fail(wrap(fmt::format("endpoint override {}", source), parsed.error()));
      parsed->signingRegion = signingRegion;
      return parsed;
    }
  }

  Endpoint e;
  e.signingRegion = signingRegion;
  switch (service) {
    case Service::kCloudFront:
      e.host = "cloudfront.amazonaws.com";
      break;
    case Service::kIam:
      e.host = "iam.amazonaws.com";
      break;
    case Service::kS3:
      e.host = fmt::format("s3.{}.amazonaws.com", region);
      break;
    case Service::kSts:
      e.host = fmt::format("sts.{}.amazonaws.com", region);
      break;
    case Service::kAcm:
      e.host = fmt::format("acm.{}.amazonaws.com", region);
      break;
    case Service::kCloudWatch:
      e.host = fmt::format("monitoring.{}.amazonaws.com", region);
      break;
  }
  return e;
}

// Dots are refused although S3 allows them in bucket names, because a wildcard TLS certificate
// covers a single label: "my.bucket" gives false, "my-bucket" true.
bool s3VirtualHostable(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  for (char c : bucket)
    if (!alnum(c) && c != '-') return false;
  return true;
}

S3Address s3Address(const Endpoint& endpoint, std::string_view bucket) {
  if (bucket.empty()) return {endpoint.authority(), endpoint.basePath};
  // For "my-bucket" in eu-west-1 the host becomes "my-bucket.s3.eu-west-1.amazonaws.com".
  // Overridden endpoints keep their host, since a custom server may not resolve bucket subdomains,
  // and get "/my-bucket" appended to the base path.
  if (!endpoint.overridden && s3VirtualHostable(bucket)) {
    Endpoint virtualHost = endpoint;
    virtualHost.host = std::string(bucket) + "." + endpoint.host;
    return {virtualHost.authority(), endpoint.basePath};
  }
  return {endpoint.authority(), endpoint.basePath + "/" + std::string(bucket)};
}

}  // namespace vorlis::aws
