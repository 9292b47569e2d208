// CloudFront's switchable behaviour: configurations returned as the real service writes them (the
// emulator's realism option), and the behaviours AWS does not document, each answerable both ways.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "support/service_client.hpp"
#include "support/site_setup.hpp"

namespace awsemu::servicetest {
namespace {

// The names of the element children of the element `path` ("DistributionConfig/ViewerCertificate").
std::vector<std::string> childNames(const std::string& body, const std::string& path) {
  // The document owns the parsed text and dies on return, so the names are copied into strings. A
  // path that does not exist gives a null node without children and thus an empty list, which then
  // fails the comparison instead of crashing.
  pugi::xml_document doc;
  doc.load_string(body.c_str());
  std::vector<std::string> names;
  for (pugi::xml_node c : doc.first_element_by_path(path.c_str()).children())
    names.emplace_back(c.name());
  return names;
}

// Returns the text directly inside the element at the path. A missing element and an empty one
// both give an empty string, so this cannot tell them apart; use childNames to check presence.
std::string textAt(const std::string& body, const std::string& path) {
  pugi::xml_document doc;
  doc.load_string(body.c_str());
  return doc.first_element_by_path(path.c_str()).text().get();
}

// An emulator started with the realism option, as `awsemu --realism` runs.
class ServiceDefaultsTest : public ::testing::Test {
 protected:
  // Starts its own emulator because the option has to be set before the start. A failed start
  // returns from here with a fatal failure, and the test body is then not run.
  void SetUp() override {
    Options options;
    options.realism = true;
    auto started = Emulator::start(options, assembleAll);
    ASSERT_TRUE(started) << started.error().message();
    emu = std::move(*started);
    client = std::make_unique<Client>(*emu, adminKey());
  }

