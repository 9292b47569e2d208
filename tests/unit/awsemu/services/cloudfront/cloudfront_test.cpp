// CloudFront over real HTTPS: ETags and If-Match, deployment status over the emulator's clock,
// caller-reference idempotency, the stored configuration, tags, invalidations, origin access
// controls and functions with their two stages.

#include <gtest/gtest.h>

#include "support/service_client.hpp"
#include "support/site_setup.hpp"

namespace awsemu::servicetest {
namespace {

// Drives the CloudFront API of the emulator through whole life cycles: create, read, update with
// the current ETag, list, tag and delete. Setup prepares a certificate, two aliases and an origin
// access control in one shared specification; tests copy it and alter the copy to provoke a
// particular answer. Later steps rely on ids and ETags taken from earlier replies, so their order
// within a test matters. Deployment and invalidation progress is moved by control commands and the
// emulator's clock, not by waiting.
class CloudFrontTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A fatal failure in the base setup only leaves that function. Without this check the lines
    // below would go on to use a client that may not have been created.
    if (HasFatalFailure()) return;
    spec.certificateArn = issuedCertificate(*client, {"www.example.org", "example.org"});
    spec.aliases = {"www.example.org", "example.org"};
    // The name is reused on purpose by the access control test, which expects it to be taken
    // already.
    spec.accessControlId = accessControl(*client, "vorlis-site-bucket");
  }

  // Creates the distribution together with its tags in one call. It returns the raw reply without
  // checking it, so tests can use it for refusals as well.
  Reply create(const DistributionSpec& s,
               std::vector<std::pair<std::string, std::string>> tags = {{"ManagedBy", "vorlis"}}) {
    return client->cloudfront("POST", "distribution", "WithTags", distributionWithTags(s, tags));
  }

  // The valid starting point for the tests. Distributions made from it share a caller reference,
  // so a second, different one needs its own.
  DistributionSpec spec;
};

TEST_F(CloudFrontTest, DistributionKeepsItsConfigurationAndMovesToDeployed) {
  Reply created = create(spec);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.xml("Id");
  EXPECT_EQ(created.xml("Status"), "InProgress");
  // CloudFront is a global service, so the region field between the two colons is empty.
  EXPECT_EQ(created.xml("ARN"), "arn:aws:cloudfront::123456789012:distribution/" + id);
  EXPECT_TRUE(created.xml("DomainName").ends_with(".cloudfront.net"));
  EXPECT_FALSE(created.header("ETag").empty());
  EXPECT_EQ(created.header("Location"), "https://cloudfront.amazonaws.com/2020-05-31/distribution/" + id);

  Reply got = client->cloudfront("GET", "distribution/" + id);
  // With the default settings the creation reports InProgress and the very next read already finds
  // it deployed, without advancing the clock.
  EXPECT_EQ(got.xml("Status"), "Deployed");
  // Moving to Deployed changes the status but not the ETag, so a client may update with the one it
  // got at creation.
  EXPECT_EQ(got.header("ETag"), created.header("ETag"));

  Reply config = client->cloudfront("GET", "distribution/" + id + "/config");
  ASSERT_EQ(config.status, 200);
  EXPECT_EQ(config.header("ETag"), created.header("ETag"));
  // Exactly the document that was sent.
  EXPECT_EQ(canonicalXml(config.body), canonicalXml(distributionConfig(spec)));
}

