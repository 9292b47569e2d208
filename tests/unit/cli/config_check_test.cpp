// The configuration check: the summary and recommendations, the file-only form that no environment
// variable reaches, the environment-only form, and the command lines around both.

#include "cli/config_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/run.hpp"

namespace vorlis::cli {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test its own directory holding a small site of two files, and an environment built
// from a map, so neither the variables nor the working directory of the test process matter to
// checkConfig.
class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer and the string
    // holds the real directory name afterwards.
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-check-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The report prints absolute paths that are compared literally. Resolving symbolic links here
    // keeps the expected text equal to the printed one where the temporary directory is itself a
    // link.
    root_ = stdfs::canonical(pattern);
    stdfs::create_directories(root_ / "site" / "css");
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before a test reads it. Together the two files make the "2 (16 bytes)" of the summary.
    std::ofstream(root_ / "site" / "index.html") << "<h1>home</h1>";  // 13 bytes
    std::ofstream(root_ / "site" / "css" / "a.css") << "p{}";         // 3 bytes
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Builds an environment in which a name missing from the map counts as unset. The map is
  // captured by value because the lookup outlives this call. The second member is the directory
  // that relative names such as "site.yaml" are resolved against.
  config::Environment env(std::map<std::string, std::string> vars = {}) const {
    return {[vars](std::string_view name) -> std::optional<std::string> {
              auto found = vars.find(std::string(name));
              if (found == vars.end()) return std::nullopt;
              return found->second;
            },
            root_.string()};
  }

  stdfs::path root_;
};

TEST_F(ConfigCheckTest, SummarisesTheFileAndRecommendsWhatIsOff) {
  // The mixed-case domain is there to show that the report prints it in lower case.
  // verify_after_deploy is left out on purpose of the expected text's third recommendation: an
  // absent key counts as off.
  std::ofstream(root_ / "site.yaml") << "domain: Example.com\naliases: [www.example.com]\nregion: eu-west-1\n"
                                        "source: site\nrouting: directory\nsecurity_headers: false\n"
                                        "atomic_deploy: false\n";
  std::ostringstream out;
  auto cfg = checkConfig("site.yaml", out, env());
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Compares the complete output, so the order of the lines and the alignment of the labels are
  // fixed as well.
  EXPECT_EQ(
      out.str(),
      "Configuration is valid.\n"
      "  Config:      " +
          (root_ / "site.yaml").string() +
          "\n"
          "  Domain:      example.com\n"
          "  Aliases:     www.example.com\n"
          "  Canonical:   example.com\n"
          "  Region:      eu-west-1\n"
          "  Source:      " +
          (root_ / "site").string() +
          "\n"
          "  Routing:     directory\n"
          "  Files:       2 (16 bytes)\n"
          "  Recommendation: enable security_headers unless another response-header policy is "
          "managed separately.\n"
          "  Recommendation: enable atomic_deploy for complete releases and rollback.\n"
          "  Recommendation: enable verify_after_deploy or run `vorlis verify --all --wait` manually.\n");
}

TEST_F(ConfigCheckTest, ANamedFileIgnoresEveryEnvironmentOverride) {
  // Leaves out security_headers and atomic_deploy. Since the test expects no recommendation at
  // all, both must be on by default.
  std::ofstream(root_ / "site.yaml") << "domain: example.com\nregion: eu-west-1\nsource: site\n"
                                        "verify_after_deploy: true\n";
  std::ostringstream out;
  // The blanks around the name must be trimmed, or the file would not be found. Each variable
  // below contradicts the file or points to a path that is not the test's, so one that got through
  // would change the result.
  auto cfg = checkConfig(" site.yaml ", out,
                         env({{"VORLIS_DOMAIN", "other.example.org"},
                              {"AWS_REGION", "us-west-2"},
                              {"VORLIS_SOURCE_DIR", "/nowhere"},
                              {"VORLIS_VERIFY_AFTER_DEPLOY", "false"},
                              {"VORLIS_CONFIG", "/nowhere.yaml"}}));
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Domain, "example.com");
  EXPECT_EQ(cfg->Region, "eu-west-1");
  EXPECT_THAT(out.str(), Not(HasSubstr("Recommendation")));
}

TEST_F(ConfigCheckTest, WithoutAFileTheEnvironmentAloneIsReported) {
  std::ostringstream out;
  // An empty file name selects the environment-only form. The relative source "site" is found
  // under root_, and the routing nobody set is reported as "files".
  auto cfg = checkConfig(
      "", out,
      env({{"VORLIS_DOMAIN", "example.com"}, {"AWS_REGION", "eu-west-1"}, {"VORLIS_SOURCE_DIR", "site"}}));
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_THAT(out.str(), HasSubstr("  Config:      environment only\n"));
  EXPECT_THAT(out.str(), HasSubstr("  Routing:     files\n"));
}

