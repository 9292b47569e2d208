// The login command driven in-process through its prompts and operations: input from a pipe-like
// stream, the launch link, the refusals before anything is written, the yes/no question, the saved
// file and the "source" line, and an interrupt while a prompt is blocked. No request leaves the
// process; the terminal itself is exercised by the end-to-end test.

#include "cli/login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/stack_link.hpp"
#include "core/terminal.hpp"

namespace vorlis::cli {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the login flow with operations that answer from these fields and record what they were
// asked. The site directory is the configured source, which the command has to keep credentials
// out of.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-login-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolved once here, so that paths built from root_ hold no links except the one a test
    // creates on purpose.
    root_ = stdfs::canonical(pattern);
    stdfs::create_directories(root_ / "site");
    cfg_.Domain = "example.com";
    cfg_.Region = "eu-west-1";
    cfg_.SourceDir = (root_ / "site").string();
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // The closures read cfg_ and env_ when called, so a test can change them between logins.
  // Verification is answered locally, while saving uses the real file writer.
  LoginOperations operations() {
    return {
        .loadConfig = [this]() -> Result<config::Config> { return cfg_; },
        .verify = [this](const Context&, std::string_view region,
                         const bootstrap::ProvisioningCredentials& pasted)
            -> Result<bootstrap::AdministratorIdentity> {
          // Recorded before the decision, so a rejected key appears in this list too.
          verified_.push_back(pasted);
          regions_.push_back(std::string(region));
          // This key ID is the switch with which a test asks for a rejection.
          if (pasted.AccessKeyID == "AKIABAD") return fail("verify pasted credentials: InvalidClientTokenId");
          return bootstrap::AdministratorIdentity{"123456789012", "arn:aws:iam::123456789012:user/admin",
                                                  "aws"};
        },
        .defaultPath = [this](const config::Config&) -> Result<std::string> {
          // Lies below a directory that SetUp does not create, so saving has to make the parent
          // directories.
          return (root_ / "home" / "vorlis" / "example.com-bootstrap.env").string();
        },
        .save =
            [this](std::string_view path, std::string_view text, bool replace) {
              // Noted before the write is tried: an entry means that a save was attempted, not
              // that it succeeded, and an empty map proves that none was.
              saved_[std::string(path)] = std::string(text);
              return bootstrap::SaveCredentialsFile(path, text, replace);
            },
        .lookup = [this](std::string_view name) -> std::optional<std::string> {
          // Variables come from the map, so the environment of the test process has no influence.
          // A name that is not there gives nullopt, which differs from an empty value.
          auto it = env_.find(std::string(name));
          return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
    };
  }

  // Answers from a stream, as on a pipe: the secrets are plain lines.
  static LoginPrompter streamPrompter(std::istream& in, std::ostream& out) {
    // Both lambdas refer to the caller's streams, which must outlive the prompter. readSecret
    // writes its prompt itself; readLine is given none, so the text for the key ID comes from the
    // login code.
    return {.readLine = [&in] { return readLineFrom(in); },
            .readSecret =
                [&in, &out](std::string_view prompt) {
                  out << prompt;
                  return readLineFrom(in);
                },
            .restoreTerminal = nullptr};
  }

  // Clears the output of the previous call but keeps verified_, regions_ and saved_, which add up
  // over several logins in one test. The prompter and io share one input stream, so the
  // confirmation is read where the secrets ended.
  int login(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    Streams io{in, out_, err_};
    return runLoginWith(Context::background(), args, io, streamPrompter(in, out_), operations());
  }

  stdfs::path root_;
  config::Config cfg_;
  std::map<std::string, std::string> env_;
  std::vector<bootstrap::ProvisioningCredentials> verified_;
  std::vector<std::string> regions_;
  std::map<std::string, std::string> saved_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(LoginTest, PipedAnswersAreVerifiedAndSavedAfterYes) {
  // Four answers: the spaces around the key ID are removed, the carriage return after the secret
  // is dropped, the empty line skips the token, and the final y counts even without a line break.
  ASSERT_EQ(login({}, "  AKIAEXAMPLE \nsecret-value\r\n\ny"), 0) << err_.str();
  ASSERT_EQ(verified_.size(), 1u);
  EXPECT_EQ(verified_[0].AccessKeyID, "AKIAEXAMPLE");
  EXPECT_EQ(verified_[0].SecretAccessKey, "secret-value");
  EXPECT_EQ(verified_[0].SessionToken, "");  // an empty token is accepted
  EXPECT_EQ(regions_, std::vector<std::string>{"eu-west-1"});

  const stdfs::path file = root_ / "home" / "vorlis" / "example.com-bootstrap.env";
  ASSERT_TRUE(saved_.contains(file.string()));
  // The directory was made by the save, and its owner alone may enter it.
  EXPECT_EQ(stdfs::status(file.parent_path()).permissions(), stdfs::perms::owner_all);
  // Without a token the file unsets the variable, so a stale session token in the user's shell is
  // not combined with the new keys.
  EXPECT_THAT(saved_[file.string()],
              HasSubstr("export AWS_SECRET_ACCESS_KEY='secret-value'\nunset AWS_SESSION_TOKEN\n"));
  const std::string out = out_.str();
  EXPECT_THAT(out, HasSubstr("Site example.com in eu-west-1.\n\n"));
  // The prompts run together because piped input is not echoed and brings no line breaks to the
  // output.
  EXPECT_THAT(out,
              HasSubstr("Access key ID:     Secret access key: Session token (optional, Enter to skip): "));
  EXPECT_THAT(out, HasSubstr("\nVerified arn:aws:iam::123456789012:user/admin\nAccount:  123456789012\n"));
  EXPECT_THAT(out, HasSubstr("\nSave these credentials to " + file.string() + "? [y/N] "));
  EXPECT_THAT(out, HasSubstr("\nSaved with mode 0600: " + file.string() + "\n\nNext:\n  source '" +
                             file.string() + "'\n  vorlis bootstrap-user --deploy\n"));
  EXPECT_THAT(out + err_.str(), Not(HasSubstr("secret-value")));
}

TEST_F(LoginTest, AnythingButYesSavesNothing) {
  // A single y is the accepted answer; the full word "yes" declines like an empty line. The last
  // case supplies no answer at all: end of input is an error with status 1, not a quiet no.
  for (const std::string answer : {"n\n", "\n", "yes\n", ""}) {
    SCOPED_TRACE(answer);
    saved_.clear();
    const int status = login({}, "AKIAEXAMPLE\nsecret\ntoken\n" + answer);
    if (answer.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_THAT(err_.str(), HasSubstr("read confirmation: "));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_THAT(out_.str(),
                  HasSubstr("Not saved. Export them yourself, then run `vorlis bootstrap-user --deploy`.\n"));
    }
    EXPECT_TRUE(saved_.empty());
  }
}

TEST_F(LoginTest, RefusalsComeBeforeAnythingIsVerifiedOrWritten) {
  // Input is empty in these first cases, so a login that got as far as a prompt would fail with a
  // read error and not with this message.
  EXPECT_EQ(login({"--no-save", "--force"}, ""), 1);
  EXPECT_EQ(err_.str(), "--no-save cannot be combined with --file or --force\n");
  EXPECT_EQ(login({"extra"}, ""), 1);
  EXPECT_EQ(err_.str(), "Usage: vorlis login [--file path] [--no-save] [--force]\n");
  EXPECT_EQ(login({"--bogus"}, ""), 1);
  EXPECT_THAT(err_.str(), ::testing::EndsWith("Usage: vorlis login [--file path] [--no-save] [--force]\n"));

  // No answer follows the token, and the login still succeeds: with --no-save the question is not
  // asked.
  EXPECT_EQ(login({"--no-save"}, "AKIAEXAMPLE\nsecret\n\n"), 0);
  EXPECT_THAT(
      out_.str(),
      ::testing::EndsWith("\nNot saved. Export them yourself, then run `vorlis bootstrap-user --deploy`.\n"));

  EXPECT_EQ(login({}, "AKIABAD\nsecret\n\n"), 1);
  EXPECT_EQ(err_.str(), "credentials rejected: verify pasted credentials: InvalidClientTokenId\n");

  // Inside the source directory: directly, through a link, and below a folder that does not exist.
  stdfs::create_directory_symlink(root_ / "site", root_ / "link");
  // A plain comparison of path text would miss the link, and resolving the full path is impossible
  // when its last folders do not exist. The check has to handle both.
  for (const stdfs::path& inside : {root_ / "site" / "creds.env", root_ / "link" / "creds.env",
                                    root_ / "site" / "new" / "deeper" / "creds.env"}) {
    SCOPED_TRACE(inside.string());
    // The y is in the input, but the refusal comes before the question, as the absent prompt below
    // confirms.
    EXPECT_EQ(login({"--file", inside.string()}, "AKIAEXAMPLE\nsecret\n\ny\n"), 1);
    EXPECT_THAT(err_.str(),
                HasSubstr("credentials file error: refusing to save AWS credentials inside the site source "
                          "directory because site uploads could publish them: "));
    EXPECT_THAT(out_.str(), Not(HasSubstr("? [y/N]")));
  }
  EXPECT_TRUE(saved_.empty());
  // The location is judged before parent directories are made, so a refused path leaves nothing
  // behind.
  EXPECT_FALSE(stdfs::exists(root_ / "site" / "new"));

  cfg_.Domain.clear();
  const int noConfig = [&] {
    // A copy with one operation replaced, which leaves later calls of operations() unaffected.
    LoginOperations ops = operations();
    ops.loadConfig = []() -> Result<config::Config> { return fail("VORLIS_DOMAIN is required"); };
    std::istringstream in;
    Streams io{in, out_, err_};
    // The login helper is bypassed here, so the text of the previous run has to be cleared by hand
    // before the exact comparison.
    err_.str("");
    return runLoginWith(Context::background(), {}, io, streamPrompter(in, out_), ops);
  }();
  EXPECT_EQ(noConfig, 1);
  EXPECT_EQ(
      err_.str(),
      "configuration error: VORLIS_DOMAIN is required\nRun `vorlis init` first, or set VORLIS_DOMAIN and "
      "AWS_REGION.\n");
}

TEST_F(LoginTest, AnExistingFileIsReplacedOnlyWithForce) {
  const stdfs::path dir = root_ / "private";
  stdfs::create_directory(dir);
  // Owner-only access, the same mode the save gives to a directory it creates itself.
  stdfs::permissions(dir, stdfs::perms::owner_all, stdfs::perm_options::replace);
  const stdfs::path quoted = dir / "it's.env";
  std::ofstream(quoted) << "old";
  // Answering y agrees to saving, not to replacing a file; that takes --force.
  EXPECT_EQ(login({"--file", quoted.string()}, "AKIAEXAMPLE\nsecret\n\ny\n"), 1);
  EXPECT_THAT(err_.str(), HasSubstr("save credentials: credentials file already exists: "));
  ASSERT_EQ(login({"--force", "--file", quoted.string()}, "AKIAEXAMPLE\nsecret\n\ny\n"), 0) << err_.str();
  // The path with its single quote, ready to paste into a shell.
  EXPECT_THAT(out_.str(), HasSubstr("  source '" + (dir / "it'\"'\"'s.env").string() + "'\n"));
}

TEST_F(LoginTest, TheLaunchLinkUsesTheTemplatesRegionUnlessOneIsSet) {
  const std::string defaults = bootstrapStackLaunchURL("example.com", operations().lookup);
  EXPECT_EQ(defaults,
            "https://console.aws.amazon.com/cloudformation/home?region=us-east-1#/stacks/quickcreate?"
            "param_Domain=example.com&stackName=vorlis-bootstrap&templateURL=" +
                formEncode(std::string(kDefaultBootstrapTemplateURL)));

  // The spaces around the address are removed and the region is read from its host name, here
  // eu-central-1. The blank domain counts as none, so its parameter is left out.
  env_["VORLIS_TEMPLATE_URL"] = " https://my-templates.s3.eu-central-1.amazonaws.com/b.yaml ";
  EXPECT_EQ(bootstrapStackLaunchURL(" ", operations().lookup),
            "https://console.aws.amazon.com/cloudformation/home?region=eu-central-1#/stacks/quickcreate?"
            "stackName=vorlis-bootstrap&templateURL=https%3A%2F%2Fmy-templates.s3.eu-central-1.amazonaws.com%"
            "2Fb.yaml");
  // An explicit region wins over the one found in the address.
  env_["VORLIS_STACK_REGION"] = "ap-south-1";
  EXPECT_THAT(bootstrapStackLaunchURL("example.com", operations().lookup), HasSubstr("?region=ap-south-1#"));
  env_.erase("VORLIS_STACK_REGION");
  // This host name carries no region, so the default us-east-1 applies.
  env_["VORLIS_TEMPLATE_URL"] = "https://example.org/template.yaml";
  EXPECT_THAT(bootstrapStackLaunchURL("example.com", operations().lookup), HasSubstr("?region=us-east-1#"));

  ASSERT_EQ(login({"--no-save"}, "AKIAEXAMPLE\nsecret\n\n"), 0);
  // The site itself is in eu-west-1, which shows that the link does not take its region from the
  // configuration.
  EXPECT_THAT(out_.str(),
              HasSubstr("\n  https://console.aws.amazon.com/cloudformation/home?region=us-east-1#"));
}

TEST_F(LoginTest, AnInterruptWhileAPromptWaitsSavesNothingAndRestoresTheTerminal) {
  // The secret prompt blocks until the test lets it go, after the interrupt was handled.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the prompt once it is about to block; release goes the other way, from the test to
    // the prompt. Both are guarded by the mutex and announced through the one condition variable.
    bool waiting = false;
    bool release = false;
  };
  // Shared ownership is needed because runLoginWith returns while the prompt is still blocked on
  // another thread; the copy in the lambda keeps the gate alive until that thread is done with it.
  auto gate = std::make_shared<Gate>();
  int restores = 0;
  LoginPrompter prompter{
      .readLine = [] { return Result<std::string>(std::string("AKIAEXAMPLE")); },
      .readSecret = [gate](std::string_view) -> Result<std::string> {
        std::unique_lock lock(gate->mutex);
        gate->waiting = true;
        gate->changed.notify_all();
        // The condition is checked again after each wake-up, so a spurious one, or the
        // notification meant for the other thread, does not let the prompt go.
        gate->changed.wait(lock, [&] { return gate->release; });
        return fail(terminal::ErrEndOfInput);
      },
      .restoreTerminal = [&] { ++restores; },
  };
  const Context interrupted = Context::background().withCancel();
  // Cancels once the prompt is known to be waiting, so the interrupt arrives during the read and
  // not before it.
  std::thread interrupt([gate, interrupted] {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->waiting; });
    interrupted.cancel();
  });
  std::istringstream in;
  Streams io{in, out_, err_};
  const int status = runLoginWith(interrupted, {}, io, prompter, operations());
  interrupt.join();
  {
    std::lock_guard lock(gate->mutex);
    // Set only after the login has returned. A login that waited for its prompt to finish would
    // therefore hang here instead of passing.
    gate->release = true;
  }
  gate->changed.notify_all();

  EXPECT_EQ(status, 1);
  // Exactly once: the interrupt path restores the terminal and nothing repeats it.
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(err_.str(), "cancelled; no credentials were verified or saved\n");
  // The line break ends the open prompt line, so that what follows in the terminal starts on a
  // line of its own.
  EXPECT_TRUE(out_.str().ends_with("Access key ID:     \n"));
  EXPECT_TRUE(verified_.empty());
  EXPECT_TRUE(saved_.empty());
}

}  // namespace
}  // namespace vorlis::cli