  // Declared before the client, which is built from a reference to it. Members are destroyed in
  // reverse order, so the client goes first.
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<Client> client;
};

TEST_F(ServiceDefaultsTest, ReturnedConfigurationsCarryTheDefaultsAndOrderOfTheService) {
  DistributionSpec spec;
  // The order matters: it differs from the order expected in the answer further down, so an
  // emulator that merely echoed the list would fail.
  spec.aliases = {"www.example.org", "example.org", "static.example.org"};
  // One certificate for all three names, since an alias not covered by its certificate is refused.
  spec.certificateArn = issuedCertificate(*client, spec.aliases);
  Reply created = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.xml("Id");
  Reply got = client->cloudfront("GET", "distribution/" + id + "/config");
  ASSERT_EQ(got.status, 200) << got.body;
  const std::string& body = got.body;

  // Every member the request left out, in the model's order.
  EXPECT_EQ(childNames(body, "DistributionConfig"),
            (std::vector<std::string>{"CallerReference", "Aliases", "DefaultRootObject", "Origins",
                                      "OriginGroups", "DefaultCacheBehavior", "CacheBehaviors",
                                      "CustomErrorResponses", "Comment", "Logging", "PriceClass", "Enabled",
                                      "ViewerCertificate", "Restrictions", "WebACLId", "HttpVersion",
                                      "IsIPV6Enabled", "ContinuousDeploymentPolicyId", "Staging"}));
  EXPECT_EQ(childNames(body, "DistributionConfig/ViewerCertificate"),
            (std::vector<std::string>{"CloudFrontDefaultCertificate", "ACMCertificateArn", "SSLSupportMethod",
                                      "MinimumProtocolVersion", "Certificate", "CertificateSource"}));
  // The ARN sent as ACMCertificateArn is repeated in a second element, with the source named
  // beside it. The request builder supplies neither as a separate setting here.
  EXPECT_EQ(textAt(body, "DistributionConfig/ViewerCertificate/Certificate"), spec.certificateArn);
  EXPECT_EQ(textAt(body, "DistributionConfig/ViewerCertificate/CertificateSource"), "acm");
  EXPECT_EQ(childNames(body, "DistributionConfig/Origins/Items/Origin"),
            (std::vector<std::string>{"Id", "DomainName", "OriginPath", "CustomHeaders", "S3OriginConfig",
                                      "ConnectionAttempts", "ConnectionTimeout", "OriginShield",
                                      "OriginAccessControlId"}));
  EXPECT_EQ(childNames(body, "DistributionConfig/DefaultCacheBehavior"),
            (std::vector<std::string>{"TargetOriginId", "TrustedSigners", "TrustedKeyGroups",
                                      "ViewerProtocolPolicy", "AllowedMethods", "SmoothStreaming", "Compress",
                                      "LambdaFunctionAssociations", "FunctionAssociations",
                                      "FieldLevelEncryptionId", "CachePolicyId", "GrpcConfig"}));
  // Empty lists are Quantity 0 without Items.
  EXPECT_EQ(childNames(body, "DistributionConfig/CacheBehaviors"), (std::vector<std::string>{"Quantity"}));
  EXPECT_EQ(childNames(body, "DistributionConfig/DefaultCacheBehavior/FunctionAssociations"),
            (std::vector<std::string>{"Quantity"}));
  // Lists in the service's order: methods as CloudFront lists them, aliases not as sent.
  EXPECT_EQ(got.xmlAll("Method"), (std::vector<std::string>{"HEAD", "GET", "OPTIONS", "HEAD", "GET"}));
  EXPECT_EQ(got.xmlAll("CNAME"),
            (std::vector<std::string>{"static.example.org", "example.org", "www.example.org"}));
  // Summaries and the distribution itself show the same configuration.
  EXPECT_EQ(client->cloudfront("GET", "distribution").xmlAll("CNAME"), got.xmlAll("CNAME"));
  EXPECT_EQ(childNames(client->cloudfront("GET", "distribution/" + id).body,
                       "Distribution/DistributionConfig/DefaultCacheBehavior"),
            childNames(body, "DistributionConfig/DefaultCacheBehavior"));

  // What the service answered goes back unchanged; the default certificate has its own defaults.
  spec.certificateArn.clear();
  spec.aliases.clear();
  // A new reference is needed because the old one belongs to the first distribution and would be
  // refused with a different configuration.
  spec.callerReference = "ref-plain";
  // Sends back the very text that was read, added defaults included. A client that reads, edits
  // and writes a configuration depends on this being accepted with the ETag from the read.
  Reply updated = client->cloudfront("PUT", "distribution/" + id + "/config", {}, body,
                                     {{"If-Match", got.header("ETag")}});
  EXPECT_EQ(updated.status, 200) << updated.body;
  Reply plain = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
  ASSERT_EQ(plain.status, 201) << plain.body;
  // Without a certificate of its own the element loses ACMCertificateArn and Certificate; the
  // other four remain.
  EXPECT_EQ(childNames(plain.body, "Distribution/DistributionConfig/ViewerCertificate"),
            (std::vector<std::string>{"CloudFrontDefaultCertificate", "SSLSupportMethod",
                                      "MinimumProtocolVersion", "CertificateSource"}));
  EXPECT_EQ(plain.xml("CertificateSource"), "cloudfront");

  // Switched off, the configuration is exactly what was stored.
  client->control("POST", "cloudfront/settings", {{"service_defaults", false}});
  // Reads the second distribution, as the first was overwritten with a body that already contained
  // the defaults. This one was created while the option was on, yet comes back as sent, so the
  // defaults are added when answering and not when storing.
  EXPECT_EQ(canonicalXml(client->cloudfront("GET", "distribution/" + plain.xml("Id") + "/config").body),
            canonicalXml(distributionConfig(spec)));
}

// Adds nothing to its base; it groups the tests of behaviours that are switched at run time
// through the settings command.
class UnclearBehaviourTest : public ServiceTest {};

TEST_F(UnclearBehaviourTest, IfMatchThatIsNoETagAtAll) {
  DistributionSpec spec;
  Reply created = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = "distribution/" + created.xml("Id") + "/config";
  // Sends the unchanged configuration each time, so the If-Match value alone decides the outcome.
  auto update = [&](const std::string& ifMatch) {
    return client->cloudfront("PUT", path, {}, distributionConfig(spec), {{"If-Match", ifMatch}});
  };
  const std::string probe = "vorlis-intentionally-invalid-permission-probe";
  // Has the form of an ETag but is not the current one, unlike the probe, which does not look like
  // an ETag at all.
  const std::string stale = "E2QWRUHAPOMQZL";
  EXPECT_EQ(update(probe).xml("Code"), "PreconditionFailed");

  // From here the two kinds of wrong value part: the probe gets the configured code with status
  // 400, while the well-formed but outdated value still fails the precondition.
  client->control("POST", "cloudfront/settings", {{"malformed_if_match", "InvalidIfMatchVersion"}});
  Reply malformed = update(probe);
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.xml("Code"), "InvalidIfMatchVersion");
  EXPECT_EQ(update(stale).xml("Code"), "PreconditionFailed");
  // The ETag from the creation is still current, so none of the refused updates changed the
  // distribution.
  EXPECT_EQ(update(created.header("ETag")).status, 200);

