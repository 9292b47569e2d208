// Inspection and the plan against the emulator: an empty account, a site stopped at its pending
// certificate, a published site with its traffic figures, DNS and HTTPS findings, the drifts that
// make inspection fail by name, and the DNS reasons a pending certificate stays pending.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aws/acm.hpp"
#include "core/time_text.hpp"
#include "site/features.hpp"
#include "site/inspect/inspector.hpp"
#include "support/cloudfront_site.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;
using testing::Caller;
using testing::Outcome;
using testing::Rights;

// Each test puts the emulated account into a state, by deploying or by editing resources behind
// the deployer's back, and then reads it through an inspector with runtime rights. Writes that
// need more rights go through a separate manager with provisioning rights.
class SiteInspection : public testing::DeployTest {
 protected:
  // The inspector of a runtime manager, with `reach` for its DNS look-ups and HTTPS probes; without
  // a resolver, no name has a CNAME or an address.
  std::unique_ptr<SiteFeatures> inspector(ManagerOptions reach = {}) {
    if (!reach.resolver) {
      // The CNAME look-up answers the asked name itself, which stands for having no alias, while
      // the address look-up fails outright. The tests that use this default thus also require an
      // inspection to survive failed look-ups.
      auto dns = std::make_shared<testing::ScriptedResolver>();
      dns->cname = [](const Context&, std::string_view host) -> Result<std::string> {
        return std::string(host);
      };
      dns->host = [](const Context&, std::string_view host) -> Result<std::vector<std::string>> {
        return fail("lookup {}: no such host", host);
      };
      reach.resolver = std::move(dns);
    }
    return features(Caller::kAdmin, Rights::kRuntime, std::move(reach));
  }

  // The checks here use EXPECT because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one. After a failure the partly filled result still reaches
  // the test.
  Inspection inspect(bool probeHTTPS = false) {
    Inspection found;
    Status inspected = inspector()->inspector.Inspect(ctx(), probeHTTPS, found);
    EXPECT_TRUE(inspected) << inspected.error().message();
    return found;
  }

  // A CloudWatch series of the distribution: (seconds before the manager's clock, sum, average).
  void seedMetric(const std::string& distributionID, const std::string& metric,
                  const std::vector<std::tuple<int, double, double>>& points) {
    // Made an array explicitly, since a default nlohmann value is null and an empty series would
    // otherwise be sent as null. Timestamps count back from the manager's clock, not the
    // machine's, so a point's place inside or outside the 24-hour window does not depend on when
    // the test runs.
    nlohmann::json datapoints = nlohmann::json::array();
    for (const auto& [secondsAgo, sum, average] : points) {
      datapoints.push_back(
          {{"timestamp", formatRFC3339(clock()->now().add(-std::chrono::seconds(secondsAgo)))},
           {"sum", sum},
           {"average", average}});
    }
    // CloudWatch treats each combination of dimensions as a metric of its own, so both the
    // distribution and the Global region must match what the inspector asks for, or it would find
    // no points.
    testing::emulatorControl(site(), "monitoring/seed",
                             {{"namespace", "AWS/CloudFront"},
                              {"metric", metric},
                              {"dimensions",
                               {{{"Name", "DistributionId"}, {"Value", distributionID}},
                                {{"Name", "Region"}, {"Value", "Global"}}}},
                              {"datapoints", datapoints}});
  }
};

// Missing resources are findings and not errors: the inspection succeeds with empty fields, and
// the plan turns each absence into a create line.
TEST_F(SiteInspection, AnEmptyAccountIsAllFindingsAndThePlanCreatesEverything) {
  const Inspection found = inspect();
  EXPECT_FALSE(found.AccountID.empty());
  EXPECT_FALSE(found.BucketExists);
  EXPECT_TRUE(found.CertificateARN.empty());
  EXPECT_TRUE(found.DistributionID.empty());
  EXPECT_EQ(found.Requests24Hours, 0);
  ASSERT_EQ(found.Domains.size(), 2u);
  for (const DomainInspection& domain : found.Domains) {
    // With no CNAME to compare, whether DNS matches stays unknown instead of counting as a
    // mismatch. The status is 0 because no HTTPS probe was asked for.
    EXPECT_FALSE(domain.DNSMatchKnown) << domain.Domain;
    EXPECT_EQ(domain.HTTPSStatus, 0);
  }
  EXPECT_EQ(found.Domains[1].Domain, "www.example.com");

  auto plan = inspector()->inspector.Plan(ctx());
  ASSERT_TRUE(plan) << plan.error().message();
  // The inspector has runtime rights only, so the plan marks the certificate, the access control
  // and the distribution as needing an administrator. The bucket and the uploads carry no such
  // note. The comparison also fixes the order: infrastructure first, then content.
  const std::string admin = "; administrator credentials required";
  EXPECT_EQ(*plan, (std::vector<PlanAction>{
                       {"create", "s3://" + found.Bucket, "private versioned site bucket"},
                       {"create", "ACM certificate", "example.com, www.example.com" + admin},
                       {"create", "CloudFront OAC", found.Bucket + admin},
                       {"create", "CloudFront distribution", "example.com, www.example.com" + admin},
                       {"upload", "index.html", "13 bytes"},
                       {"upload", "style.css", "22 bytes"},
                   }));
}