TEST_F(CloudFrontTest, UpdateRequiresTheCurrentETag) {
  Reply created = create(spec);
  std::string id = created.xml("Id");
  std::string etag = created.header("ETag");
  DistributionSpec changed = spec;
  changed.originPath = "/_vorlis/releases/r2";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{}, 400, "InvalidIfMatchVersion"},
      {{{"If-Match", "vorlis-intentionally-invalid-permission-probe"}}, 412, "PreconditionFailed"},
  };
  for (const auto& c : cases) {
    Reply reply = client->cloudfront("PUT", "distribution/" + id + "/config", {}, distributionConfig(changed),
                                     c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.xml("Code"), c.code);
  }
  // Sent with the current ETag, so the changed caller reference is the only thing wrong: it is
  // fixed for the life of a distribution.
  DistributionSpec otherReference = changed;
  otherReference.callerReference = "ref-2";
  Reply illegal = client->cloudfront("PUT", "distribution/" + id + "/config", {},
                                     distributionConfig(otherReference), {{"If-Match", etag}});
  EXPECT_EQ(illegal.xml("Code"), "IllegalUpdate");

  // The original ETag still works, which shows that the three refused updates left the
  // distribution untouched.
  Reply updated = client->cloudfront("PUT", "distribution/" + id + "/config", {}, distributionConfig(changed),
                                     {{"If-Match", etag}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.xml("Status"), "InProgress");
  EXPECT_EQ(updated.xml("OriginPath"), "/_vorlis/releases/r2");
  EXPECT_NE(updated.header("ETag"), etag);
  // Repeats the update that just succeeded. The ETag was replaced by that success, so the same
  // header is now outdated.
  Reply stale = client->cloudfront("PUT", "distribution/" + id + "/config", {}, distributionConfig(changed),
                                   {{"If-Match", etag}});
  EXPECT_EQ(stale.status, 412);
}

TEST_F(CloudFrontTest, DeploymentFollowsTheClockOrTheControlCommand) {
  client->control("POST", "cloudfront/settings", {{"deploy_seconds", 60}});
  std::string first = create(spec).xml("Id");
  client->control("POST", "clock/advance", {{"seconds", 30}});
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + first).xml("Status"), "InProgress");
  // 30 and 31 seconds add up to 61, just past the configured 60.
  client->control("POST", "clock/advance", {{"seconds", 31}});
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + first).xml("Status"), "Deployed");

  // With -1 time no longer completes a deployment: even a full day changes nothing, and only the
  // deploy command does.
  client->control("POST", "cloudfront/settings", {{"deploy_seconds", -1}});
  DistributionSpec second = spec;
  second.callerReference = "ref-2";
  // The first distribution still holds both aliases, and an alias can belong to one distribution
  // only. Without aliases the certificate is not needed either.
  second.aliases = {};
  second.certificateArn.clear();
  std::string id = create(second).xml("Id");
  client->control("POST", "clock/advance", {{"seconds", 86400}});
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id).xml("Status"), "InProgress");
  client->control("POST", "cloudfront/deploy", {{"distribution_id", id}});
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id).xml("Status"), "Deployed");
}

TEST_F(CloudFrontTest, CallerReferencesAreIdempotentAndStayTakenAfterDeletion) {
  Reply first = create(spec);
  Reply again = create(spec);
  // The repeated creation answers 201 like the first, but returns the existing distribution
  // instead of making another.
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.xml("Id"), first.xml("Id"));
  DistributionSpec changed = spec;
  // Same reference with different content: this cannot be a retry, so it is refused.
  changed.comment = "another comment";
  EXPECT_EQ(create(changed).xml("Code"), "DistributionAlreadyExists");

  std::string id = first.xml("Id");
  Reply refused =
      client->cloudfront("DELETE", "distribution/" + id, {}, {}, {{"If-Match", first.header("ETag")}});
  // The ETag is right; the refusal is because the distribution is still enabled. Deletion
  // therefore takes two steps, disabling and then deleting.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.xml("Code"), "DistributionNotDisabled");
  DistributionSpec disabled = spec;
  disabled.enabled = false;
  Reply off = client->cloudfront("PUT", "distribution/" + id + "/config", {}, distributionConfig(disabled),
                                 {{"If-Match", first.header("ETag")}});
  ASSERT_EQ(off.status, 200);
  // Disabling was an update and produced a new ETag, so the one from the creation would no longer
  // do here.
  Reply deleted =
      client->cloudfront("DELETE", "distribution/" + id, {}, {}, {{"If-Match", off.header("ETag")}});
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  Reply gone = client->cloudfront("GET", "distribution/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.xml("Code"), "NoSuchDistribution");
  // While the distribution existed, this identical request returned it. After deletion there is
  // nothing to return, yet the reference stays used.
  EXPECT_EQ(create(spec).xml("Code"), "DistributionAlreadyExists");
  EXPECT_EQ(client->cloudfront("GET", "distribution").xml("Quantity"), "0");
}

