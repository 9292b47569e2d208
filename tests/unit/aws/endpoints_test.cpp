// Endpoint resolution: the aws partition's standard endpoints and the override precedence.

#include "aws/endpoints.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorlis::aws {
namespace {

// Builds an EnvLookup over a fixed map, so each test decides the whole environment and the
// process's real variables never reach the resolver. The map is moved into the closure, which owns
// it and may outlive this call. An absent name gives nullopt while a variable set to "" gives an
// empty string, so a case can tell unset from set but empty.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Regional services put the region into the host and sign with it: S3 in eu-west-1 gives
// s3.eu-west-1.amazonaws.com. CloudFront and IAM have one global host and sign for us-east-1
// whatever region is passed, so ap-southeast-2 still yields iam.amazonaws.com.
TEST(Endpoints, StandardEndpointsOfTheAwsPartition) {
  struct Case {
    Service service;
    std::string region;
    std::string host;
    std::string signingRegion;
  } cases[] = {
      {Service::kS3, "eu-west-1", "s3.eu-west-1.amazonaws.com", "eu-west-1"},
      {Service::kS3, "us-east-1", "s3.us-east-1.amazonaws.com", "us-east-1"},
      {Service::kCloudFront, "eu-west-1", "cloudfront.amazonaws.com", "us-east-1"},
      {Service::kIam, "ap-southeast-2", "iam.amazonaws.com", "us-east-1"},
      {Service::kSts, "eu-central-1", "sts.eu-central-1.amazonaws.com", "eu-central-1"},
      {Service::kAcm, "us-east-1", "acm.us-east-1.amazonaws.com", "us-east-1"},
      {Service::kCloudWatch, "us-east-1", "monitoring.us-east-1.amazonaws.com", "us-east-1"},
  };
  // With no variables set nothing can override the endpoint, which is why every case also expects
  // overridden to be false.
  EndpointResolver resolver(envOf({}));
  for (const auto& c : cases) {
    Result<Endpoint> e = resolver.resolve(c.service, c.region);
    ASSERT_TRUE(e) << c.host << ": " << e.error().message();
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->signingRegion, c.signingRegion);
    EXPECT_EQ(e->baseUrl(), "https://" + c.host);
    EXPECT_FALSE(e->overridden);
  }
}

// A regional host is built from the region text, so the region must be a single lowercase host
// label: empty text, dots, capitals and spaces all fail. The last two are well-formed labels but
// belong to the China and GovCloud partitions, whose hosts differ.
TEST(Endpoints, RejectsRegionsThatAreNotHostLabelsOrOutsideThePartition) {
  EndpointResolver resolver(envOf({}));
  for (std::string region : {"", "eu-west-1.evil.com", "EU-WEST-1", "eu west", "cn-north-1", "us-gov-west-1"})
    EXPECT_FALSE(resolver.resolve(Service::kS3, region)) << region;
  // Global services do not use the region for their host.
  EXPECT_TRUE(resolver.resolve(Service::kCloudFront, ""));
}