// A deploy that stops at the certificate has already made the bucket, the access control and the
// stored release, so the plan must reuse these and create only what is left.
TEST_F(SiteInspection, APendingSiteReusesWhatExistsAndPlansTheDistributionAndItsGrant) {
  Outcome pending = deploy(Rights::kProvisioning);
  ASSERT_FALSE(pending.status);
  // A second owned certificate for the same names, issued: it is the one reported.
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  // The tags make this certificate count as the site's own, and its own idempotency token keeps
  // ACM from treating the request as a repeat of an earlier one. The account then holds one
  // pending and one issued certificate, so the inspector has a real choice to make.
  auto requested =
      m->site.acm().RequestCertificate(ctx(), {.DomainName = "example.com",
                                               .ValidationMethod = "DNS",
                                               .SubjectAlternativeNames = {"example.com", "www.example.com"},
                                               .IdempotencyToken = "second",
                                               .Tags = {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}});
  ASSERT_TRUE(requested) << requested.error().message();
  testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", requested->CertificateArn}});

  const Inspection found = inspect();
  EXPECT_TRUE(found.BucketExists);
  EXPECT_TRUE(found.VersioningEnabled);
  EXPECT_EQ(found.CertificateARN, requested->CertificateArn);
  EXPECT_EQ(found.CertificateStatus, "ISSUED");
  EXPECT_TRUE(found.DistributionID.empty());

  auto plan = inspector()->inspector.Plan(ctx());
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 5u);  // the release of the local files is stored already: no content line
  EXPECT_EQ((*plan)[0], (PlanAction{"inspect", "s3://" + found.Bucket,
                                    "verify private access, ownership, and versioning"}));
  EXPECT_EQ((*plan)[1], (PlanAction{"reuse", requested->CertificateArn, "ISSUED"}));
  // Only the start of the resource text is compared, so the test does not depend on what follows
  // it.
  EXPECT_EQ((*plan)[2].Action, "reuse");
  EXPECT_TRUE((*plan)[2].Resource.starts_with("CloudFront OAC ")) << (*plan)[2].Resource;
  EXPECT_EQ((*plan)[3].Resource, "CloudFront distribution");
  // The policy line follows the distribution line because the grant is installed only after the
  // distribution has been created.
  EXPECT_EQ((*plan)[4], (PlanAction{"reconcile", "s3://" + found.Bucket + " bucket policy",
                                    "install the exact CloudFront read grant after creating the replacement "
                                    "distribution"}));
}