TEST_F(CloudFrontTest, ConfigurationsAreCheckedAgainstOtherResources) {
  ASSERT_EQ(create(spec).status, 201);
  struct Case {
    std::string name;
    DistributionSpec spec;
    int status;
    std::string code;
  };
  // Each variant gets its own caller reference. With the shared one the answer would be
  // DistributionAlreadyExists before the intended fault showed.
  DistributionSpec alias = spec;
  alias.callerReference = "alias";
  // Differs from the alias in use only in upper case, so the conflict is found only if names are
  // compared without regard to case.
  alias.aliases = {"WWW.example.org"};
  alias.certificateArn = issuedCertificate(*client, {"www.example.org"});
  DistributionSpec unpublished = spec;
  unpublished.callerReference = "unpublished";
  // Emptied here and in the next variant, so that the taken aliases do not cause the refusal
  // instead.
  unpublished.aliases = {};
  unpublished.functionArn = "arn:aws:cloudfront::123456789012:function/nothing-here";
  DistributionSpec badControl = spec;
  badControl.callerReference = "oac";
  badControl.aliases = {};
  badControl.accessControlId = "ENOSUCHCONTROL";
  DistributionSpec uncovered = spec;
  uncovered.callerReference = "cert";
  uncovered.aliases = {"shop.example.net"};
  const std::vector<Case> cases = {
      {"alias taken", alias, 409, "CNAMEAlreadyExists"},
      {"unpublished function", unpublished, 400, "InvalidFunctionAssociation"},
      {"unknown access control", badControl, 400, "InvalidOriginAccessControl"},
      {"certificate does not cover the alias", uncovered, 400, "InvalidViewerCertificate"},
  };
  for (const auto& c : cases) {
    Reply reply = create(c.spec);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.xml("Code"), c.code) << c.name;
  }
  std::string broken = distributionConfig(spec);
  // 22 is the length of the text being replaced: 10 for the opening tag, 1 for the digit, 11 for
  // the closing tag. The first list with two entries now claims three. If no such text existed,
  // replace would throw. The caller reference is already taken, so the counts must be checked
  // before it.
  broken.replace(broken.find("<Quantity>2</Quantity>"), 22, "<Quantity>3</Quantity>");
  EXPECT_EQ(client->cloudfront("POST", "distribution", {}, broken).xml("Code"), "InconsistentQuantities");
}

TEST_F(CloudFrontTest, ListingPagesAndSummarisesFunctionAssociations) {
  std::string function =
      publishedFunction(*client, "vorlis-route-a", "function handler(e) { return e.request; }");
  DistributionSpec withFunction = spec;
  withFunction.functionArn = function;
  std::string first = create(withFunction).xml("Id");
  DistributionSpec other = spec;
  other.callerReference = "ref-2";
  other.aliases = {};
  std::string second = create(other).xml("Id");

  Reply page1 = client->cloudfront("GET", "distribution", "MaxItems=1");
  EXPECT_EQ(page1.xml("IsTruncated"), "true");
  // The marker is the id of the last entry on the page, and the next page starts after it. With
  // one entry per page it equals the entry's own id.
  EXPECT_EQ(page1.xml("NextMarker"), first);
  EXPECT_EQ(page1.xml("Id"), first);
  EXPECT_EQ(page1.xml("ARN"), "arn:aws:cloudfront::123456789012:distribution/" + first);
  EXPECT_EQ(page1.xmlAll("CNAME"), (std::vector<std::string>{"www.example.org", "example.org"}));
  // The summary carries the function association itself, so a client can find which distribution
  // uses a function without reading each configuration.
  EXPECT_EQ(page1.xml("FunctionARN"), function);
  EXPECT_EQ(page1.xml("EventType"), "viewer-request");
  EXPECT_EQ(page1.xml("Status"), "Deployed");
  Reply page2 = client->cloudfront("GET", "distribution", "Marker=" + first + "&MaxItems=1");
  EXPECT_EQ(page2.xml("IsTruncated"), "false");
  EXPECT_EQ(page2.xml("Id"), second);
  // The last page has no next marker, which reads as an empty string.
  EXPECT_EQ(page2.xml("NextMarker"), "");

  // Another account sees none of them.
  client->use(otherAccountKey());
  EXPECT_EQ(client->cloudfront("GET", "distribution").xml("Quantity"), "0");
  // A foreign distribution is reported as not found, not as forbidden, so its existence is not
  // revealed.
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + first).status, 404);
}

