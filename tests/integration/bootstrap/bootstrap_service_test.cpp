// The bootstrap service against the emulator's IAM, CloudFront and S3: a new runtime user gets
// exactly the site policy and a verified, saved key; users that are not provably the site's are
// refused untouched; the prior policy comes back only when that is safe; and the policy is
// re-installed after the site's resources change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "bootstrap/administrator.hpp"
#include "bootstrap/credentials_file.hpp"
#include "naming/site_names.hpp"
#include "support/bootstrap_fixture.hpp"

namespace vorlis::bootstrap::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

class BootstrapServiceTest : public BootstrapTest {};

// Passing "" as the user name makes Bootstrap work on this default user, so the tests pass "" and
// then look the user up in IAM under kUser.
const std::string kUser = DefaultUserName("vorlis", "example.com");

TEST_F(BootstrapServiceTest, ANewUserGetsExactlyThePolicyAndAVerifiedSavedKey) {
  const site::DeployResult site = provision();
  auto svc = service();
  BootstrapResult r;
  // The empty string selects the default user name and `false` means no rotation, which is
  // accepted here because the user does not exist yet and so has no key.
  const Status done = svc->Bootstrap(ctx(), "", false, r);
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_EQ(r.UserName, kUser);
  auto user = iam().GetUser(ctx(), {.UserName = kUser});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->User.Path, "/vorlis/");
  EXPECT_EQ(user->User.UserId, r.UserID);
  EXPECT_EQ(user->User.Arn, r.UserARN);
  auto tags = iam().ListAllUserTags(ctx(), kUser);
  ASSERT_TRUE(tags);
  EXPECT_THAT(*tags,
              IsSupersetOf({aws::iam::Tag{"ManagedBy", "vorlis"}, aws::iam::Tag{"Domain", "example.com"}}));

  // The policy names exactly the resources the site's distribution uses.
  EXPECT_EQ(r.Resources.DistributionID, site.DistributionID);
  EXPECT_EQ(r.Resources.CertificateARN, site.CertificateARN);
  EXPECT_THAT(r.Resources.FunctionARN, HasSubstr(":function/vorlis-route-"));
  // The expected document takes its account and resources from `r` itself, so the comparison
  // proves how the policy is composed. The resource assertions just above tie those inputs to the
  // deployed site.
  auto expected =
      RuntimeSitePolicy("aws", r.AccountID, site.Bucket, "", {"example.com", "www.example.com"}, r.Resources);
  ASSERT_TRUE(expected);
  EXPECT_EQ(r.PolicyDocument, *expected);
  EXPECT_THAT(inlinePoliciesOf(kUser), ElementsAre("vorlis-site-access"));
  auto installed = iam().GetUserPolicy(ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access"});
  ASSERT_TRUE(installed);
  // Both sides are put in canonical form first, since the text IAM hands back need not match byte
  // for byte the text that was put.
  EXPECT_EQ(*canonicalPolicyDocument(installed->PolicyDocument), *canonicalPolicyDocument(*expected));
  EXPECT_TRUE(r.PolicyConfirmed);
  // This expects a snapshot that is present but has default fields: the policy was looked up and
  // found absent, which differs from never having looked.
  EXPECT_EQ(r.PriorPolicy, InlinePolicySnapshot{});
  EXPECT_TRUE(r.PriorAccessKeyIDs.empty());
  EXPECT_THAT(keysOf(kUser), ElementsAre(r.AccessKeyID));

  // Bootstrap tags both the distribution and its routing function with an id derived from the
  // domain. The distribution's ARN is assembled by hand, and the double colon in it is the empty
  // region field of CloudFront ARNs.
  const std::string siteTag = "SiteId=" + sitePolicyID("example.com");
  EXPECT_THAT(cloudFrontTags("arn:aws:cloudfront::" + r.AccountID + ":distribution/" + site.DistributionID),
              ::testing::Contains(siteTag));
  EXPECT_THAT(cloudFrontTags(r.Resources.FunctionARN), ::testing::Contains(siteTag));

  // From here the test follows the order of a whole run: prove the key, confirm the policy, save
  // the file, and only then delete old keys. Deleting earlier could leave the user without a
  // saved, working key.
  const Status verified = svc->WaitForCredentials(ctx(), std::chrono::seconds(60), r);
  ASSERT_TRUE(verified) << verified.error().message();
  ASSERT_TRUE(svc->ConfirmInstalledPolicy(ctx(), r, "immediately before saving the new IAM credentials"));

  // The directory is a sibling of the source directory, not a child: a SourceDir of /tmp/t/src
  // gives /tmp/t/credentials.
  const std::filesystem::path dir = std::filesystem::path(config().SourceDir).parent_path() / "credentials";
  std::filesystem::create_directory(dir);
  // create_directory leaves a mode that depends on the umask. Replacing it with 0700 gives the
  // path check and the save the same directory mode on every machine.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string file = (dir / "site.env").string();
  ASSERT_TRUE(CheckCredentialsPath(file, false));
  ASSERT_TRUE(SaveCredentialsFile(file,
                                  RenderCredentialsFileWithLookup(r.Bucket, r.UserName, r.AccessKeyID,
                                                                  r.SecretAccessKey, nullptr, config()),
                                  false));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare: read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // PriorAccessKeyIDs is empty for a new user, so this call has nothing to delete. What matters is
  // that it succeeds and spares the key just saved.
  ASSERT_TRUE(svc->DeleteOldAccessKeys(ctx(), r));
  EXPECT_THAT(keysOf(kUser), ElementsAre(r.AccessKeyID));
  std::filesystem::remove_all(dir);
}

