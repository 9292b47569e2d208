// `vorlis init` and `vorlis config check` as a person runs them: the wizard on a pseudo-terminal,
// answered by typing; Enter takes each default, an invalid answer is asked again, Ctrl-C at any
// question writes nothing and leaves the terminal echoing; the check prints the summary and its
// recommendations, and its --file form ignores the environment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_tree.hpp"
#include "support/child_process.hpp"
#include "support/terminal_session.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// Reads in binary so that line ends compare exactly; a file that cannot be opened gives an empty
// string.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One prompt as the terminal shows it and what is typed there.
struct Answer {
  // Matched literally, with the default in brackets and the trailing space.
  std::string prompt;
  // The line feed submits the answer; alone it is Enter, which accepts the default.
  std::string typed;
};

// Every question of a first run in order, answered with Enter except the domain and the directory.
const std::vector<Answer> kFirstRun = {
    {"  Primary domain: ", "example.com\n"},
    {"  Aliases (comma-separated): ", "\n"},
    {"  Canonical domain [example.com]: ", "\n"},
    {"  AWS S3 region [us-east-1]: ", "\n"},
    {"  Site files directory [.]: ", "site\n"},
    {"  Custom S3 bucket name: ", "\n"},
    {"  Routing mode (files/directory/spa) [directory]: ", "\n"},
    {"  Enable managed security headers (y/n) [y]: ", "\n"},
    {"  Enable atomic releases (y/n) [y]: ", "\n"},
    {"  Releases to retain [5]: ", "\n"},
    {"  Verify over HTTPS after deploy (y/n) [n]: ", "\n"},
    {"  Verify every file after deploy (y/n) [n]: ", "\n"},
    {"  Index document [index.html]: ", "\n"},
    {"  Error document: ", "\n"},
    {"  CloudFront price class [PriceClass_100]: ", "\n"},
    {"  Additional exclude patterns (comma-separated): ", "\n"},
    {"  Enable CloudFront access logs (y/n) [n]: ", "\n"},
    {"  Write this configuration (y/n) [y]: ", "\n"},
};

// Gives each test its own directory, holding a one-page site, as both the home and the working
// directory of the program.
class WizardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-wizard-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The expected messages contain full paths built from root_. Resolving symbolic links here
    // makes them agree with the working directory as the system reports it to the program.
    root_ = stdfs::canonical(pattern);
    stdfs::create_directories(root_ / "site");
    // The page is 13 bytes long, the size the check's summary is compared with. The temporary
    // stream closes at the end of the statement, so the file is complete before any program runs.
    std::ofstream(root_ / "site" / "index.html") << "<h1>home</h1>";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Built from nothing rather than copied from the test's own environment, so AWS or VORLIS
  // variables of the developer's shell do not enter the list.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> vars = {"HOME=" + root_.string(), "PATH=/usr/bin:/bin", "TERM=dumb"};
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
  }

  // Sorted because directory iteration has no fixed order. Hidden files are listed too, so a
  // temporary file left behind by the wizard would show up in the comparisons.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(root_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path root_;
};