TEST_F(SiteInspection, APublishedSiteReportsItsFiguresDNSAndHTTPS) {
  const DeployResult published = provision();
  // The points lie 2, 1 and 25 hours back. The last is outside the window, so the total is 1000 +
  // 234 = 1234.
  seedMetric(published.DistributionID, "Requests", {{7200, 1000, 0}, {3600, 234, 0}, {90000, 5000, 0}});
  // The error rate is expected to be that of the newest point, 1.25 from an hour ago, and not the
  // mean of the two, which would be 5.375.
  seedMetric(published.DistributionID, "4xxErrorRate", {{7200, 0, 9.5}, {3600, 0, 1.25}});
  seedMetric(published.DistributionID, "5xxErrorRate", {{3600, 0, 0.5}});

  auto m = inspector(edgeVerification(published.DistributionDomain));
  Inspection found;
  Status inspected = m->inspector.Inspect(ctx(), true, found);
  ASSERT_TRUE(inspected) << inspected.error().message();
  EXPECT_EQ(found.DistributionID, published.DistributionID);
  EXPECT_EQ(found.DistributionDomain, published.DistributionDomain);
  EXPECT_EQ(found.CertificateARN, published.CertificateARN);
  EXPECT_EQ(found.CertificateStatus, "ISSUED");
  EXPECT_EQ(found.ActiveReleaseID, published.ReleaseID);
  EXPECT_EQ(found.ActiveReleasePrefix, published.ReleasePrefix);
  EXPECT_EQ(found.MetricsError, "");
  EXPECT_EQ(found.Requests24Hours, 1234);  // the point older than a day is not counted
  EXPECT_EQ(found.Error4xxRate24Hours, 1.25);
  EXPECT_EQ(found.Error5xxRate24Hours, 0.5);
  ASSERT_EQ(found.Domains.size(), 2u);
  EXPECT_FALSE(found.Domains[0].DNSMatchKnown);  // the apex has no CNAME of its own
  EXPECT_TRUE(found.Domains[1].DNSMatchKnown && found.Domains[1].DNSMatches);
  // The reported CNAME keeps its trailing dot while the distribution's domain has none, so the
  // match expected above holds only if the comparison disregards that dot.
  EXPECT_EQ(found.Domains[1].CNAME, published.DistributionDomain + ".");
  EXPECT_EQ(found.Domains[0].HTTPSStatus, 200);
  EXPECT_EQ(found.Domains[1].HTTPSStatus, 200);  // after the redirect to the canonical name
  EXPECT_EQ(found.Domains[0].Addresses, std::vector<std::string>{"127.0.0.1"});

  // Without read access to CloudWatch the survey still succeeds.
  fault(testing::failing("GetMetricStatistics", 403, "AccessDenied", -1));
  // Clears the requests of the first inspection, so that the count below belongs to the denied one
  // alone.
  resetCounters();
  Inspection denied;
  ASSERT_TRUE(m->inspector.Inspect(ctx(), false, denied));
  EXPECT_NE(denied.MetricsError.find("AccessDenied"), std::string::npos) << denied.MetricsError;
  EXPECT_EQ(denied.Requests24Hours, 0);
  EXPECT_EQ(denied.Error5xxRate24Hours, 0);
  // GetMetricStatistics reads one metric per call, so a single request means that the first
  // refusal ends the reading of metrics: the remaining series are not tried and their figures stay
  // zero.
  EXPECT_EQ(requests("GetMetricStatistics"), 1u);
}

TEST_F(SiteInspection, DriftFailsTheInspectionByNameWithWhatWasFoundBefore) {
  const DeployResult published = provision();
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  auto site = m->site.resolveTarget(ctx());
  ASSERT_TRUE(site);
  auto desired = m->infra.routingFunction.desired(*site);
  ASSERT_TRUE(desired);
  cf::Client& cloudfront = m->site.cloudfront();
  // The update needs the current ETag of the DEVELOPMENT stage and sends its configuration back
  // unchanged, so the code is the only thing that drifts.
  auto described = cloudfront.DescribeFunction(ctx(), {.Name = desired->name, .Stage = "DEVELOPMENT"});
  ASSERT_TRUE(described && described->FunctionSummary);
  auto edited =
      cloudfront.UpdateFunction(ctx(), {.Name = desired->name,
                                        .IfMatch = described->ETag,
                                        .FunctionConfig = described->FunctionSummary->FunctionConfig,
                                        .FunctionCode = "function handler(e) { return e.request; }"});
  ASSERT_TRUE(edited);
  // Publishing is what carries the edit to the LIVE stage, which the expected error names. It must
  // use the ETag answered by the update, because the one described earlier went stale with that
  // change.
  ASSERT_TRUE(cloudfront.PublishFunction(ctx(), {.Name = desired->name, .IfMatch = edited->ETag}));

  // The result is filled through a reference, so what was found before the failure remains
  // readable although the call returns an error.
  Inspection found;
  Status inspected = inspector()->inspector.Inspect(ctx(), false, found);
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error().message(),
            "managed CloudFront routing-function drift: LIVE configured CloudFront Function " +
                desired->name + " code has drifted; run deploy with the required infrastructure credentials");
  EXPECT_TRUE(found.BucketExists);
  EXPECT_EQ(found.CertificateARN, published.CertificateARN);
  EXPECT_TRUE(found.DistributionID.empty());  // set only once the distribution passed every check

  // Routing no longer needed (plain files, no alias to redirect) while the function is still associated.
  config().RoutingMode = "files";
  config().Aliases.clear();
  // The LIVE code is still the edited one, but with no function wanted the finding is now the
  // leftover association. The ARN comes from the value derived before the configuration changed.
  Status obsolete = inspector()->inspector.Inspect(ctx(), false, found);
  ASSERT_FALSE(obsolete);
  EXPECT_TRUE(obsolete.error().message().starts_with(
      "managed CloudFront routing-function drift: obsolete managed viewer-request CloudFront Function "
      "association \"" +
      desired->arn + "\" remains configured"))
      << obsolete.error().message();
}

