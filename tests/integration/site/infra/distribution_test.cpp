// The site's distribution against the emulator through the product's client stack: found among the
// account's distributions only when it proves to be the site's, created once per lifecycle
// generation (also when the create's answer is lost, and with a new generation when the caller
// reference was spent), updated only when an owned setting differs, and never touched beyond the
// settings the site owns. The DNS records the site needs follow its certificate and distribution.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aws/protocol/xml.hpp"
#include "dns/records.hpp"
#include "naming/site_names.hpp"
#include "site/infra/distribution_reconcile.hpp"
#include "site/infra/lifecycle.hpp"
#include "site/releases/lease.hpp"
#include "support/cloudfront_site.hpp"
#include "support/lease_fixture.hpp"
#include "support/site_emulator.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;
using testing::Caller;
using testing::emulatorControl;
using testing::Rights;

constexpr const char* kRelease1 = "_vorlis/releases/0123456789abcdef0123456789abcdef";
constexpr const char* kRelease2 = "_vorlis/releases/fedcba9876543210fedcba9876543210";

std::string elementXml(const cf::DistributionConfig& config, std::string_view name) {
  std::ostringstream out;
  for (pugi::xml_node c = config.element().first_child(); c; c = c.next_sibling())
    if (aws::xml::localName(c) == name) c.print(out, "", pugi::format_raw);
  return out.str();
}

class SiteDistribution : public testing::SiteEmulatorTest {
 protected:
  void SetUp() override {
    SiteEmulatorTest::SetUp();
    config().Aliases = {"www.example.com"};
    config().ErrorDocument = "404.html";
    config().SecurityHeaders = true;
    m_ = features(Caller::kAdmin, Rights::kProvisioning);
    ASSERT_TRUE(m_);
    auto id = m_->site.accountIdentity(ctx());
    ASSERT_TRUE(id) << id.error().message();
    account_ = id->accountID;
    auto resolved = m_->site.resolveTarget(ctx());
    ASSERT_TRUE(resolved) << resolved.error().message();
    site_.emplace(*resolved);
    bucket_ = resolved->bucket().str();
    ASSERT_TRUE(m_->infra.bucket.ensure(ctx(), *site_));
    ASSERT_TRUE(m_->infra.bucket.configure(ctx(), *site_));
    auto held = m_->leases.acquireReleaseMutationLease(ctx(), *site_);
    ASSERT_TRUE(held) << held.error().message();
    lease_ = testing::TestLease(std::move(*held));
    // The emulator answers configurations as CloudFront does: defaults filled in, lists reordered.
    emulatorControl(site(), "cloudfront/settings", {{"service_defaults", true}});

    auto oac = m_->site.cloudfront().CreateOriginAccessControl(
        ctx(), {{.Name = naming::ExpectedOACName(bucket_),
                 .Description = naming::ExpectedManagementComment(config().Domain),
                 .SigningProtocol = "sigv4",
                 .SigningBehavior = "always",
                 .OriginAccessControlOriginType = "s3"}});
    ASSERT_TRUE(oac && oac->OriginAccessControl);
    auto certificate = m_->site.acm().RequestCertificate(
        ctx(),
        {.DomainName = config().Domain, .ValidationMethod = "DNS", .SubjectAlternativeNames = allDomains()});
    ASSERT_TRUE(certificate) << certificate.error().message();
    emulatorControl(site(), "acm/issue", {{"certificate_arn", certificate->CertificateArn}});
    targets_ = {BucketName(bucket_), certificate->CertificateArn, oac->OriginAccessControl->Id, "",
                kRelease1};

    auto lifecycle = m_->infra.lifecycle.prepare(lease_.mutation(), targets_.oacID);
    ASSERT_TRUE(lifecycle) << lifecycle.error().message();
    lifecycle_ = std::move(*lifecycle);
    resetCounters();
  }
  void TearDown() override {
    lease_.reset();
    m_.reset();
  }

  std::vector<std::string> allDomains() {
    std::vector<std::string> domains{config().Domain};
    domains.insert(domains.end(), config().Aliases.begin(), config().Aliases.end());
    return domains;
  }