TEST_F(WizardE2E, EnterTakesTheDefaultsAndAnInvalidAnswerIsAskedAgain) {
  TerminalSession session(kVorlis, {"init"}, env(), root_);
  for (const Answer& answer : kFirstRun) {
    ASSERT_TRUE(session.waitFor(answer.prompt)) << session.transcript();
    // This question is first answered with 0, below the minimum of 1. The error line and the same
    // prompt must follow, and then the usual Enter takes the default 5. The message ends in \r\n
    // because the terminal turns the program's line feed into both characters.
    if (answer.prompt == "  Releases to retain [5]: ") {
      session.type("0\n");
      ASSERT_TRUE(session.waitFor("  Invalid value: must be an integer of at least 1\r\n"))
          << session.transcript();
      // The first showing of the prompt has already been matched, so only a second one satisfies
      // this wait.
      ASSERT_TRUE(session.waitFor(answer.prompt)) << session.transcript();
    }
    session.type(answer.typed);
  }
  // Besides the status, this collects the remaining output, which the transcript checks below
  // need.
  ASSERT_EQ(session.wait(), 0) << session.transcript();
  EXPECT_THAT(session.transcript(),
              HasSubstr("Configuration written and validated: " + (root_ / ".vorlis.yaml").string()));
  EXPECT_THAT(session.transcript(), HasSubstr("Recommended next steps:"));
  EXPECT_TRUE(session.echoes());
  // Comparing the whole file fixes the order of the keys as well. Answers left empty, such as the
  // aliases and the bucket name, and the declined access logs produce no line, while the two
  // cache-control lines appear without having been asked for.
  EXPECT_EQ(slurp(root_ / ".vorlis.yaml"),
            "domain: example.com\n"
            "canonical_domain: example.com\n"
            "region: us-east-1\n"
            "source: site\n"
            "routing: directory\n"
            "security_headers: true\n"
            "atomic_deploy: true\n"
            "retain_releases: 5\n"
            "verify_after_deploy: false\n"
            "verify_all_files: false\n"
            "index_document: index.html\n"
            "price_class: PriceClass_100\n"
            "asset_cache_control: public,max-age=300\n"
            "html_cache_control: no-cache\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{".vorlis.yaml", "site"}));
}

TEST_F(WizardE2E, AnExistingFileIsKeptWithoutForce) {
  std::ofstream(root_ / ".vorlis.yaml") << "domain: old.example.com\n";
  TerminalSession session(kVorlis, {"init"}, env(), root_);
  // Nothing is typed: the refusal has to come before the first question, and the old file must
  // stay as it was.
  EXPECT_EQ(session.wait(), 1) << session.transcript();
  EXPECT_THAT(session.transcript(),
              HasSubstr("configuration wizard failed: configuration already exists: " +
                        (root_ / ".vorlis.yaml").string() + " (use --force to replace it)"));
  EXPECT_THAT(session.transcript(), Not(HasSubstr("Primary domain")));
  EXPECT_EQ(slurp(root_ / ".vorlis.yaml"), "domain: old.example.com\n");
}

TEST_F(WizardE2E, CtrlCAtAnyQuestionWritesNothing) {
  // Covers the first question, the bucket name at index 5 and the final confirmation, where all
  // other answers have already been given. The rounds share one directory, so it must be left
  // unchanged after each of them.
  for (std::size_t interruptAt : {std::size_t{0}, std::size_t{5}, kFirstRun.size() - 1}) {
    SCOPED_TRACE(kFirstRun[interruptAt].prompt);
    TerminalSession session(kVorlis, {"init", "--force"}, env(), root_);
    for (std::size_t i = 0; i < interruptAt; ++i) {
      ASSERT_TRUE(session.waitFor(kFirstRun[i].prompt)) << session.transcript();
      session.type(kFirstRun[i].typed);
    }
    // Waiting for the prompt makes sure the interrupt lands at this question and not during
    // start-up or an earlier one.
    ASSERT_TRUE(session.waitFor(kFirstRun[interruptAt].prompt)) << session.transcript();
    session.type("\x03");
    // Status 1 shows that the program handled the interrupt and ended by itself; if SIGINT had
    // killed it, wait() would return 130.
    EXPECT_EQ(session.wait(), 1) << session.transcript();
    EXPECT_THAT(session.transcript(), HasSubstr("configuration wizard failed: interrupted"));
    EXPECT_TRUE(session.echoes()) << "the terminal was left without echo";
    EXPECT_EQ(entries(), std::vector<std::string>{"site"});
  }
}

TEST_F(WizardE2E, CheckSummarisesAndTheFileFormIgnoresTheEnvironment) {
  // File and environment disagree on purpose: directory routing against spa, and security headers
  // off against on. The output then tells which of them was used.
  std::ofstream(root_ / ".vorlis.yaml") << "domain: example.com\nregion: eu-west-1\nsource: site\n"
                                           "routing: directory\nsecurity_headers: false\n";
  const std::vector<std::string> overrides = {"VORLIS_ROUTING=spa", "VORLIS_SECURITY_HEADERS=true",
                                              "AWS_ACCESS_KEY_ID=AKIAEXAMPLE",
                                              "AWS_SECRET_ACCESS_KEY=unused"};

  // Without --file the environment wins: routing is spa, and with the headers switched on their
  // recommendation disappears.
  const ProcessOutcome effective = runProcess(kVorlis, {"config", "check"}, env(overrides), root_);
  ASSERT_EQ(effective.status, 0) << effective.err;
  EXPECT_THAT(effective.out, HasSubstr("  Routing:     spa\n"));
  EXPECT_THAT(effective.out, Not(HasSubstr("enable security_headers")));
  EXPECT_THAT(effective.out,
              ::testing::EndsWith("AWS access-key environment variables: present (authentication is "
                                  "verified only when an AWS command runs).\n"));

  // With --file the file's values return, and so does the headers recommendation. The access-key
  // line still says present, so those two variables are looked at in this form too.
  const ProcessOutcome named =
      runProcess(kVorlis, {"config", "check", "--file", ".vorlis.yaml"}, env(overrides), root_);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out,
            "Configuration is valid.\n"
            "  Config:      " +
                (root_ / ".vorlis.yaml").string() +
                "\n"
                "  Domain:      example.com\n"
                "  Aliases:     (none)\n"
                "  Canonical:   example.com\n"
                "  Region:      eu-west-1\n"
                "  Source:      " +
                (root_ / "site").string() +
                "\n"
                "  Routing:     directory\n"
                "  Files:       1 (13 bytes)\n"
                "  Recommendation: enable security_headers unless another response-header policy is managed "
                "separately.\n"
                "  Recommendation: enable verify_after_deploy or run `vorlis verify --all --wait` manually.\n"
                "AWS access-key environment variables: present (authentication is verified only when an AWS "
                "command "
                "runs).\n");

  // With neither a file nor settings in the environment, the check must fail with its message on
  // standard error and leave standard output empty.
  stdfs::remove(root_ / ".vorlis.yaml");
  const ProcessOutcome none = runProcess(kVorlis, {"config", "check"}, env(), root_);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err,
              testing::StartsWith("configuration check failed: missing required environment variables"));
}

}  // namespace
}  // namespace vorlis::e2e