TEST_F(CloudFrontTest, TagsOfDistributionsAndFunctions) {
  Reply created = create(spec, {{"ManagedBy", "vorlis"}, {"Domain", "www.example.org"}, {"SiteId", "abc"}});
  std::string arn = created.xml("ARN");
  std::string resource = "Resource=" + encode(arn);
  EXPECT_EQ(client->cloudfront("GET", "tagging", resource).xmlAll("Key"),
            (std::vector<std::string>{"ManagedBy", "Domain", "SiteId"}));
  // One key exists already and one is new. Tagging merges: Domain keeps its place and gets the new
  // value, the other is appended, and the keys not mentioned stay, giving four.
  Reply tagged = client->cloudfront(
      "POST", "tagging", "Operation=Tag&" + resource,
      "<Tags "
      "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Items><Tag><Key>Domain</"
      "Key><Value>example.org"
      "</Value></Tag><Tag><Key>PlovikLegacyLogging</Key><Value>f00</Value></Tag></Items></Tags>");
  EXPECT_EQ(tagged.status, 204) << tagged.body;
  Reply listed = client->cloudfront("GET", "tagging", resource);
  EXPECT_EQ(listed.xmlAll("Key"),
            (std::vector<std::string>{"ManagedBy", "Domain", "SiteId", "PlovikLegacyLogging"}));
  EXPECT_EQ(listed.xmlAll("Value")[1], "example.org");
  Reply untagged = client->cloudfront("POST", "tagging", "Operation=Untag&" + resource,
                                      "<TagKeys "
                                      "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/"
                                      "\"><Items><Key>PlovikLegacyLogging</Key></Items></TagKeys>");
  EXPECT_EQ(untagged.status, 204);
  EXPECT_EQ(client->cloudfront("GET", "tagging", resource).xmlAll("Key").size(), 3u);

  std::string function =
      publishedFunction(*client, "vorlis-route-b", "function handler(e) { return e.request; }");
  // Functions accept the same tagging call as distributions, addressed by their ARN.
  EXPECT_EQ(client->cloudfront("GET", "tagging", "Resource=" + encode(function)).status, 200);
  Reply unknown = client->cloudfront(
      "GET", "tagging", "Resource=" + encode("arn:aws:cloudfront::123456789012:distribution/ENOPE"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.xml("Code"), "NoSuchResource");
}

TEST_F(CloudFrontTest, InvalidationsCompleteAndAreIdempotentByCallerReference) {
  // With -1 invalidations stay in progress until the command below completes them, so the
  // intermediate state can be checked without a race.
  client->control("POST", "cloudfront/settings", {{"invalidation_seconds", -1}});
  std::string id = create(spec).xml("Id");
  // Builds a batch with a single path; the quantity is fixed at 1 to match.
  auto batch = [](std::string path, std::string reference) {
    return "<InvalidationBatch "
           "xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\"><Paths><Quantity>1</Quantity>"
           "<Items><Path>" +
           path + "</Path></Items></Paths><CallerReference>" + reference +
           "</CallerReference></InvalidationBatch>";
  };
  Reply created =
      client->cloudfront("POST", "distribution/" + id + "/invalidation", {}, batch("/*", "vorlis-1"));
  ASSERT_EQ(created.status, 201) << created.body;
  std::string invalidation = created.xml("Id");
  EXPECT_EQ(created.xml("Status"), "InProgress");
  // The same path and reference count as a retry and return the first invalidation. A different
  // path under that reference, as in the next call, is refused.
  EXPECT_EQ(client->cloudfront("POST", "distribution/" + id + "/invalidation", {}, batch("/*", "vorlis-1"))
                .xml("Id"),
            invalidation);
  EXPECT_EQ(client->cloudfront("POST", "distribution/" + id + "/invalidation", {}, batch("/x", "vorlis-1"))
                .xml("Code"),
            "InvalidationBatchAlreadyExists");
  // Exactly one is counted after three requests, so neither the retry nor the refused batch
  // created another.
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id).xml("InProgressInvalidationBatches"), "1");
  Reply listed = client->cloudfront("GET", "distribution/" + id + "/invalidation");
  EXPECT_EQ(listed.xml("Id"), invalidation);
  EXPECT_EQ(listed.xml("Status"), "InProgress");
  client->control("POST", "cloudfront/complete-invalidations", {{"distribution_id", id}});
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id + "/invalidation/" + invalidation).xml("Status"),
            "Completed");
  EXPECT_EQ(client->cloudfront("GET", "distribution/" + id + "/invalidation/INOPE").xml("Code"),
            "NoSuchInvalidation");
  EXPECT_EQ(client->cloudfront("POST", "distribution/ENOPE/invalidation", {}, batch("/*", "r")).xml("Code"),
            "NoSuchDistribution");
}

