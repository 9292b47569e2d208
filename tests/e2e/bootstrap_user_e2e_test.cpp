// `vorlis bootstrap-user` as an operator runs it, through the binary against the emulator's IAM
// evaluation: from an empty account to a site served by its own runtime user whose credentials file
// alone runs every later command; the refusals that come before any AWS request; and the key
// rotation that replaces the key and the file only when asked to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/bootstrap_user_fixture.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The mask keeps only the nine permission bits, so a regular file's st_mode of 0100600 comes back
// as 0600. When stat fails, the expectation records it and the zero-initialised struct makes the
// result 0, which matches neither mode the tests ask for.
std::uint32_t modeOf(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The same command runs twice: first it stops with status 2 because the certificate awaits its DNS
// record, then, once the certificate is issued, it finishes with status 0. The file and release it
// prints then drive the later commands, up to a rollback to that first release.
TEST_F(BootstrapUserE2E, DeployFromAnEmptyAccountHandsTheSiteToItsOwnUser) {
  resetCounters();
  const ProcessOutcome pending = bootstrapUser({"--deploy"});
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  EXPECT_THAT(pending.out,
              HasSubstr("Provisioning site infrastructure with the administrator identity...\n"));
  EXPECT_THAT(pending.out,
              HasSubstr("certificate-validation record:\n\n  Domain\tType\tHost\tValue / Target\tTTL\n"
                        "  example.com\tCNAME\t_"));
  EXPECT_THAT(pending.out, EndsWith("run `vorlis bootstrap-user --deploy` again.\n"
                                    "No dedicated user was created. Add the ACM DNS records, then rerun this "
                                    "administrator command.\n"));
  // Checks the printed claim that no user was created against the requests counted since the reset
  // above.
  for (const char* operation : kIAMMutations)
    EXPECT_EQ(requests(operation), 0u) << operation;
  const stdfs::path saved = root_ / "home" / ".config" / "vorlis";
  // The directory may exist already, provided it is empty. The order matters, as is_empty throws
  // on a missing path.
  EXPECT_TRUE(!stdfs::exists(saved) || stdfs::is_empty(saved));

  // Without this step the second run would find the certificate still pending.
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome done = bootstrapUser({"--deploy"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_THAT(done.out, HasSubstr("\nDeployment configured successfully.\n"));
  EXPECT_THAT(done.out,
              HasSubstr("\nDedicated AWS identity created successfully.\nIAM user:         vorlis-"));
  const auto at = done.out.find("Credentials file: ");
  ASSERT_NE(at, std::string::npos) << done.out;
  // The label is 18 characters long, so the path starts at `at + 18` and runs up to " (mode
  // 0600)". With the label at 100 and the suffix at 150, that is 32 characters from 118. If the
  // suffix is missing, the rest of the output is taken as the path and the checks below fail.
  const stdfs::path file = done.out.substr(at + 18, done.out.find(" (mode 0600)\n", at) - at - 18);
  EXPECT_THAT(done.out,
              EndsWith("\nFor future commands, run:\n  source '" + file.string() +
                       "'\nDedicated IAM policy is restricted to the provisioned runtime resources.\n"));
  EXPECT_EQ(file.parent_path(), root_ / "home" / ".config" / "vorlis");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  // This test does not call provisionSite(), so it fills in the fixture's fields from the
  // command's output itself.
  credentialsFile_ = file;
  const auto release = done.out.find("Active release:        ");
  ASSERT_NE(release, std::string::npos) << done.out;
  // Cut out like the path above: the label with its padding is 23 characters, and the value ends
  // at the line break.
  releaseID_ = done.out.substr(release + 23, done.out.find('\n', release) - release - 23);
  const RuntimeUserKey key = keyInCredentialsFile(file);
  // Without --print-credentials the output may name the key's ID but must not contain its secret.
  EXPECT_THAT(done.out, Not(HasSubstr(key.secretAccessKey)));
  EXPECT_THAT(done.out, HasSubstr("Access key ID:    " + key.accessKeyId + "\n"));

  // The user holds exactly the new key and one inline policy, nothing else.
  const std::string user = userName();
  EXPECT_EQ(accessKeys(user), std::set<std::string>{key.accessKeyId});
  EXPECT_EQ(inlinePolicies(user).size(), 1u);
  EXPECT_EQ(otherPermissions(user), 0u);

  // Every later command runs with that file alone.
  write("index.html", "<!doctype html><h1>from the runtime user</h1>\n");
  const ProcessOutcome upload = sourced(file, {"upload"});
  ASSERT_EQ(upload.status, 0) << upload.out << upload.err;
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>from the runtime user</h1>\n");
  // A failure here is recorded without ending the test, so one run reports every command that the
  // runtime user's policy does not allow. The deploy publishes the changed page again, which
  // leaves the first release as an older one to roll back to.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status"}, {"releases"}, {"plan"}, {"sync", "--dry-run"}, {"deploy"}}) {
    const ProcessOutcome run = sourced(file, args);
    EXPECT_EQ(run.status, 0) << args[0] << "\n" << run.out << run.err;
  }
  ASSERT_FALSE(releaseID_.empty());
  const ProcessOutcome back = sourced(file, {"rollback", "--yes", releaseID_});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  // The page as it was before index.html was rewritten above, so the content really came from the
  // first release.
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>vorlis e2e</h1>\n");
}

// Every case must exit with 1, print nothing on standard output and leave the request counters at
// zero.
TEST_F(BootstrapUserE2E, RefusalsComeBeforeAnyAWSRequest) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> extra;
    std::string err;  // the whole error output, or its end after the option parser's complaint
  };
  const std::string usage =
      "Usage: vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize\n";
  const std::string finalizeConflict =
      "--finalize cannot be combined with --deploy, --provision, --rotate, or --print-credentials\n";
  const std::string provisionConflict =
      "--provision cannot be combined with --deploy, --rotate, or --print-credentials\n";
  const std::string logBucket =
      "configuration error: bootstrap-user --deploy/--provision cannot be used with log_bucket: legacy "
      "CloudFront "
      "logging is incompatible with the dedicated runtime-user policy; use a separately managed "
      "administrator/role deployment instead\n";
  const std::string insideSource =
      "credentials file error: refusing to save AWS credentials inside VORLIS_SOURCE_DIR because site "
      "uploads "
      "could publish them\n";
  // A domain that cannot load. The cases that carry it still expect the message about conflicting
  // options, which shows that the options are checked before the configuration is read.
  const std::string unloadable = "VORLIS_DOMAIN=not a domain";
  const std::string inSite =
      "VORLIS_CREDENTIALS_FILE=" + (root_ / "site" / "nested" / "runtime.env").string();
  // The last case names the source directory itself rather than a path below it; that has to count
  // as inside too.
  const std::vector<Case> cases = {
      {{"--finalize", "--rotate"}, {unloadable}, finalizeConflict},
      {{"--finalize", "--deploy"}, {unloadable}, finalizeConflict},
      {{"--finalize", "--print-credentials"}, {unloadable}, finalizeConflict},
      {{"--provision", "--deploy"}, {unloadable}, provisionConflict},
      {{"--provision", "--rotate"}, {unloadable}, provisionConflict},
      {{"--provision", "--print-credentials"}, {unloadable}, provisionConflict},
      {{"now"}, {}, usage},
      {{"--deploy", "now"}, {}, usage},
      {{"--force"}, {}, usage},
      {{"--deploy"}, {"VORLIS_LOG_BUCKET=example-com-logs"}, logBucket},
      {{"--provision"}, {"VORLIS_LOG_BUCKET=example-com-logs"}, logBucket},
      {{}, {inSite}, insideSource},
      {{"--deploy"}, {inSite}, insideSource},
      {{"--rotate"}, {"VORLIS_CREDENTIALS_FILE=" + (root_ / "site").string()}, insideSource},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.options) + " " + ::testing::PrintToString(c.extra);
    // Reset for each case, so that the total checked at the end belongs to this case alone.
    resetCounters();
    const ProcessOutcome got = bootstrapUser(c.options, c.extra);
    EXPECT_EQ(got.status, 1) << name;
    EXPECT_EQ(got.out, "") << name;
    EXPECT_THAT(got.err, EndsWith(c.err)) << name;
    // Only the usage cases may have other text in front, such as a complaint about --force; every
    // other message must be the entire error output.
    if (c.err != usage) {
      EXPECT_EQ(got.err, c.err) << name;
    }
    EXPECT_EQ(emulator_->runtime().counters().total(), 0u) << name;
  }

  // The default mode takes a site with legacy logging: it goes on to IAM (and finds no site here).
  const ProcessOutcome proceeds = bootstrapUser({}, {"VORLIS_LOG_BUCKET=example-com-logs"});
  // The refusals above exit with 1 as well, so it is the message that shows this run got past the
  // log_bucket check.
  EXPECT_EQ(proceeds.status, 1);
  EXPECT_THAT(proceeds.err, StartsWith("IAM bootstrap failed: ")) << proceeds.err;
}