// Each case departs from an acceptable user in a single respect, so its exact message shows which
// check refused it. The request counts and the before-and-after policy lists then show that the
// refusal changed nothing.
TEST_F(BootstrapServiceTest, UsersThatAreNotProvablyTheSitesAreRefusedUntouched) {
  provision();
  struct Case {
    const char* name;
    std::string path;
    std::vector<aws::iam::Tag> tags;
    nlohmann::json shape;  // added with the emulator's control API
    // This holds only the text after the user's name. The third case, for example, expects "IAM
    // user candidate-2" followed by its message about the path "/".
    std::string message;
  };
  // These tags satisfy the ownership check, so the cases that use them get past it and fail on the
  // isolation rule they are meant to exercise.
  const std::vector<aws::iam::Tag> ours{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}};
  const std::string notOurs =
      " already exists but is not tagged ManagedBy=vorlis or plovik and Domain=example.com; refusing to "
      "adopt it";
  const std::vector<Case> cases = {
      {"another site", "/vorlis/", {{"ManagedBy", "vorlis"}, {"Domain", "other.example"}}, {}, notOurs},
      {"no domain tag", "/vorlis/", {{"ManagedBy", "vorlis"}}, {}, notOurs},
      {"root path", "/", ours, {}, R"( is not an isolated vorlis user: path is "/", want a managed path)"},
      {"attached policy",
       "/vorlis/",
       ours,
       {{"attached_policies", {"arn:aws:iam::aws:policy/AdministratorAccess"}}},
       " is not an isolated vorlis user: user has 1 attached managed policy/policies"},
      {"group",
       "/vorlis/",
       ours,
       {{"groups", {"admins"}}},
       " is not an isolated vorlis user: user belongs to 1 IAM group(s)"},
      {"boundary",
       "/vorlis/",
       ours,
       {{"permissions_boundary", "arn:aws:iam::123456789012:policy/b"}},
       " is not an isolated vorlis user: permissions boundary is present"},
      {"extra inline policy",
       "/vorlis/",
       ours,
       {{"inline_policies", {{"extra", R"({"Version":"2012-10-17","Statement":[]})"}}}},
       R"( is not an isolated vorlis user: unexpected inline policy "extra" is present)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "candidate-" + std::to_string(n++);
    createUser(name, c.path, c.tags);
    // A shape written as {} is a JSON null, for which empty() is true, so those users stay exactly
    // as createUser made them.
    if (!c.shape.empty()) {
      nlohmann::json shape = c.shape;
      shape["user_name"] = name;
      control("iam/user-shape", shape);
    }
    // The list is recorded instead of assumed empty, because the "extra inline policy" case starts
    // with one policy that must survive the refusal.
    const std::vector<std::string> policiesBefore = inlinePoliciesOf(name);
    resetCounters();
    BootstrapResult r;
    const Status refused = service()->Bootstrap(ctx(), name, false, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "IAM user " + name + c.message);
    EXPECT_FALSE(r.PolicyAttempted);
    // The counts are unsigned, so a zero sum means that each is zero: the refused user received no
    // policy, no key and no tag. The counters were reset after the set-up, so only Bootstrap's own
    // requests count.
    EXPECT_EQ(requests("PutUserPolicy") + requests("CreateAccessKey") + requests("TagUser"), 0u);
    EXPECT_EQ(inlinePoliciesOf(name), policiesBefore);
    EXPECT_TRUE(keysOf(name).empty());
  }
}