TEST_F(CloudFrontTest, OriginAccessControlsAreUniqueAndGuardedByETags) {
  Reply duplicate = client->cloudfront(
      "POST", "origin-access-control", {},
      "<OriginAccessControlConfig><Name>vorlis-site-bucket</Name><Description>x</"
      "Description><SigningProtocol>sigv4"
      "</SigningProtocol><SigningBehavior>always</SigningBehavior><OriginAccessControlOriginType>s3"
      "</OriginAccessControlOriginType></OriginAccessControlConfig>");
  // The description differs from the existing one; the name alone decides that it is a duplicate.
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.xml("Code"), "OriginAccessControlAlreadyExists");
  std::string second = accessControl(*client, "vorlis-second");
  Reply page = client->cloudfront("GET", "origin-access-control", "MaxItems=1");
  EXPECT_EQ(page.xml("IsTruncated"), "true");
  EXPECT_EQ(page.xml("Name"), "vorlis-site-bucket");
  // Follows the marker of the first page, so the first id found must be that of the control
  // created second.
  EXPECT_EQ(client->cloudfront("GET", "origin-access-control", "Marker=" + page.xml("NextMarker")).xml("Id"),
            second);

  Reply got = client->cloudfront("GET", "origin-access-control/" + spec.accessControlId);
  EXPECT_EQ(got.xml("SigningBehavior"), "always");
  EXPECT_EQ(got.xml("OriginAccessControlOriginType"), "s3");
  ASSERT_FALSE(got.header("ETag").empty());
  // Creates a distribution that refers to the control, which is what blocks its deletion below.
  create(spec);
  // Without the header the missing precondition is reported, although the control is also in use.
  EXPECT_EQ(client->cloudfront("DELETE", "origin-access-control/" + spec.accessControlId).xml("Code"),
            "InvalidIfMatchVersion");
  EXPECT_EQ(client
                ->cloudfront("DELETE", "origin-access-control/" + spec.accessControlId, {}, {},
                             {{"If-Match", got.header("ETag")}})
                .xml("Code"),
            "OriginAccessControlInUse");
  // No distribution refers to the second control, so its current ETag is enough to delete it.
  Reply secondGot = client->cloudfront("GET", "origin-access-control/" + second);
  EXPECT_EQ(client
                ->cloudfront("DELETE", "origin-access-control/" + second, {}, {},
                             {{"If-Match", secondGot.header("ETag")}})
                .status,
            204);
  Reply missing = client->cloudfront("GET", "origin-access-control/" + second);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.xml("Code"), "NoSuchOriginAccessControl");
}