// Follows one user through two refused runs and two rotations. The key, file text and policy taken
// at the start are what the later states are compared with.
TEST_F(BootstrapUserE2E, RotateReplacesTheKeyAndTheFileWithoutItAKeyedUserIsRefused) {
  provisionSite();
  const stdfs::path file = credentialsFile();
  const std::string before = fileText(file);
  const std::string user = userName();
  const RuntimeUserKey first = keyInCredentialsFile(file);
  const auto policies = inlinePolicies(user);

  // Without --rotate: the existing file is refused before any request; elsewhere, the keyed user is.
  resetCounters();
  const ProcessOutcome kept = bootstrapUser({});
  EXPECT_EQ(kept.status, 1);
  EXPECT_THAT(kept.err, StartsWith("credentials file error: ")) << kept.err;
  EXPECT_EQ(emulator_->runtime().counters().total(), 0u);
  stdfs::create_directory(root_ / "private");
  // A new directory's mode depends on the umask; owner_all sets it to 0700, the mode the first
  // test expects of the default credentials directory.
  stdfs::permissions(root_ / "private", stdfs::perms::owner_all);
  const stdfs::path elsewhere = root_ / "private" / "elsewhere.env";
  // No file exists at this path, so the run gets as far as IAM, where the user's existing key
  // stops it.
  const ProcessOutcome keyed = bootstrapUser({}, {"VORLIS_CREDENTIALS_FILE=" + elsewhere.string()});
  EXPECT_EQ(keyed.status, 1);
  EXPECT_THAT(keyed.err, StartsWith("IAM bootstrap failed: ")) << keyed.err;
  EXPECT_FALSE(stdfs::exists(elsewhere));
  EXPECT_EQ(accessKeys(user), std::set<std::string>{first.accessKeyId});
  EXPECT_EQ(fileText(file), before);
  // The counters were last reset before the first refused run, so this covers both.
  EXPECT_EQ(requests("CreateAccessKey"), 0u);

  // With it: one new key, the file replaced, the old key gone; the secret only when asked for.
  const ProcessOutcome rotated = bootstrapUser({"--rotate", "--print-credentials"});
  ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
  const RuntimeUserKey second = keyInCredentialsFile(file);
  EXPECT_NE(second.accessKeyId, first.accessKeyId);
  // Comparing the whole set proves two things at once: the new key exists and the old one was
  // deleted.
  EXPECT_EQ(accessKeys(user), std::set<std::string>{second.accessKeyId});
  EXPECT_EQ(inlinePolicies(user), policies);
  EXPECT_EQ(modeOf(file), 0600u);
  // The file is read after the run, so the printed exports must match the saved ones byte for byte
  // and be the last thing printed.
  EXPECT_THAT(rotated.out,
              EndsWith("\nCredential exports (--print-credentials requested):\n" + fileText(file)));
  const ProcessOutcome status = sourced(file, {"status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;

  // A second rotation, starting from the key the first one made, shows that the secret stays out
  // of the output unless it is asked for.
  const ProcessOutcome quiet = bootstrapUser({"--rotate"});
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  const RuntimeUserKey third = keyInCredentialsFile(file);
  EXPECT_THAT(quiet.out, Not(HasSubstr(third.secretAccessKey)));
  EXPECT_THAT(quiet.out, Not(HasSubstr("Credential exports")));
  EXPECT_EQ(accessKeys(user), std::set<std::string>{third.accessKeyId});
}

}  // namespace
}  // namespace vorlis::e2e