TEST_F(BootstrapServiceTest, AKeyWithoutRotateOrTwoKeysWithRotateAreRefusedBeforeAnyChange) {
  provision();
  BootstrapResult first;
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, first));

  resetCounters();
  BootstrapResult again;
  const Status refused = service()->Bootstrap(ctx(), "", false, again);
  ASSERT_FALSE(refused);
  // The sentinel lets callers recognise this refusal without parsing text; the message below adds
  // the key id and the way out.
  EXPECT_TRUE(is(refused.error(), ErrAccessKeyExists));
  EXPECT_EQ(refused.error().message(), "the dedicated IAM user already has an access key for " + kUser +
                                           ": " + first.AccessKeyID +
                                           "; use the saved credentials or rerun with --rotate");
  EXPECT_EQ(requests("PutUserPolicy") + requests("CreateAccessKey"), 0u);

  // A second key made outside the service fills both of the user's IAM key slots. Rotation needs a
  // free slot, because the old key must stay until the new one is verified and saved.
  auto second = iam().CreateAccessKey(ctx(), {.UserName = kUser});
  ASSERT_TRUE(second);
  resetCounters();
  BootstrapResult rotated;
  const Status full = service()->Bootstrap(ctx(), "", true, rotated);
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().message(),
              ::testing::StartsWith("cannot safely rotate IAM user " + kUser +
                                    " because it already has AWS's maximum of two access keys"));
  // DeleteAccessKey is counted too: rotation must not make room by removing a key, since it cannot
  // tell which of the two is still in use.
  EXPECT_EQ(requests("PutUserPolicy") + requests("CreateAccessKey") + requests("DeleteAccessKey"), 0u);
  EXPECT_THAT(keysOf(kUser), ElementsAre(first.AccessKeyID, second->AccessKey.AccessKeyId));
}

