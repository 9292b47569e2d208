// The command plumbing: the two failure lines of loading a manager, the choice of loader, path
// resolution with missing tails and links, the inside-the-source-directory check and the access-key
// probe. No request leaves the process.

#include "cli/plumbing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vorlis::cli {
namespace {

namespace stdfs = std::filesystem;

// Builds a throwaway directory holding a small site plus a set of configuration variables, then
// loads managers from them with an AWS loader that counts its calls. A test edits the variables or
// the tree first and loads afterwards, since each load takes its own snapshot of the variables.
// Results are read from the returned optional, the captured error text and the load count, which
// together tell at which stage a load stopped. The path tests use only the directory.
class Plumbing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-plumbing-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real directory name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself lie behind a link. The path tests compare against
    // resolved results, so the root has to be free of links too.
    root_ = stdfs::canonical(pattern);
    stdfs::create_directories(root_ / "site");
    std::ofstream(root_ / "site" / "index.html") << "<h1>hi</h1>";
    // A complete set that loads as it stands; each failure test removes or changes just what it is
    // about.
    vars_ = {{"VORLIS_DOMAIN", "example.com"},
             {"AWS_REGION", "eu-west-1"},
             {"VORLIS_SOURCE_DIR", (root_ / "site").string()},
             {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
             {"AWS_SECRET_ACCESS_KEY", "very-secret-value"}};
  }
  void TearDown() override { stdfs::remove_all(root_); }