TEST_F(ConfigCheckTest, FailuresAreReturnedAndNothingIsPrinted) {
  struct Case {
    std::string yaml;
    std::string file;
    std::string want;
  };
  // One row for each stage that can fail: opening the file, parsing its keys, and checking the
  // content, where home.html is missing because the fixture's site has only index.html.
  const std::vector<Case> cases = {
      {"", "absent.yaml", "open VORLIS_CONFIG: "},
      {"domain: example.com\nregion: eu-west-1\nsource: site\nunknown: 1\n", "site.yaml", "unknown key"},
      {"domain: example.com\nregion: eu-west-1\nsource: site\nindex_document: home.html\n", "site.yaml",
       "home.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A row with empty yaml writes nothing, which is what makes "absent.yaml" absent.
    if (!c.yaml.empty()) std::ofstream(root_ / c.file) << c.yaml;
    std::ostringstream out;
    auto cfg = checkConfig(c.file, out, env());
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().message(), HasSubstr(c.want));
    // The summary may not be printed in part: a caller sees either the full report or only the
    // error.
    EXPECT_EQ(out.str(), "");
  }
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs a whole command line on string streams. Without input the command meets end of file at its
// first read instead of waiting for a terminal.
Outcome runWith(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(Context::background(), args, Streams{in, out, err});
  return {status, out.str(), err.str()};
}

TEST(ConfigCommands, StrayArgumentsAndUnknownOptionsEndInTheUsageLine) {
  const std::string initUsage = "Usage: vorlis config init [--output path] [--force]\n";
  const std::string checkUsage = "Usage: vorlis config check [--file path]\n";
  // "init" and "config init" lead to the same usage line. "--output" belongs to init alone, so
  // check refuses it like an unknown option, and "--file" without a value is refused too.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"init", "extra"}, initUsage},
      {{"init", "--bogus"}, initUsage},
      {{"config", "init", "--force", "x.yaml"}, initUsage},
      {{"config", "check", "extra"}, checkUsage},
      {{"config", "check", "--file"}, checkUsage},
      {{"config", "check", "--output", "x"}, checkUsage},
  };
  for (const auto& [args, usage] : cases) {
    const Outcome got = runWith(args);
    EXPECT_EQ(got.status, 1) << args.back();
    EXPECT_EQ(got.out, "") << args.back();
    // Only the end is compared, which allows a parser message to come before the usage line.
    EXPECT_THAT(got.err, ::testing::EndsWith(usage)) << args.back();
  }
}

TEST_F(ConfigCheckTest, TheCommandsReportFailureOnStandardErrorAndSuccessWithNextSteps) {
  const std::string output = (root_ / "out.yaml").string();
  // Answers one question and then ends the input, so the wizard fails midway; it must not leave a
  // file behind.
  const Outcome closed = runWith({"init", "--output", output}, "example.com\n");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "configuration wizard failed: input closed before the wizard completed\n");
  EXPECT_FALSE(stdfs::exists(output));

  // Each line answers one prompt, and a blank line accepts the default. The first five lines are
  // the domain, three blanks and "site"; the loop adds fifteen more blanks, twenty lines in all.
  std::string answers = "example.com\n\n\n\nsite\n";
  for (int i = 0; i < 15; ++i)
    answers += "\n";
  // Uses the single-dash form with "=", where the first call passed the option and its value
  // separately; both must be accepted.
  const Outcome written = runWith({"config", "init", "-output=" + output}, answers);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_THAT(written.out,
              HasSubstr("\nRecommended next steps:\n  1. Review the generated YAML and run `vorlis "
                        "config check`.\n  2. "));
  EXPECT_THAT(written.out, ::testing::EndsWith("  Site: https://example.com\n"));

  // Reads back the file the wizard has just written, so the two commands have to agree on its
  // format.
  const Outcome checked = runWith({"config", "check", "--file", output});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_THAT(checked.out, testing::StartsWith("Configuration is valid.\n  Config:      " + output + "\n"));
  // This line comes from the command, not from checkConfig, whose full output is fixed in the
  // first test. Only the label is matched, as the rest is left open.
  EXPECT_THAT(checked.out, HasSubstr("\nAWS access-key environment variables: "));

  // The command puts its own prefix before the error that checkConfig returns for a file that
  // cannot be opened.
  const Outcome failed = runWith({"config", "check", "--file", (root_ / "absent.yaml").string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, testing::StartsWith("configuration check failed: open VORLIS_CONFIG: "));
  EXPECT_EQ(failed.out, "");
}

}  // namespace
}  // namespace vorlis::cli