  int status = 0;
  // The call returns the JSON answer, so the HTTP status comes out through the last argument. A
  // value outside the known choices must be refused.
  client->control("POST", "cloudfront/settings", {{"malformed_if_match", "Maybe"}}, &status);
  EXPECT_EQ(status, 400);
}

TEST_F(UnclearBehaviourTest, DescribeFunctionWithoutStage) {
  publishedFunction(*client, "vorlis-route", "function handler(e) { return e.request; }");
  Reply development = client->cloudfront("GET", "function/vorlis-route/describe", "Stage=DEVELOPMENT");
  Reply live = client->cloudfront("GET", "function/vorlis-route/describe", "Stage=LIVE");
  // The stages are told apart by their ETags below. If these were equal, the later comparisons
  // would pass whichever stage was answered, so the test stops here.
  ASSERT_NE(development.header("ETag"), live.header("ETag"));

  // Before the setting is changed, a call without a stage means the development stage.
  EXPECT_EQ(client->cloudfront("GET", "function/vorlis-route/describe").header("ETag"),
            development.header("ETag"));
  client->control("POST", "cloudfront/settings", {{"describe_function_default_stage", "LIVE"}});
  Reply unnamed = client->cloudfront("GET", "function/vorlis-route/describe");
  EXPECT_EQ(unnamed.header("ETag"), live.header("ETag"));
  EXPECT_EQ(unnamed.xml("Stage"), "LIVE");
}

TEST_F(UnclearBehaviourTest, FunctionTaggingOfOlderApiRevisions) {
  // Must come before the creation, as the test is about what happens to tags sent while function
  // tagging is off.
  client->control("POST", "cloudfront/settings", {{"function_tags", false}});
  Reply created = client->cloudfront(
      "POST", "function", {},
      "<CreateFunctionRequest "
      "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Name>vorlis-route</Name>"
      "<FunctionConfig><Comment>c</Comment><Runtime>cloudfront-js-2.0</Runtime></"
      "FunctionConfig><FunctionCode>" +
          base64("function handler(e) { return e.request; }") +
          "</FunctionCode><Tags><Items><Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag></Items></Tags>"
          "</CreateFunctionRequest>");
  ASSERT_EQ(created.status, 201) << created.body;
  // The ARN contains colons and slashes, so it is encoded before it goes into the query string.
  const std::string resource = "Resource=" + encode(created.xml("FunctionARN"));
  Reply refused = client->cloudfront("GET", "tagging", resource);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.xml("Code"), "InvalidArgument");

  // The tags sent with the create were ignored, not kept aside.
  client->control("POST", "cloudfront/settings", {{"function_tags", true}});
  Reply listed = client->cloudfront("GET", "tagging", resource);
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.xmlAll("Key").empty());
}

// Builds the request with or without the tags and otherwise identical, so a difference in the
// answer comes from the tags. The code is sent as base64. The name is inserted as it is and must
// not need XML escaping.
std::string createFunctionBody(const std::string& name, bool withTags) {
  return "<CreateFunctionRequest xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Name>" + name +
         "</Name><FunctionConfig><Comment>c</Comment><Runtime>cloudfront-js-2.0</Runtime></FunctionConfig>"
         "<FunctionCode>" +
         base64("function handler(e) { return e.request; }") + "</FunctionCode>" +
         (withTags ? "<Tags><Items><Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag></Items></Tags>"
                   : "") +
         "</CreateFunctionRequest>";
}

