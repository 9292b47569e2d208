// `vorlis login` at a terminal: the binary runs on a pseudo-terminal and the test types as a person
// would. The secret parts are not echoed; pasted administrator keys are verified against the
// emulator and saved with mode 0600 where sourcing gives them back; Ctrl-C at any of the four prompts
// saves nothing, reports the cancellation and leaves the terminal echoing again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_tree.hpp"
#include "support/site_e2e.hpp"
#include "support/terminal_session.hpp"

namespace vorlis::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

class LoginE2E : public SiteE2E {
 protected:
  void SetUp() override {
    SiteE2E::SetUp();
    startEmulator();
  }
  // The credentials files written below the home directory.
  std::vector<stdfs::path> savedFiles() const {
    std::vector<stdfs::path> files;
    const stdfs::path dir = root_ / "home" / ".config" / "vorlis";
    if (!stdfs::exists(dir)) return files;
    for (const auto& entry : stdfs::directory_iterator(dir))
      files.push_back(entry.path());
    return files;
  }
  std::vector<std::string> env() const { return environmentWith({"AKIAUNUSED", "unused"}, {}); }
};

TEST_F(LoginE2E, TheSecretIsNotEchoedAndVerifiedKeysAreSavedPrivately) {
  const RuntimeUserKey admin = adminKey();
  TerminalSession session(kVorlis, {"login"}, env(), root_);
  ASSERT_TRUE(session.waitFor("Access key ID:     ")) << session.transcript();
  session.type(admin.accessKeyId + "\n");
  ASSERT_TRUE(session.waitFor("Secret access key: ")) << session.transcript();
  ASSERT_TRUE(session.waitForEcho(false));  // what is typed ahead of the hidden read is echoed
  session.type(admin.secretAccessKey + "\n");
  ASSERT_TRUE(session.waitFor("Session token (optional, Enter to skip): ")) << session.transcript();
  ASSERT_TRUE(session.waitForEcho(false));
  session.type("\n");
  ASSERT_TRUE(session.waitFor("? [y/N] ")) << session.transcript();
  session.type("y\n");
  EXPECT_EQ(session.wait(), 0) << session.transcript();

  EXPECT_THAT(session.transcript(), HasSubstr(admin.accessKeyId + "\r\n"));  // the key id is echoed
  EXPECT_THAT(session.transcript(), Not(HasSubstr(admin.secretAccessKey)));
  EXPECT_THAT(session.transcript(), HasSubstr("Verified arn:aws:iam::123456789012:user/awsemu-admin"));
  EXPECT_TRUE(session.echoes());

  const std::vector<stdfs::path> files = savedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].filename().string(), ::testing::EndsWith("-bootstrap.env"));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(files[0].parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(files[0]);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("export AWS_SECRET_ACCESS_KEY='" + admin.secretAccessKey + "'\n"));
  EXPECT_THAT(text.str(), HasSubstr("unset AWS_SESSION_TOKEN\n"));
}

TEST_F(LoginE2E, CtrlCAtEveryPromptSavesNothingAndRestoresTheTerminal) {
  const RuntimeUserKey admin = adminKey();
  struct Step {
    std::string prompt;
    std::string answer;
    bool hidden;
  };
  const std::vector<Step> steps = {
      {"Access key ID:     ", admin.accessKeyId + "\n", false},
      {"Secret access key: ", admin.secretAccessKey + "\n", true},
      {"Session token (optional, Enter to skip): ", "\n", true},
      {"? [y/N] ", "y\n", false},
  };
  for (std::size_t interruptAt = 0; interruptAt < steps.size(); ++interruptAt) {
    SCOPED_TRACE(steps[interruptAt].prompt);
    TerminalSession session(kVorlis, {"login"}, env(), root_);
    for (std::size_t i = 0; i < interruptAt; ++i) {
      ASSERT_TRUE(session.waitFor(steps[i].prompt)) << session.transcript();
      if (steps[i].hidden) {
        ASSERT_TRUE(session.waitForEcho(false));
      }
      session.type(steps[i].answer);
    }
    ASSERT_TRUE(session.waitFor(steps[interruptAt].prompt)) << session.transcript();
    // At a hidden prompt the interrupt comes once the echo is off, so that it must be put back.
    if (steps[interruptAt].hidden) {
      ASSERT_TRUE(session.waitForEcho(false));
    }
    session.type("\x03");
    EXPECT_EQ(session.wait(), 1) << session.transcript();
    EXPECT_THAT(session.transcript(), HasSubstr("cancelled; no credentials were verified or saved"));
    EXPECT_THAT(session.transcript(), Not(HasSubstr(admin.secretAccessKey)));
    EXPECT_TRUE(session.echoes()) << "the terminal was left without echo";
    EXPECT_TRUE(savedFiles().empty());
  }
}

}  // namespace
}  // namespace vorlis::e2e