TEST_F(CloudFrontTest, FunctionsHaveDevelopmentAndLiveStages) {
  const std::string code = "function handler(event) { return event.request; }";
  // Serves both creating and updating. An update names the function in the URL, so the name
  // element is left out when no name is given.
  auto request = [](std::string root, std::string body, std::string name = {}) {
    return "<" + root + " xmlns=\"http://cloudfront.amazonaws.com/doc/2020-05-31/\">" +
           (name.empty() ? "" : "<Name>" + name + "</Name>") +
           "<FunctionConfig><Comment>c</Comment><Runtime>cloudfront-js-2.0</Runtime></"
           "FunctionConfig><FunctionCode>" +
           base64(body) + "</FunctionCode></" + root + ">";
  };
  Reply created =
      client->cloudfront("POST", "function", {}, request("CreateFunctionRequest", code, "vorlis-route-x"));
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.xml("Stage"), "DEVELOPMENT");
  EXPECT_EQ(created.xml("FunctionARN"), "arn:aws:cloudfront::123456789012:function/vorlis-route-x");
  EXPECT_EQ(
      client->cloudfront("POST", "function", {}, request("CreateFunctionRequest", code, "vorlis-route-x"))
          .xml("Code"),
      "FunctionAlreadyExists");
  Reply described = client->cloudfront("GET", "function/vorlis-route-x/describe");
  // Nothing is published yet, and a call without a stage reads the development stage, whose ETag
  // is the one from the creation.
  EXPECT_EQ(described.header("ETag"), created.header("ETag"));
  EXPECT_EQ(described.xml("Runtime"), "cloudfront-js-2.0");
  // Creation fills only the development stage. Until publication, both the description and the
  // code of the live stage are missing.
  for (std::string path : {"function/vorlis-route-x/describe", "function/vorlis-route-x"}) {
    Reply live = client->cloudfront("GET", path, "Stage=LIVE");
    EXPECT_EQ(live.status, 404) << path;
    EXPECT_EQ(live.xml("Code"), "NoSuchFunctionExists") << path;
  }

  const std::string next = "function handler(event) { event.request.uri = '/x'; return event.request; }";
  Reply updated =
      client->cloudfront("PUT", "function/vorlis-route-x", {}, request("UpdateFunctionRequest", next),
                         {{"If-Match", created.header("ETag")}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  std::string newETag = updated.header("ETtag");
  EXPECT_FALSE(newETag.empty());
  EXPECT_NE(newETag, created.header("ETag"));
  // The update replaced the development code, so publishing with the older ETag fails. This keeps
  // a client from publishing code it has not seen.
  EXPECT_EQ(client
                ->cloudfront("POST", "function/vorlis-route-x/publish", {}, {},
                             {{"If-Match", created.header("ETag")}})
                .status,
            412);
  Reply published =
      client->cloudfront("POST", "function/vorlis-route-x/publish", {}, {}, {{"If-Match", newETag}});
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_EQ(published.xml("Stage"), "LIVE");
  Reply liveCode = client->cloudfront("GET", "function/vorlis-route-x", "Stage=LIVE");
  // The code travels as base64 in requests, but this call returns it as plain text. It is the
  // updated code, so publishing copied the current development stage.
  EXPECT_EQ(liveCode.body, next);
  EXPECT_EQ(client->cloudfront("GET", "function", "Stage=LIVE").xml("Name"), "vorlis-route-x");

  DistributionSpec associated = spec;
  associated.functionArn = published.xml("FunctionARN");
  // Only a published function can be associated, so this step has to follow the publication. The
  // association is then what makes the deletion fail.
  ASSERT_EQ(create(associated).status, 201);
  Reply inUse = client->cloudfront("DELETE", "function/vorlis-route-x", {}, {}, {{"If-Match", newETag}});
  EXPECT_EQ(inUse.status, 409);
  EXPECT_EQ(inUse.xml("Code"), "FunctionInUse");
}

TEST_F(CloudFrontTest, FunctionListingPagesByName) {
  // Created out of alphabetical order, so the listing below can only match if it sorts by name.
  for (std::string name : {"vorlis-route-c", "vorlis-route-a", "vorlis-route-b"}) {
    publishedFunction(*client, name, "function handler(e) { return e.request; }");
  }
  Reply page = client->cloudfront("GET", "function", "Stage=DEVELOPMENT&MaxItems=2");
  EXPECT_EQ(page.xmlAll("Name"), (std::vector<std::string>{"vorlis-route-a", "vorlis-route-b"}));
  // For functions the marker is the last name on the page, and the next page begins after that
  // name, leaving only the third.
  EXPECT_EQ(page.xml("NextMarker"), "vorlis-route-b");
  Reply rest = client->cloudfront("GET", "function", "Stage=DEVELOPMENT&Marker=vorlis-route-b");
  EXPECT_EQ(rest.xmlAll("Name"), (std::vector<std::string>{"vorlis-route-c"}));
  EXPECT_EQ(rest.xml("NextMarker"), "");
  Reply described = client->cloudfront("GET", "function/vorlis-route-c/describe");
  Reply deleted = client->cloudfront("DELETE", "function/vorlis-route-c", {}, {},
                                     {{"If-Match", described.header("ETag")}});
  // This function has been published as well; being live does not prevent deletion as long as no
  // distribution uses it.
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(client->cloudfront("GET", "function/vorlis-route-c/describe").status, 404);
}

}  // namespace
}  // namespace awsemu::servicetest