  // A manager for `config()` that has read its identity and proved the bucket's ownership, as every
  // operation does before it touches the distribution.
  std::unique_ptr<SiteFeatures> siteManager(Rights rights) {
    auto m = features(Caller::kAdmin, rights);
    EXPECT_TRUE(m && m->site.accountIdentity(ctx()));
    auto owned = m->infra.bucket.prove(ctx(), *site_);
    EXPECT_TRUE(owned) << owned.error().message();
    return m;
  }

  Result<cf::Distribution> ensure(SiteFeatures& m, lifecycleGenerationState* lifecycle) {
    return m.infra.distribution.ensure(lease_.mutation(), targets_, lifecycle);
  }
  cf::Distribution ensured() {
    auto d = ensure(*m_, &lifecycle_);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : cf::Distribution{};
  }

  cf::GetDistributionConfigOutput configOf(const std::string& id) {
    auto got = m_->site.cloudfront().GetDistributionConfig(ctx(), {.Id = id});
    EXPECT_TRUE(got && got->DistributionConfig) << (got ? "no configuration" : got.error().message());
    return got ? *got : cf::GetDistributionConfigOutput{};
  }
  std::vector<cf::Tag> tagsOf(const std::string& arn) {
    auto got = m_->site.cloudfront().ListTagsForResource(ctx(), {.Resource = arn});
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->Tags.Items : std::vector<cf::Tag>{};
  }
  // A distribution made by someone else: the given configuration and tags.
  cf::Distribution createDirectly(const cf::DistributionConfig& config, std::vector<cf::Tag> tags) {
    auto created = m_->site.cloudfront().CreateDistributionWithTags(
        ctx(), {.DistributionConfig = config, .Tags = {std::move(tags)}});
    EXPECT_TRUE(created && created->Distribution)
        << (created ? "no distribution" : created.error().message());
    return created && created->Distribution ? *created->Distribution : cf::Distribution{};
  }

  std::unique_ptr<SiteFeatures> m_;
  std::string account_;
  std::string bucket_;
  std::optional<SiteTarget> site_;
  testing::TestLease lease_;
  DistributionTargets targets_;
  lifecycleGenerationState lifecycle_;
};

TEST_F(SiteDistribution, IsCreatedOncePerGenerationAndUpdatedOnlyWhenAnOwnedSettingDiffers) {
  const cf::Distribution created = ensured();
  ASSERT_FALSE(created.Id.empty());
  EXPECT_EQ(requests("CreateDistributionWithTags"), 1u);
  cf::GetDistributionConfigOutput stored = configOf(created.Id);
  EXPECT_EQ(stored.DistributionConfig->callerReference(),
            lifecycleDistributionCallerReference(config().Domain, lifecycle_));
  EXPECT_EQ(stored.DistributionConfig->findOrigin("vorlis-" + bucket_)->originPath(),
            "/" + std::string(kRelease1));
  EXPECT_EQ(tagsOf(created.ARN), distributionCreationTags(config(), BucketName(bucket_)));
  // The generation records its distribution.
  EXPECT_EQ(lifecycle_.DistributionID, created.Id);
  auto record = m_->infra.lifecycle.read(ctx(), lease_->site());
  ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().message());
  EXPECT_EQ((*record)->DistributionID, created.Id);

  // The next run finds it and, with nothing to change, sends nothing.
  resetCounters();
  const cf::Distribution again = ensured();
  EXPECT_EQ(again.Id, created.Id);
  EXPECT_EQ(requests("CreateDistributionWithTags") + requests("UpdateDistribution") +
                requests("TagResource") + requests("UntagResource") + requests("PutObject"),
            0u);

  // A new release: one update, with the ETag that was read.
  targets_.prefix = kRelease2;
  const cf::Distribution switched = ensured();
  EXPECT_EQ(switched.Id, created.Id);
  EXPECT_EQ(requests("UpdateDistribution"), 1u);
  EXPECT_EQ(configOf(created.Id).DistributionConfig->findOrigin("vorlis-" + bucket_)->originPath(),
            "/" + std::string(kRelease2));

  // A runtime deploy has no generation: it reconciles the existing distribution all the same.
  targets_.prefix = kRelease1;
  auto runtime = siteManager(Rights::kRuntime);
  auto updated = ensure(*runtime, nullptr);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->Id, created.Id);
}