// RestorePriorPolicy has two conditions, tried here in turn: the new key must be confirmed gone,
// and the installed policy must still be the one Bootstrap put there. Each refusal leaves `r`
// usable, so the same result serves the final, successful restore.
TEST_F(BootstrapServiceTest, ThePriorPolicyComesBackOnlyWhenNoUnsavedKeyCanHoldIt) {
  provision();
  // A user of this site from before, with a broader policy of the same name.
  createUser(kUser, "/vorlis/", {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}});
  const std::string broad =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
  // The broad policy has the very name Bootstrap writes to, so installing the site policy replaces
  // it. The snapshot in PriorPolicy is then what a restore works from.
  ASSERT_TRUE(iam().PutUserPolicy(
      ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access", .PolicyDocument = broad}));

  auto svc = service();
  BootstrapResult r;
  ASSERT_TRUE(svc->Bootstrap(ctx(), "", false, r));
  ASSERT_TRUE(r.PriorPolicy && r.PriorPolicy->Exists);
  EXPECT_EQ(*canonicalPolicyDocument(r.PriorPolicy->Document), *canonicalPolicyDocument(broad));

  // The key from this run still exists and was never saved. Restoring now would give that key the
  // broad s3:* permissions.
  const Status early = svc->RestorePriorPolicy(ctx(), r);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(),
            "access-key absence was not confirmed; refusing to restore broader prior permissions while an "
            "unpersisted key may exist");

  // The deletion records its confirmation in `r`, so the restore has to be given this same result.
  ASSERT_TRUE(svc->DeleteBootstrapAccessKey(ctx(), r));
  EXPECT_TRUE(r.AccessKeyCleanupConfirmed);
  EXPECT_TRUE(keysOf(kUser).empty());

  // Someone else changes the policy in between: it stays.
  const std::string theirs =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Action":"*","Resource":"*"}]})";
  ASSERT_TRUE(iam().PutUserPolicy(
      ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access", .PolicyDocument = theirs}));
  const Status concurrent = svc->RestorePriorPolicy(ctx(), r);
  ASSERT_FALSE(concurrent);
  EXPECT_EQ(concurrent.error().message(),
            "refusing to restore IAM policy for " + kUser +
                ": inline site policy changed concurrently after Bootstrap installed its policy");

  // Putting the run's own document back makes the installed policy match what Bootstrap recorded,
  // so the concurrent-change check passes and the broad policy can return.
  ASSERT_TRUE(iam().PutUserPolicy(
      ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access", .PolicyDocument = r.PolicyDocument}));
  ASSERT_TRUE(svc->RestorePriorPolicy(ctx(), r));
  auto restored = iam().GetUserPolicy(ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access"});
  ASSERT_TRUE(restored);
  EXPECT_EQ(*canonicalPolicyDocument(restored->PolicyDocument), *canonicalPolicyDocument(broad));
}

// The two policy names are tracked in separate snapshots, PriorPolicy and PriorOtherPolicy. Here
// only the second exists, so a restore must remove the site policy and put the other one back.
TEST_F(BootstrapServiceTest, TheOtherNamespacesPolicyGoesOnlyBehindTheSitePolicyAndComesBackWithARestore) {
  provision();
  // A user of this site from the earlier generation, still holding a broad policy of its name.
  createUser(kUser, "/vorlis/", {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}});
  const std::string broad =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
  ASSERT_TRUE(iam().PutUserPolicy(
      ctx(), {.UserName = kUser, .PolicyName = "plovik-site-access", .PolicyDocument = broad}));
  // A failed read returns the error text instead of a document, so the comparisons below fail with
  // the cause visible.
  const auto legacyDocument = [&] {
    auto got = iam().GetUserPolicy(ctx(), {.UserName = kUser, .PolicyName = "plovik-site-access"});
    return got ? *canonicalPolicyDocument(got->PolicyDocument) : got.error().message();
  };

  BootstrapResult r;
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, r));
  ASSERT_TRUE(r.PriorOtherPolicy && r.PriorOtherPolicy->Exists);
  EXPECT_EQ(r.PriorPolicy, InlinePolicySnapshot{});
  EXPECT_THAT(inlinePoliciesOf(kUser), ElementsAre("vorlis-site-access"));
  EXPECT_TRUE(r.PolicyConfirmed);

  // Once the new key is gone, the user is as it was: no site policy, the broad one back.
  ASSERT_TRUE(service()->DeleteBootstrapAccessKey(ctx(), r));
  // Every service() call builds a new Service, so what the restore needs to know travels in `r`
  // and not in the service object.
  ASSERT_TRUE(service()->RestorePriorPolicy(ctx(), r));
  EXPECT_THAT(inlinePoliciesOf(kUser), ElementsAre("plovik-site-access"));
  EXPECT_EQ(legacyDocument(), *canonicalPolicyDocument(broad));

  // A policy someone else puts under that name after the run removed it is not overwritten.
  BootstrapResult again;
  // The first restore brought the broad policy back, so this second run finds and removes it again
  // and has its own snapshot to restore.
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, again));
  ASSERT_TRUE(service()->DeleteBootstrapAccessKey(ctx(), again));
  const std::string theirs =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";
  ASSERT_TRUE(iam().PutUserPolicy(
      ctx(), {.UserName = kUser, .PolicyName = "plovik-site-access", .PolicyDocument = theirs}));
  const Status concurrent = service()->RestorePriorPolicy(ctx(), again);
  ASSERT_FALSE(concurrent);
  EXPECT_EQ(concurrent.error().message(),
            "refusing to restore IAM policy for " + kUser +
                ": inline policy \"plovik-site-access\" changed concurrently after Bootstrap removed it");
  EXPECT_EQ(legacyDocument(), *canonicalPolicyDocument(theirs));

  // Finalizing leaves the site policy alone too.
  auto finalized = service()->FinalizePolicy(ctx(), "", "");
  ASSERT_TRUE(finalized) << finalized.error().message();
  // The refused restore left someone else's document under the plovik name. Finalizing removes
  // that policy as well, leaving the site policy as the only inline one.
  EXPECT_THAT(inlinePoliciesOf(kUser), ElementsAre("vorlis-site-access"));
}