TEST_F(SiteInspection, APendingCertificateIsDiagnosedThroughItsValidationRecordsAndCAA) {
  Outcome pending = deploy(Rights::kProvisioning);
  ASSERT_FALSE(pending.status);
  ASSERT_EQ(pending.result.ValidationRecords.size(), 2u);
  auto described = features(Caller::kAdmin, Rights::kRuntime)
                       ->site.acm()
                       .DescribeCertificate(ctx(), {.CertificateArn = pending.result.CertificateARN});
  ASSERT_TRUE(described && described->Certificate);
  // Keys are normalised because the scripted resolver finds a name by exact string. This map and
  // the CAA map are captured by reference, so later edits change the DNS answers without building
  // a new resolver.
  std::map<std::string, std::string> published;  // validation name -> target, as DNS answers
  for (const auto& option : described->Certificate->DomainValidationOptions) {
    ASSERT_TRUE(option.ResourceRecord);
    published[normalizeDNSName(option.ResourceRecord->Name)] = option.ResourceRecord->Value;
  }
  std::map<std::string, std::vector<CAARecord>> caa;

  auto dns = std::make_shared<testing::ScriptedResolver>();
  dns->cname = [&published](const Context&, std::string_view name) -> Result<std::string> {
    auto found = published.find(std::string(name));
    return found == published.end() ? std::string(name) : found->second;
  };
  dns->caa = [&caa](const Context&, std::string_view name) -> Result<std::vector<CAARecord>> {
    // An unknown name gets an empty set, which means no CAA restriction at that name.
    return caa[std::string(name)];
  };
  // Every call builds a new manager around the same resolver. A failed diagnosis returns an empty
  // list too, but the EXPECT has then already failed the test, so it cannot pass for a clean
  // result.
  auto problems = [&] {
    auto m = features(Caller::kAdmin, Rights::kRuntime, {.resolver = dns});
    auto found = m->inspector.CertificateDNSProblems(ctx(), pending.result.CertificateARN);
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  };
  EXPECT_EQ(problems(), std::vector<std::string>{});

  // A validation target that is itself an alias: the record's chain passes through it and ends
  // where the target's own chain ends. A chain that ends elsewhere is named.
  const std::string first = published.begin()->first;
  const std::string firstTarget = normalizeDNSName(published.begin()->second);
  // The resolver answers with the end of a chain, not its next hop. Both the record and its target
  // therefore end at validations.example.net and agree; once the record ends at parked.example.net
  // they differ, and the record is reported.
  published[first] = "validations.example.net";
  published[firstTarget] = "validations.example.net";
  EXPECT_EQ(problems(), std::vector<std::string>{});
  published[first] = "parked.example.net";
  EXPECT_EQ(problems(), std::vector<std::string>{
                            "ACM validation record " + first + " CNAME " + firstTarget +
                            " is not published (it points to parked.example.net); add it at the DNS host "
                            "(`vorlis dns --apply --yes` for Namecheap)"});
  published[first] = firstTarget;
  // The helper entry must go, or the last key taken below could be this target instead of a
  // validation name.
  published.erase(firstTarget);

  // One validation record not published, and a CAA set at the apex naming another authority, which
  // governs the alias too; one allowing Amazon below it would govern the alias instead.
  const std::string missing = published.rbegin()->first;
  const std::string target = normalizeDNSName(published.rbegin()->second);
  published.erase(missing);
  // Only the issue entry restricts who may issue; iodef merely gives a contact for reports. One
  // set governs both names here, yet it is expected in the list once, after the validation record.
  caa["example.com"] = {{0, "issue", "letsencrypt.org"}, {0, "iodef", "mailto:ops@example.com"}};
  EXPECT_EQ(problems(),
            (std::vector<std::string>{
                "ACM validation record " + missing + " CNAME " + target +
                    " is not published (no CNAME); add it at the DNS host (`vorlis dns --apply --yes` "
                    "for Namecheap)",
                "CAA records of example.com do not allow Amazon's certificate authority to issue for "
                "example.com; add the CAA record example.com 0 issue \"amazon.com\"",
            }));
  // The alias now has its own set, which replaces the apex's for that name, and the parameter
  // after the semicolon must not hinder the match. At the apex one permitting entry beside the
  // other authority is enough, whatever its letter case. Only the unpublished validation record
  // remains, hence one problem.
  caa["www.example.com"] = {{0, "issue", "amazontrust.com; account=1"}};
  caa["example.com"].push_back({0, "issue", "Amazon.com"});
  EXPECT_EQ(problems().size(), 1u);
}

}  // namespace
}  // namespace vorlis::site