TEST_F(SiteDistribution, OperatorAdditionsSurviveEveryUpdate) {
  const cf::Distribution created = ensured();
  ASSERT_FALSE(created.Id.empty());
  // The operator adds an API origin and behaviour, geo restrictions and a 404 page, and the comment
  // is the current slug's form.
  cf::GetDistributionConfigOutput before = configOf(created.Id);
  cf::DistributionConfig edited = *before.DistributionConfig;
  edited.addOrigin("api", "api.example.net")
      .element()
      .append_child("CustomOriginConfig")
      .append_child("HTTPPort")
      .text()
      .set("80");
  auto parsed = cf::DistributionConfig::parse(
      R"(<DistributionConfig><CacheBehaviors><Quantity>1</Quantity><Items><CacheBehavior>)"
      R"(<PathPattern>/api/*</PathPattern><TargetOriginId>api</TargetOriginId>)"
      R"(<ViewerProtocolPolicy>https-only</ViewerProtocolPolicy>)"
      R"(<CachePolicyId>4135ea2d-6df8-44a3-9df3-4b5a84be39ad</CachePolicyId></CacheBehavior></Items>)"
      R"(</CacheBehaviors><Restrictions><GeoRestriction><RestrictionType>blacklist</RestrictionType>)"
      R"(<Quantity>1</Quantity><Items><Location>KP</Location></Items></GeoRestriction></Restrictions>)"
      R"(</DistributionConfig>)");
  ASSERT_TRUE(parsed);
  // Each in place of the service's empty one, or after the member it follows in AWS's schema.
  for (auto [name, follows] : {std::pair{"CacheBehaviors", "DefaultCacheBehavior"},
                               std::pair{"Restrictions", "ViewerCertificate"}}) {
    pugi::xml_node old = aws::xml::child(edited.element(), name);
    edited.element().insert_copy_after(aws::xml::child(parsed->element(), name),
                                       old ? old : aws::xml::child(edited.element(), follows));
    if (old) edited.element().remove_child(old);
  }
  edited.appendCustomErrorResponse({404, "/missing.html", "404", 10});
  edited.setComment("Managed by vorlis for example.com");
  auto operatorUpdate = m_->site.cloudfront().UpdateDistribution(
      ctx(), {.Id = created.Id, .IfMatch = before.ETag, .DistributionConfig = edited});
  ASSERT_TRUE(operatorUpdate) << operatorUpdate.error().message();
  const cf::DistributionConfig operatorState = *configOf(created.Id).DistributionConfig;
  ASSERT_NE(elementXml(operatorState, "CacheBehaviors").find("/api/*"), std::string::npos);
  ASSERT_NE(elementXml(operatorState, "Restrictions").find("KP"), std::string::npos);

  targets_.prefix = kRelease2;
  ensured();
  const cf::DistributionConfig after = *configOf(created.Id).DistributionConfig;
  for (std::string_view name : {"CacheBehaviors", "Restrictions", "OriginGroups", "WebACLId"})
    EXPECT_EQ(elementXml(after, name), elementXml(operatorState, name)) << name;
  std::ostringstream apiBefore, apiAfter;
  operatorState.findOrigin("api")->element().print(apiBefore, "", pugi::format_raw);
  after.findOrigin("api")->element().print(apiAfter, "", pugi::format_raw);
  EXPECT_EQ(apiAfter.str(), apiBefore.str());
  EXPECT_EQ(after.comment(), "Managed by plovik for example.com");
  EXPECT_EQ(after.customErrorResponses().size(), 2u);
}