TEST_F(BootstrapServiceTest, FinalizeReinstallsThePolicyForTheCurrentResources) {
  provision();
  BootstrapResult r;
  ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, r));

  // A change of routing makes a new routing function, which the old policy does not name.
  config().RoutingMode = "spa";
  // config() is shared by this deploy and by later service() calls, so both work with the "spa"
  // routing mode set just above.
  const site::DeployResult changed = deploy(site::testing::Rights::kProvisioning).result;
  // An empty id would not name a distribution to FinalizePolicy, and the check of the returned id
  // below would lose its meaning.
  ASSERT_FALSE(changed.DistributionID.empty());
  auto finalized = service()->FinalizePolicy(ctx(), "", changed.DistributionID);
  ASSERT_TRUE(finalized) << finalized.error().message();
  EXPECT_EQ(*finalized, changed.DistributionID);

  auto installed = iam().GetUserPolicy(ctx(), {.UserName = kUser, .PolicyName = "vorlis-site-access"});
  ASSERT_TRUE(installed);
  // `r` still holds the document from before the routing change, so a difference shows that the
  // policy was rebuilt and not merely put again.
  EXPECT_NE(*canonicalPolicyDocument(installed->PolicyDocument), *canonicalPolicyDocument(r.PolicyDocument));
  EXPECT_THAT(keysOf(kUser), ElementsAre(r.AccessKeyID));  // keys untouched

  // The site does have a distribution, but not under this id. An explicit id must match, or
  // finalizing stops without falling back to the one it finds.
  auto mismatch = service()->FinalizePolicy(ctx(), "", "E0THERDISTRIB");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "managed CloudFront distribution does not exist; finish deploy before finalizing the IAM policy");
}

// Sharing the site's domain is not proof of ownership. The test changes only the distribution's
// comment and expects Bootstrap to stop before it tags anything or creates the user.
TEST_F(BootstrapServiceTest, ADistributionWithTheSitesAliasButAForeignCommentIsNotTagged) {
  provision();
  auto m = features(site::testing::Caller::kAdmin, site::testing::Rights::kRuntime);
  auto resolved = m->site.resolveTarget(ctx());
  ASSERT_TRUE(resolved) << resolved.error().message();
  auto summary = m->infra.distribution.find(ctx(), *resolved);
  // Two levels are checked: the lookup succeeded, and it found a distribution.
  ASSERT_TRUE(summary && *summary);
  auto current = m->site.cloudfront().GetDistributionConfig(ctx(), {.Id = (*summary)->Id});
  ASSERT_TRUE(current && current->DistributionConfig);
  // UpdateDistribution replaces the whole configuration, so the current one is copied and only its
  // comment changed; the alias stays and the lookup by domain still finds it.
  aws::cloudfront::DistributionConfig foreign = *current->DistributionConfig;
  foreign.setComment("someone else's");
  // CloudFront accepts an update only with the ETag of the current configuration, hence the read
  // just before.
  ASSERT_TRUE(m->site.cloudfront().UpdateDistribution(
      ctx(), {.Id = (*summary)->Id, .IfMatch = current->ETag, .DistributionConfig = foreign}));

  resetCounters();
  BootstrapResult r;
  const Status refused = service()->Bootstrap(ctx(), "", false, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "domain example.com is attached to CloudFront distribution " +
                                           (*summary)->Id +
                                           ", which this tool does not manage; refusing to tag it");
  EXPECT_EQ(requests("TagResource") + requests("CreateUser"), 0u);
}

}  // namespace
}  // namespace vorlis::bootstrap::testing
