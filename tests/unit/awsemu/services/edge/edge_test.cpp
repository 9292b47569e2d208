// The CDN edge over HTTPS under the site's host names: the viewer-request function, origin path,
// custom error responses, security headers, and the bucket policy deciding what CloudFront reads;
// the function runner the edge starts.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "awsemu/services/js/runner_process.hpp"
#include "support/service_client.hpp"
#include "support/site_setup.hpp"

namespace awsemu::servicetest {
namespace {

// Directory routing with the canonical host www.example.org.
const std::string kRouting = R"JS(function handler(event) {
  var request = event.request;

  var host = request.headers.host && request.headers.host.value;
  if (host && host.toLowerCase() !== "www.example.org") {
    var query = [];
    for (var key in request.querystring) {
      var item = request.querystring[key];
      if (item.multiValue) {
        for (var i = 0; i < item.multiValue.length; i++) query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.multiValue[i].value));
      } else query.push(encodeURIComponent(key) + '=' + encodeURIComponent(item.value));
    }
    return {statusCode: 301, statusDescription: 'Moved Permanently', headers: {location: {value: 'https://' + "www.example.org" + request.uri + (query.length ? '?' + query.join('&') : '')}}};
  }
  if (request.uri.endsWith('/')) {
    request.uri += "index.html";
  } else {
    var segment = request.uri.substring(request.uri.lastIndexOf('/') + 1);
    if (segment.indexOf('.') === -1) request.uri += '/' + "index.html";
  }
  return request;
})JS";

// Sets up a bucket with one release and a distribution in front of it, but leaves out the bucket
// policy. Tests that expect content call grantRead first; the one about the missing grant relies
// on its absence.
class EdgeTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the setup would go on with a client that may not be ready.
    if (HasFatalFailure()) return;
    ASSERT_EQ(client->s3("PUT", "/site-bucket").status, 200);
    for (auto [key, body] :
         std::vector<std::pair<std::string, std::string>>{{"index.html", "<h1>home</h1>"},
                                                          {"docs/index.html", "<h1>docs</h1>"},
                                                          {"404.html", "<h1>not here</h1>"},
                                                          {".release.json", "{}"}}) {
      ASSERT_EQ(client->s3("PUT", "/site-bucket/_vorlis/releases/r1/" + key, {}, body).status, 200) << key;
    }
    DistributionSpec spec;
    spec.aliases = {"www.example.org", "example.org"};
    spec.certificateArn = issuedCertificate(*client, spec.aliases);
    spec.accessControlId = accessControl(*client, "vorlis-site-bucket");
    spec.functionArn = publishedFunction(*client, "vorlis-route-site", kRouting);
    // Prefixed to the path the function returns: "/docs/index.html" is read from the key
    // _vorlis/releases/r1/docs/index.html.
    spec.originPath = "/_vorlis/releases/r1";
    spec.errorPagePath = "/404.html";
    spec.responseHeadersPolicyId = "67f7725c-6f97-4210-82d7-5512b31e9d03";
    Reply created = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
    ASSERT_EQ(created.status, 201) << created.body;
    distributionArn = created.xml("ARN");
  }

  // Lets CloudFront read the bucket on behalf of this distribution only, so it needs the
  // distributionArn that SetUp stores. The second statement denies the release manifests, and an
  // explicit Deny outweighs the Allow on the whole bucket. Doubled braces are literal ones for
  // fmt; {0} is the ARN in both statements.
  void grantRead() {
    std::string policy = fmt::format(
        R"({{"Statement":[{{"Action":"s3:GetObject","Condition":{{"StringEquals":{{"AWS:SourceArn":"{0}"}}}},"Effect":"Allow","Principal":{{"Service":"cloudfront.amazonaws.com"}},"Resource":"arn:aws:s3:::site-bucket/*","Sid":"Read"}},)"
        R"({{"Action":"s3:GetObject","Condition":{{"StringEquals":{{"AWS:SourceArn":"{0}"}}}},"Effect":"Deny","Principal":{{"Service":"cloudfront.amazonaws.com"}},"Resource":"arn:aws:s3:::site-bucket/_vorlis/releases/*/.release.json","Sid":"Manifests"}}],"Version":"2012-10-17"}})",
        distributionArn);
    Reply put = client->s3("PUT", "/site-bucket", "policy", policy);
    // Integer division accepts any 2xx status, so 200 and 204 both pass.
    ASSERT_EQ(put.status / 100, 2) << put.body;
  }

  std::string distributionArn;
};

TEST_F(EdgeTest, ServesTheReleaseThroughTheRoutingFunction) {
  grantRead();
  struct Case {
    std::string host;
    std::string target;
    int status;
    std::string body;
  };
  // "/" becomes "/index.html", and "/docs", whose last segment has no dot, becomes
  // "/docs/index.html". The upper-case host is lowered before the comparison, so it is not
  // redirected. "/missing.css" has a dot and stays as it is. "/.release.json" exists in the bucket
  // but is denied by the policy, and the viewer gets the same 404 page as for an absent file.
  const std::vector<Case> cases = {
      {"www.example.org", "/", 200, "<h1>home</h1>"},
      {"WWW.EXAMPLE.ORG", "/docs", 200, "<h1>docs</h1>"},
      {"www.example.org", "/docs/", 200, "<h1>docs</h1>"},
      {"www.example.org", "/missing.css", 404, "<h1>not here</h1>"},
      {"www.example.org", "/.release.json", 404, "<h1>not here</h1>"},
  };
  for (const auto& c : cases) {
    Reply reply = client->edge(c.host, c.target);
    EXPECT_EQ(reply.status, c.status) << c.host << c.target;
    EXPECT_EQ(reply.body, c.body) << c.host << c.target;
    // Checked for each case, so the security headers must be on error pages as well as on content.
    EXPECT_EQ(reply.header("Strict-Transport-Security"), "max-age=31536000") << c.target;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  }
}