TEST_F(SiteDistribution, LoggingTheSiteSetUpGoesWithTheLogBucketAndItsTag) {
  config().LogBucket = "example-logs";
  config().LogPrefix = "cdn/";
  auto logging = siteManager(Rights::kProvisioning);
  auto created = ensure(*logging, &lifecycle_);
  ASSERT_TRUE(created) << created.error().message();
  const std::string fingerprint = legacyLoggingFingerprint(configuredLogging(config()));
  EXPECT_EQ(*logging->infra.distribution.tag(ctx(), created->ARN, kLegacyLoggingTagKey), fingerprint);

  // The log bucket unset: the site's logging and its tag go.
  config().LogBucket.clear();
  auto plain = siteManager(Rights::kProvisioning);
  ASSERT_TRUE(ensure(*plain, &lifecycle_));
  auto without = configOf(created->Id).DistributionConfig->logging();
  EXPECT_FALSE(without && without->Enabled);
  EXPECT_EQ(*plain->infra.distribution.tag(ctx(), created->ARN, kLegacyLoggingTagKey), "");

  // Logging the operator sets up by hand stays.
  cf::GetDistributionConfigOutput current = configOf(created->Id);
  cf::DistributionConfig edited = *current.DistributionConfig;
  const cf::LoggingConfig operatorLogging{true, true, "audit.s3.amazonaws.com", "x/"};
  edited.setLogging(operatorLogging);
  ASSERT_TRUE(m_->site.cloudfront().UpdateDistribution(
      ctx(), {.Id = created->Id, .IfMatch = current.ETag, .DistributionConfig = edited}));
  ASSERT_TRUE(ensure(*plain, &lifecycle_));
  EXPECT_EQ(configOf(created->Id).DistributionConfig->logging(), operatorLogging);
}

TEST_F(SiteDistribution, RefusesAmbiguousOrUnprovableDistributions) {
  const cf::Distribution first = ensured();
  // A second distribution of the site's shape and tags (without the aliases the first one holds).
  cf::DistributionConfig second = distributionConfig(config(), targets_, "someone-else-1");
  second.setAliases({});
  const cf::Distribution other =
      createDirectly(second, distributionCreationTags(config(), BucketName(bucket_)));
  std::vector<std::string> ids{first.Id, other.Id};
  std::sort(ids.begin(), ids.end());
  auto ambiguous = ensure(*m_, &lifecycle_);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message(),
            "multiple exact managed CloudFront distributions match example.com: " + ids[0] + ", " + ids[1] +
                "; refusing ambiguous ownership");

  // A distribution serving the site's domain without the site's tags stops every search.
  auto untagged =
      m_->site.cloudfront().UntagResource(ctx(), {.Resource = first.ARN, .TagKeys = {{"SiteId"}}});
  ASSERT_TRUE(untagged);
  auto unprovable = m_->infra.distribution.find(ctx(), *site_);
  ASSERT_FALSE(unprovable);
  EXPECT_EQ(unprovable.error().message(),
            "refusing alias-matching CloudFront distribution " + first.Id +
                ": required ManagedBy=vorlis or plovik, Domain=example.com, and SiteId tags do not match");
}

TEST_F(SiteDistribution, CreateWhoseAnswerFailedIsFoundAgain) {
  // The create is stored, but every answer to it (retries included) is an error.
  awsemu::Fault lost = testing::failing("CreateDistributionWithTags", 500, "InternalError", -1);
  lost.kind = awsemu::FaultKind::kFailAfterCommit;
  fault(lost);
  const cf::Distribution created = ensured();
  ASSERT_FALSE(created.Id.empty());
  auto all = m_->site.cloudfront().ListAllDistributions(ctx());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(lifecycle_.DistributionID, created.Id);
}

TEST_F(SiteDistribution, SpentCallerReferenceRotatesTheGeneration) {
  // Someone else's distribution (not the site's: no tags, no alias) holds this generation's caller
  // reference with another configuration.
  const std::string spent = lifecycleDistributionCallerReference(config().Domain, lifecycle_);
  cf::DistributionConfig foreign = distributionConfig(config(), targets_, spent);
  foreign.setAliases({});
  foreign.setComment("someone else's");
  createDirectly(foreign, {});
  const std::string oldNonce = lifecycle_.Nonce;
  resetCounters();

  const cf::Distribution created = ensured();
  ASSERT_FALSE(created.Id.empty());
  EXPECT_EQ(requests("CreateDistributionWithTags"), 2u);
  EXPECT_NE(lifecycle_.Nonce, oldNonce);
  EXPECT_EQ(configOf(created.Id).DistributionConfig->callerReference(),
            lifecycleDistributionCallerReference(config().Domain, lifecycle_));
  EXPECT_EQ(lifecycle_.DistributionID, created.Id);
}