// AWS's model of CreateFunctionRequest has no Tags member: CloudFront may apply such tags, drop them,
// or refuse the request as malformed. Tagging the function's ARN afterwards works under each.
TEST_F(UnclearBehaviourTest, TagsInsideCreateFunction) {
  struct Case {
    std::string treatment;
    int status;
    // Compared only when the creation is refused; the accepted cases leave it empty.
    std::string code;
    // The keys found before any separate tagging. For the refused case they belong to the function
    // created in the second attempt, which carries no tags.
    std::vector<std::string> keysAfterCreate;
  };
  const std::vector<Case> cases = {
      {"apply", 201, "", {"ManagedBy"}},
      {"ignore", 201, "", {}},
      {"refuse", 400, "MalformedInput", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.treatment);
    // The command answers with the settings now in force, so a treatment that was not taken over
    // shows up here and not as a puzzling failure later.
    auto settings = client->control("POST", "cloudfront/settings", {{"create_function_tags", c.treatment}});
    EXPECT_EQ(settings.value("create_function_tags", ""), c.treatment);
    // The functions of all three rounds live in the same emulator and names must be unique, so the
    // treatment is made part of the name.
    const std::string name = "vorlis-route-" + c.treatment;
    Reply created = client->cloudfront("POST", "function", {}, createFunctionBody(name, true));
    ASSERT_EQ(created.status, c.status) << created.body;
    if (c.status != 201) {
      EXPECT_EQ(created.xml("Code"), c.code);
      // A refused creation must leave nothing behind; otherwise the second attempt under the same
      // name would collide.
      EXPECT_EQ(client->cloudfront("GET", "function/" + name + "/describe").status, 404);
      // Repeats the creation without tags, so the tagging steps below run for this treatment too.
      created = client->cloudfront("POST", "function", {}, createFunctionBody(name, false));
      ASSERT_EQ(created.status, 201) << created.body;
    }
    const std::string resource = "Resource=" + encode(created.xml("FunctionARN"));
    EXPECT_EQ(client->cloudfront("GET", "tagging", resource).xmlAll("Key"), c.keysAfterCreate);

    Reply tagged = client->cloudfront(
        "POST", "tagging", "Operation=Tag&" + resource,
        "<Tags xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Items>"
        "<Tag><Key>ManagedBy</Key><Value>vorlis</Value></Tag><Tag><Key>Site</Key><Value>s1</Value></Tag>"
        "</Items></Tags>");
    EXPECT_EQ(tagged.status, 204) << tagged.body;
    // The result is the same for all treatments: where ManagedBy was already applied, tagging it
    // again replaces it and does not add a second entry.
    EXPECT_EQ(client->cloudfront("GET", "tagging", resource).xmlAll("Key"),
              (std::vector<std::string>{"ManagedBy", "Site"}));
    Reply untagged = client->cloudfront(
        "POST", "tagging", "Operation=Untag&" + resource,
        "<TagKeys xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Items><Key>Site</Key></Items>"
        "</TagKeys>");
    EXPECT_EQ(untagged.status, 204) << untagged.body;
    EXPECT_EQ(client->cloudfront("GET", "tagging", resource).xmlAll("Key"),
              (std::vector<std::string>{"ManagedBy"}));
  }
  int status = 0;
  // A word outside the three treatments is an error and is not silently taken as one of them.
  client->control("POST", "cloudfront/settings", {{"create_function_tags", "drop"}}, &status);
  EXPECT_EQ(status, 400);
}

// The same switch as an option of the emulator, for tests that start it in-process.
TEST(CreateFunctionTagsOption, SetsTheTreatmentAtStart) {
  Options options;
  options.createFunctionTags = CreateFunctionTags::kRefuse;
  auto started = Emulator::start(options, assembleAll);
  ASSERT_TRUE(started) << started.error().message();
  // The first dereference opens the result, the second the pointer in it. The result keeps owning
  // the emulator and is declared earlier, so it outlives the client.
  Client client(**started, adminKey());
  // An empty object changes nothing and returns the current settings, which makes this a way to
  // read them.
  EXPECT_EQ(client.control("POST", "cloudfront/settings", nlohmann::json::object())
                .value("create_function_tags", ""),
            "refuse");
  Reply refused = client.cloudfront("POST", "function", {}, createFunctionBody("vorlis-route", true));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.xml("Code"), "MalformedInput");
}

}  // namespace
}  // namespace awsemu::servicetest