  config::Lookup lookup() const {
    // The variables are copied into the closure, so a lookup handed out earlier does not see later
    // edits.
    return [vars = vars_](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  config::Environment env() const { return {lookup(), root_.string()}; }

  // The AWS configuration from the same variables, counting how often it is loaded.
  site::ManagerOptions awsFromVariables() {
    site::ManagerOptions options;
    // Runs only when a load gets as far as AWS. It counts before loading, so a failed attempt
    // counts too, and it refers to the fixture, which must outlive the options.
    options.loadAws = [this](const Context& ctx, std::string_view region) {
      ++awsLoads_;
      return site::loadEnvironmentAwsSetup(ctx, region, lookup());
    };
    return options;
  }

  std::optional<LoadedManager> load(bool validateContent) {
    return validateContent ? loadManager(Context::background(), io_, env(), awsFromVariables())
                           : loadInfrastructureManager(Context::background(), io_, env(), awsFromVariables());
  }

  stdfs::path root_;
  std::map<std::string, std::string> vars_;
  int awsLoads_ = 0;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Members are initialized in declaration order, so this has to stay below the three streams it
  // is built from.
  Streams io_{in_, out_, err_};
};

// The manager's progress lines reach standard output through `commandProgress`; a command's
// lines are checked end to end (deploy_e2e_test.cpp).
TEST_F(Plumbing, LoadingAManagerGivesTheConfigurationAndWritesProgressToStandardOutput) {
  auto loaded = load(true);
  ASSERT_TRUE(loaded) << err_.str();
  ASSERT_NE(loaded->manager, nullptr);
  EXPECT_EQ(loaded->config.Domain, "example.com");
  // Loading alone prints nothing; the text checked below comes from the explicit write.
  EXPECT_EQ(out_.str(), "");
  commandProgress(io_)->write("Checking something...\n");
  EXPECT_EQ(out_.str(), "Checking something...\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Plumbing, ConfigurationErrorsStopBeforeAnyAWSSetup) {
  vars_.erase("VORLIS_DOMAIN");
  for (bool validateContent : {true, false}) {
    // Drops the line of the previous pass, so that the prefix check speaks for this loader alone.
    err_.str("");
    EXPECT_FALSE(load(validateContent));
    const std::string err = err_.str();
    EXPECT_TRUE(err.starts_with("configuration error: ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
  }
  // Still zero after both loaders ran: the configuration is refused before the AWS loader is
  // called.
  EXPECT_EQ(awsLoads_, 0);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Plumbing, OnlyContentCommandsValidateTheSourceDirectory) {
  vars_["VORLIS_SOURCE_DIR"] = (root_ / "missing").string();
  EXPECT_FALSE(load(true));
  EXPECT_TRUE(err_.str().starts_with("configuration error: ")) << err_.str();
  EXPECT_FALSE(loadBootstrapConfig(true, env()));

  // Without this the failure line of the first load would break the empty check at the end.
  err_.str("");
  EXPECT_TRUE(load(false)) << err_.str();
  EXPECT_TRUE(loadBootstrapConfig(false, env()));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Plumbing, ManagerConstructionFailuresAreAWSInitializationFailures) {
  vars_.erase("AWS_ACCESS_KEY_ID");
  vars_.erase("AWS_SECRET_ACCESS_KEY");
  EXPECT_FALSE(load(false));
  const std::string err = err_.str();
  EXPECT_TRUE(err.starts_with("AWS initialization failed: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // One load shows that the configuration was accepted and the failure came from the AWS stage.
  EXPECT_EQ(awsLoads_, 1);
}

TEST_F(Plumbing, MissingTailsStayLiteralBehindResolvedLinks) {
  stdfs::create_directories(root_ / "real" / "sub");
  stdfs::create_directory_symlink(root_ / "real", root_ / "link");
  // "link" resolves to "real", but "a" does not exist there, so "a/b/c" is appended unchanged and
  // gives real/a/b/c.
  auto resolved = resolvePathAllowMissing((root_ / "link" / "a" / "b" / "c").string());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, (root_ / "real" / "a" / "b" / "c").string());

  // The empty last component adds a trailing slash; both it and the "." are gone from the result.
  auto existing = resolvePathAllowMissing((root_ / "link" / "." / "sub" / "").string());
  ASSERT_TRUE(existing);
  EXPECT_EQ(*existing, (root_ / "real" / "sub").string());
}

TEST_F(Plumbing, InsideTheSourceDirectoryIsDecidedOnResolvedPaths) {
  const stdfs::path site = root_ / "site";
  // Shares the leading characters "site" with the source directory, so comparing plain string
  // prefixes would wrongly count it as inside.
  stdfs::create_directories(root_ / "site-old");
  stdfs::create_directory_symlink(site, root_ / "into-site");
  // A link inside the site that leads out: site/out/credentials resolves to credentials in the
  // root, outside, although its spelling starts with the site.
  stdfs::create_directory_symlink(root_, site / "out");
  struct Case {
    stdfs::path target;
    bool inside;
  };
  const std::vector<Case> cases = {
      {site, true},
      {site / "", true},
      {site / "index.html", true},
      {site / "not" / "yet" / "credentials", true},
      {root_ / "site-old" / "credentials", false},
      {root_ / "into-site" / "credentials", true},
      {site / "out" / "credentials", false},
      {site / ".." / "credentials", false},
  };
  for (const Case& c : cases) {
    auto inside = pathWithinDirectory(site.string(), c.target.string());
    ASSERT_TRUE(inside) << c.target << ": " << inside.error().message();
    EXPECT_EQ(*inside, c.inside) << c.target;
  }
  // A link to the directory is the directory.
  auto throughLink = pathWithinDirectory((root_ / "into-site").string(), (site / "x").string());
  ASSERT_TRUE(throughLink);
  EXPECT_TRUE(*throughLink);

  // A path through a regular file cannot be resolved; the message names the side.
  const std::string throughFile = (site / "index.html" / "x").string();
  auto badDir = pathWithinDirectory(throughFile, site.string());
  ASSERT_FALSE(badDir);
  EXPECT_TRUE(badDir.error().message().starts_with("resolve source directory: ")) << badDir.error().message();
  auto badTarget = pathWithinDirectory(site.string(), throughFile);
  ASSERT_FALSE(badTarget);
  EXPECT_TRUE(badTarget.error().message().starts_with("resolve target path: "))
      << badTarget.error().message();
}

TEST(AwsCredentialsAvailable, NeedsBothKeysNonBlank) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> secret;
    bool available;
  };
  // Whitespace around a key is tolerated, but a key of nothing except whitespace counts as
  // missing, just like an unset or empty one.
  const std::vector<Case> cases = {
      {"AKID", "secret", true},
      {" AKID\n", "\tsecret ", true},
      {std::nullopt, "secret", false},
      {"AKID", std::nullopt, false},
      {"  ", "secret", false},
      {"AKID", "\t\n", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      // Every other name is unset, so the available cases also show that no further variable, such
      // as a session token, is required.
      return name == "AWS_ACCESS_KEY_ID" ? c.id : name == "AWS_SECRET_ACCESS_KEY" ? c.secret : std::nullopt;
    };
    EXPECT_EQ(awsCredentialsAvailable(lookup), c.available) << c.id.value_or("<unset>");
  }
}

}  // namespace
}  // namespace vorlis::cli