// What viewers download counts beside what the service listeners send: one round trip per page
// fetched after the one before, and the bodies' bytes (a HEAD's none).
TEST_F(EdgeTest, ViewerExchangesCountTowardsTheCriticalPathAndTheBytesSent) {
  grantRead();
  // Reset only after the setup and the policy upload, whose exchanges would otherwise be counted
  // too.
  client->control("POST", "counters/reset");
  Reply home = client->edge("www.example.org", "/");
  Reply docs = client->edge("www.example.org", "/docs/");
  EXPECT_EQ(client->edge("www.example.org", "/", "HEAD").status, 200);
  nlohmann::json counters = client->control("GET", "counters");
  // Two GETs and one HEAD, one after the other, make 3. The HEAD adds a round trip but no bytes,
  // so the sum below is 13 + 13 = 26.
  EXPECT_EQ(counters["critical_path"], 3);
  EXPECT_EQ(counters["body_bytes_sent"], home.body.size() + docs.body.size());
  EXPECT_EQ(home.body, "<h1>home</h1>");
}

TEST_F(EdgeTest, RedirectsOtherHostsToTheCanonicalOne) {
  grantRead();
  // The function builds the Location anew: both values of "a" are kept in order, and "b" without a
  // value comes out as "b=". The path stays "/docs" because the redirect returns before index.html
  // is appended.
  Reply reply = client->edge("example.org", "/docs?a=1&a=2&b");
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.header("Location"), "https://www.example.org/docs?a=1&a=2&b=");
  // No distribution has this alias, so the edge refuses the request before a routing function
  // could redirect it.
  EXPECT_EQ(client->edge("unknown.example.net", "/").status, 403);
}

TEST_F(EdgeTest, NothingIsServedWithoutTheBucketPolicyGrant) {
  // The custom error page lies in the same unreadable bucket, so the plain 403 comes through and
  // not the 404 page.
  Reply reply = client->edge("www.example.org", "/");
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("AccessDenied"), std::string::npos) << reply.body;
}

TEST_F(EdgeTest, FailingFunctionAnswers503) {
  grantRead();
  DistributionSpec spec;
  // Sets this distribution apart from the one SetUp already created with the default reference.
  spec.callerReference = "broken";
  spec.aliases = {"broken.example.org"};
  spec.certificateArn = issuedCertificate(*client, spec.aliases);
  spec.accessControlId = accessControl(*client, "vorlis-broken");
  spec.functionArn =
      publishedFunction(*client, "vorlis-route-broken", "function handler(event) { throw new Error('x'); }");
  ASSERT_EQ(client->cloudfront("POST", "distribution", {}, distributionConfig(spec)).status, 201);
  // The bucket policy names only the first distribution, so reaching the origin would be refused.
  // Getting 503 shows that the request ends at the throwing function.
  EXPECT_EQ(client->edge("broken.example.org", "/").status, 503);
}

// The runner named in the emulator's options is the one the edge starts: here a script that notes
// each start and hands over to the real runner.
TEST(EdgeRunner, FunctionsRunInTheRunnerOfTheOptions) {
  auto real = js::defaultFunctionRunner();
  ASSERT_TRUE(real) << real.error().message();
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("awsemu-runner-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "runner";
  const std::filesystem::path marker = dir / "started";
  {
    // The scope closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run.
    std::ofstream out(script);
    // The note goes to the marker file and not to standard output, which belongs to the real
    // runner. With exec the runner takes over the shell's process, so whoever started the script
    // deals with the runner directly.
    out << "#!/bin/sh\necho started >> '" << marker.string() << "'\nexec '" << real->string() << "'\n";
  }
  // A file made by ofstream is not executable, so the script could not be started without this.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  Options options;
  options.functionRunner = script;
  auto started = Emulator::start(options, assembleAll);
  ASSERT_TRUE(started) << started.error().message();
  Client client(**started, adminKey());
  DistributionSpec spec;
  spec.aliases = {"www.example.org"};
  spec.certificateArn = issuedCertificate(client, spec.aliases);
  // The function answers by itself, so this distribution needs no bucket content or policy, and a
  // 418 can only come from the function having run.
  spec.functionArn =
      publishedFunction(client, "vorlis-route",
                        "function handler(e) { return {statusCode: 418, statusDescription: 'Teapot'}; }");
  ASSERT_EQ(client.cloudfront("POST", "distribution", {}, distributionConfig(spec)).status, 201);
  EXPECT_EQ(client.edge("www.example.org", "/").status, 418);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);

  Options missing;
  // The directory has just been removed, so the path that worked above now names nothing. Start
  // itself has to fail, instead of the first request that needs a function.
  missing.functionRunner = dir / "runner";
  EXPECT_FALSE(Emulator::start(missing, assembleAll));
}

}  // namespace
}  // namespace awsemu::servicetest