// Each of the first four cases drops the winner of the one before, so the result walks down the
// order a, d, b, c. Every source has its own host and port, which makes the base URL show which
// source won.
TEST(Endpoints, OverridePrecedence) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    // Filled in the order profile endpoint_url, service sections keyed by id, and the flag that
    // ignores configured endpoints.
    ConfigEndpoints config;
    std::string expected;  // base URL, "" for the standard endpoint
  } cases[] = {
      {"service variable wins",
       {{"AWS_ENDPOINT_URL_S3", "http://a:1"}, {"AWS_ENDPOINT_URL", "http://b:2"}},
       {"http://c:3", {{"s3", "http://d:4"}}, false},
       "http://a:1"},
      {"config service section next",
       {{"AWS_ENDPOINT_URL", "http://b:2"}},
       {"http://c:3", {{"s3", "http://d:4"}}, false},
       "http://d:4"},
      {"global variable next", {{"AWS_ENDPOINT_URL", "http://b:2"}}, {"http://c:3", {}, false}, "http://b:2"},
      {"profile endpoint_url last", {}, {"http://c:3", {}, false}, "http://c:3"},
      {"other service's variable ignored", {{"AWS_ENDPOINT_URL_STS", "http://e:5"}}, {}, ""},
      {"ignored by variable",
       {{"AWS_ENDPOINT_URL", "http://b:2"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       {},
       ""},
      {"ignored by profile", {{"AWS_ENDPOINT_URL", "http://b:2"}}, {std::nullopt, {}, true}, ""},
      {"empty variable falls through",
       {{"AWS_ENDPOINT_URL_S3", ""}},
       {"http://c:3", {}, false},
       "http://c:3"},
  };
  for (const auto& c : cases) {
    EndpointResolver resolver(envOf(c.env), c.config);
    Result<Endpoint> e = resolver.resolve(Service::kS3, "eu-west-1");
    ASSERT_TRUE(e) << c.name << ": " << e.error().message();
    if (c.expected.empty()) {
      EXPECT_FALSE(e->overridden) << c.name;
    } else {
      EXPECT_TRUE(e->overridden) << c.name;
      EXPECT_EQ(e->baseUrl(), c.expected) << c.name;
      EXPECT_EQ(e->signingRegion, "eu-west-1") << c.name;
    }
  }
}

// The variable suffix can differ from the host name: CloudWatch is served from monitoring.* but is
// overridden through AWS_ENDPOINT_URL_CLOUDWATCH.
TEST(Endpoints, ServiceVariablesUseTheServiceIds) {
  EndpointResolver resolver(envOf({{"AWS_ENDPOINT_URL_CLOUDFRONT", "http://127.0.0.1:9000"},
                                   {"AWS_ENDPOINT_URL_CLOUDWATCH", "http://127.0.0.1:9001"}}));
  auto cf = resolver.resolve(Service::kCloudFront, "eu-west-1");
  ASSERT_TRUE(cf);
  EXPECT_EQ(cf->authority(), "127.0.0.1:9000");
  // The global signing region survives an override, even though eu-west-1 was passed in.
  EXPECT_EQ(cf->signingRegion, "us-east-1");
  auto cw = resolver.resolve(Service::kCloudWatch, "us-east-1");
  ASSERT_TRUE(cw);
  EXPECT_EQ(cw->port, 9001);
}

TEST(Endpoints, ParsesOverrideUrls) {
  struct Case {
    std::string url;
    bool ok;
    std::string authority;
    std::string basePath;
  } cases[] = {
      {"http://127.0.0.1:4566", true, "127.0.0.1:4566", ""},
      {"https://s3.example.net/", true, "s3.example.net", ""},
      {"https://s3.example.net:443/base/", true, "s3.example.net", "/base"},
      {"http://localhost:80", true, "localhost", ""},
      {"http://[::1]:9000", true, "[::1]:9000", ""},
      {"ftp://x", false, "", ""},
      {"localhost:4566", false, "", ""},
      {"http://", false, "", ""},
      {"http://h:0", false, "", ""},
      {"http://h:99999", false, "", ""},
      {"http://h:12a", false, "", ""},
      {"http://user:pw@h", false, "", ""},
      {"http://h/?q=1", false, "", ""},
  };
  for (const auto& c : cases) {
    Result<Endpoint> e = parseEndpointUrl(c.url);
    EXPECT_EQ(static_cast<bool>(e), c.ok) << c.url;
    // Both conditions are needed: a URL accepted by mistake has already been reported above and
    // has no expected parts to compare.
    if (e && c.ok) {
      EXPECT_EQ(e->authority(), c.authority) << c.url;
      EXPECT_EQ(e->basePath, c.basePath) << c.url;
    }
  }
}

// A bucket becomes part of the host only if it is a plain DNS label of sufficient length. Dotted
// names go into the path because a wildcard certificate covers just one label. An overridden
// endpoint keeps its host and puts the bucket after its base path: "/base" and "site-bucket-1"
// give "/base/site-bucket-1".
TEST(Endpoints, S3Addressing) {
  Endpoint standard;
  standard.host = "s3.eu-west-1.amazonaws.com";
  Endpoint local = *parseEndpointUrl("http://127.0.0.1:4566/base");
  struct Case {
    const Endpoint* endpoint;
    std::string bucket;
    std::string authority;
    std::string prefix;
  } cases[] = {
      {&standard, "site-bucket-1", "site-bucket-1.s3.eu-west-1.amazonaws.com", ""},
      {&standard, "www.example.com", "s3.eu-west-1.amazonaws.com", "/www.example.com"},
      {&standard, "Upper", "s3.eu-west-1.amazonaws.com", "/Upper"},
      {&standard, "ab", "s3.eu-west-1.amazonaws.com", "/ab"},
      {&standard, "-lead", "s3.eu-west-1.amazonaws.com", "/-lead"},
      {&standard, "", "s3.eu-west-1.amazonaws.com", ""},
      {&local, "site-bucket-1", "127.0.0.1:4566", "/base/site-bucket-1"},
  };
  for (const auto& c : cases) {
    S3Address a = s3Address(*c.endpoint, c.bucket);
    EXPECT_EQ(a.authority, c.authority) << c.bucket;
    EXPECT_EQ(a.pathPrefix, c.prefix) << c.bucket;
  }
}

}  // namespace
}  // namespace vorlis::aws