TEST_F(SiteDistribution, WithoutAGenerationNoneIsCreated) {
  auto refused = ensure(*m_, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "CloudFront distribution is absent and no administrator lifecycle generation is available");
  EXPECT_EQ(requests("CreateDistributionWithTags"), 0u);
}

// The records the DNS host needs: none until ACM publishes the site certificate's validation records;
// then those; once the distribution exists, its certificate's records and one record per host name.
TEST_F(SiteDistribution, DNSRequirementsFollowTheCertificateAndTheDistribution) {
  auto requirements = [&] {
    auto records = m_->infra.dns.records(ctx());
    EXPECT_TRUE(records) << records.error().message();
    return records ? *records : std::vector<DNSRecord>{};
  };
  // The fixture's certificate is not the site's (no tags): it counts for nothing.
  EXPECT_TRUE(requirements().empty());

  emulatorControl(site(), "acm/settings", {{"record_delay_seconds", 600}});
  auto own = m_->site.acm().RequestCertificate(
      ctx(), {.DomainName = "example.com",
              .ValidationMethod = "DNS",
              .SubjectAlternativeNames = {"WWW.example.com"},
              .IdempotencyToken = "dns",
              .Tags = {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}});
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_TRUE(requirements().empty());  // ACM has not published the records yet

  // The records of a certificate as the DNS host takes them: the name without the zone, the value
  // without its trailing dot.
  auto validationRecords = [&](const std::string& arn) {
    auto described = m_->site.acm().DescribeCertificate(ctx(), {.CertificateArn = arn});
    EXPECT_TRUE(described && described->Certificate);
    std::vector<DNSRecord> records;
    if (!described || !described->Certificate) return records;
    for (const auto& option : described->Certificate->DomainValidationOptions) {
      EXPECT_TRUE(option.ResourceRecord) << option.DomainName;
      if (!option.ResourceRecord) continue;
      const std::string& name = option.ResourceRecord->Name;
      const std::string& value = option.ResourceRecord->Value;
      EXPECT_TRUE(name.ends_with(".example.com.") && value.ends_with(".")) << name << " " << value;
      records.push_back({"CNAME", name.substr(0, name.size() - std::string_view(".example.com.").size()),
                         value.substr(0, value.size() - 1), "300", normalizeDNSName(option.DomainName)});
    }
    return records;
  };
  emulatorControl(site(), "clock/advance", {{"seconds", 601}});
  const std::vector<DNSRecord> ownRecords = validationRecords(own->CertificateArn);
  ASSERT_EQ(ownRecords.size(), 2u);
  EXPECT_EQ(ownRecords[1].Domain, "www.example.com");
  EXPECT_EQ(requirements(), ownRecords);

  // With the distribution, its certificate's records, then the apex and the alias.
  const cf::Distribution created = ensured();
  ASSERT_FALSE(created.DomainName.empty());
  std::vector<DNSRecord> expected = validationRecords(targets_.certificateARN);
  expected.push_back({"ALIAS", "@", created.DomainName, "300", "example.com"});
  expected.push_back({"CNAME", "www", created.DomainName, "300", "www.example.com"});
  resetCounters();
  EXPECT_EQ(requirements(), expected);
  EXPECT_EQ(requests("PutObject") + requests("UpdateDistribution") + requests("TagResource") +
                requests("RequestCertificate"),
            0u)
      << "reads only";
}

TEST_F(SiteDistribution, DNSRequirementsRefuseACertificateThatMissesAConfiguredName) {
  ensured();
  // An alias added to the configuration that the distribution's certificate does not hold yet.
  config().Aliases.push_back("blog.example.com");
  auto widened = siteManager(Rights::kRuntime);
  auto records = widened->infra.dns.records(ctx());
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message(), "managed ACM certificate does not cover every configured domain");
}

}  // namespace
}  // namespace vorlis::site
