/*
 * Checks the shell files that hold credentials, from rendering and default path to the checks and
 * the save on disk. Rendered text is sourced by real shells to prove that values survive quoting
 * and run nothing. Saves are made in a private temporary directory, also from child processes that
 * are stopped in mid-write. The tests rely on POSIX calls such as fork, umask and setrlimit.
 */
#include "bootstrap/credentials_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto.hpp"

namespace vorlis::bootstrap {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test its own root_ with a private dir_ inside. Files that a test wants outside the
// private directory, such as links or markers, go directly under root_.
class CredentialsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so pattern holds the real name only after
    // the call.
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-credentials-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "private";
    stdfs::create_directory(dir_);
    // Mode 0700 is set explicitly because the umask decides what create_directory yields, and a
    // directory open to others would be refused by the path check.
    stdfs::permissions(dir_, stdfs::perms::owner_all, stdfs::perm_options::replace);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw on file system errors, so a failed removal
    // does not hide the result of the test.
    stdfs::remove_all(root_, ignored);
  }

  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the set-ID and sticky bits along with the permissions, so an unexpected
    // special bit fails the comparison too.
    return st.st_mode & 07777;
  }
  // The names in the directory other than `keep`.
  std::vector<std::string> strays(const std::string& keep) const {
    // Used after a save to find temporary files that were left behind.
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir_)) {
      if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  stdfs::path root_;
  stdfs::path dir_;
};

// Sources `file` in `shell` with an empty environment and prints each variable of `names`
// followed by a NUL byte ("<unset>" for an unset one), so that every byte of a value comes back.
std::vector<std::string> sourced(const std::string& shell, const stdfs::path& file, const stdfs::path& cwd,
                                 const std::vector<std::string>& names) {
  // The path is passed as $1 instead of being pasted into the script, so its characters are not
  // parsed by the shell. The && chain makes a failed source or printf show up in the exit status.
  std::string script = ". \"$1\"";
  // The form ${NAME-word} without a colon substitutes only for an unset variable. An empty one
  // prints nothing before its NUL, which keeps "unset" and "set to empty" apart.
  for (const std::string& name : names)
    script += " && printf '%s\\0' \"${" + name + "-<unset>}\"";
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // Nothing is inherited from the test process, so a value that comes back must have come from
    // the file. PATH is there for commands such as touch, without which an injected command could
    // fail unnoticed.
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execle(shell.c_str(), shell.c_str(), "-c", script.c_str(), "sh", file.c_str(),
             static_cast<char*>(nullptr), env);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end by now. Otherwise the read loop would wait forever, since
  // end of file comes only when no writer is left.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
  // exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell << " failed on " << file;
  std::vector<std::string> values;
  std::size_t start = 0;
  // Each NUL ends one value, so an empty value still yields an entry and the results line up with
  // names by index.
  for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    values.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return values;
}

// Leaves ConfigFile and the two log fields unset, which several tests depend on or fill in
// themselves.
config::Config siteConfig() {
  config::Config cfg;
  cfg.Domain = "example.com";
  cfg.Aliases = {"www.example.com", "blog.example.com"};
  cfg.CanonicalDomain = "example.com";
  cfg.Region = "eu-west-1";
  cfg.SourceDir = "/srv/site";
  cfg.IndexDocument = "index.html";
  cfg.ErrorDocument = "404.html";
  cfg.PriceClass = "PriceClass_100";
  cfg.AssetCacheControl = "public, max-age=31536000, immutable";
  cfg.HTMLCacheControl = "no-cache";
  cfg.ExcludePatterns = {"*.map", "drafts/**"};
  cfg.RoutingMode = "directory";
  cfg.RetainReleases = 7;
  return cfg;
}

// Puts each hostile value into all the variables at once and compares what the shells read back.
// The commands hidden in some values would create the marker file, so its absence shows that
// nothing was executed.
TEST_F(CredentialsFileTest, HostileValuesReadBackExactlyInShAndBashAndRunNothing) {
  const stdfs::path marker = root_ / "ran";
  const std::string m = marker.string();
  const std::vector<std::string> hostile = {
      "plain",
      "it's",
      "'",
      "''",
      "'\"'\"'",
      "\"double\" quotes",
      "$HOME and ${HOME}",
      "$(touch " + m + ")",
      "`touch " + m + "`",
      "'$(touch " + m + ")'",
      "x'; touch " + m + "; echo '",
      "line one\nline two",
      "trailing line feed\n",
      "\n",
      "carriage\r\nreturn",
      "back\\slash \\' \\\"",
      "\ttabs  and  spaces ",
      "-n",
      "*",
      "~",
      "!event",
      "a=b c=d",
      "ünïcödé ✓",
      "",
  };
  // The order here decides the order of the values returned by sourced, and the loop below
  // compares them by position.
  const std::vector<std::string> names = {
      "AWS_ACCESS_KEY_ID",     "AWS_SECRET_ACCESS_KEY",
      "VORLIS_IAM_USER",       "AWS_REGION",
      "VORLIS_DOMAIN",         "VORLIS_SOURCE_DIR",
      "VORLIS_BUCKET",         "VORLIS_CANONICAL_DOMAIN",
      "VORLIS_ROUTING",        "VORLIS_INDEX_DOCUMENT",
      "VORLIS_ERROR_DOCUMENT", "VORLIS_PRICE_CLASS",
      "VORLIS_CACHE_CONTROL",  "VORLIS_HTML_CACHE_CONTROL",
      "VORLIS_LOG_BUCKET",     "VORLIS_LOG_PREFIX",
      "VORLIS_ALIASES",        "VORLIS_EXCLUDE",
  };
  int index = 0;
  for (const std::string& value : hostile) {
    SCOPED_TRACE(::testing::Message() << "value #" << index);
    config::Config cfg = siteConfig();
    for (std::string* field :
         {&cfg.Region, &cfg.Domain, &cfg.SourceDir, &cfg.CanonicalDomain, &cfg.RoutingMode,
          &cfg.IndexDocument, &cfg.ErrorDocument, &cfg.PriceClass, &cfg.AssetCacheControl,
          &cfg.HTMLCacheControl, &cfg.LogBucket, &cfg.LogPrefix}) {
      *field = value;
    }
    // Lists are joined with commas, so a list of one element must come back as exactly that
    // element.
    cfg.Aliases = {value};
    cfg.ExcludePatterns = {value};
    // A blank user name leaves the variable unset: the file omits the line.
    const std::string user = value.find_first_not_of(" \t\r\n") == std::string::npos ? "" : value;
    // The bucket, key ID and secret also get the hostile value. With a null lookup and no config
    // file the settings are written out instead of being left unset.
    const std::string runtime = RenderCredentialsFileWithLookup(value, user, value, value, nullptr, cfg);
    // "token " in front keeps the session token from being blank, which would turn its line into
    // an unset. The line feed in the ARN tests the identity comment: copied raw, it would end the
    // comment and leave the rest as shell code.
    const std::string provisioning = RenderProvisioningCredentialsFile(
        value, value, "token " + value, "123456789012", "arn:aws:iam::123456789012:user/x\n" + value, "aws");

    const stdfs::path runtimeFile = dir_ / fmt::format("runtime-{}.env", index);
    const stdfs::path provisioningFile = dir_ / fmt::format("provisioning-{}.env", index);
    ASSERT_TRUE(SaveCredentialsFile(runtimeFile.string(), runtime, false));
    ASSERT_TRUE(SaveCredentialsFile(provisioningFile.string(), provisioning, false));
    for (const std::string shell : {"/bin/sh", "/bin/bash"}) {
      SCOPED_TRACE(shell);
      const std::vector<std::string> got = sourced(shell, runtimeFile, root_, names);
      ASSERT_EQ(got.size(), names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        // For a blank value such as "\n" the user name was passed as empty, so that one variable
        // is expected to be unset while the others still carry the value.
        const std::string expected = names[i] == "VORLIS_IAM_USER" && user.empty() ? "<unset>" : value;
        EXPECT_EQ(got[i], expected) << names[i];
      }
      const std::vector<std::string> admin =
          sourced(shell, provisioningFile, root_,
                  {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"});
      EXPECT_EQ(admin, (std::vector<std::string>{value, value, "token " + value}));
      EXPECT_FALSE(stdfs::exists(marker)) << "sourcing ran a command";
    }
    ++index;
  }
}

// A single-quoted shell string cannot contain a single quote. The sequence closes the string, adds
// the quote inside double quotes and opens a new string, so it's becomes 'it', "'" and 's' side by
// side.
TEST_F(CredentialsFileTest, ASingleQuoteBecomesTheFiveCharacterSequence) {
  EXPECT_EQ(shellQuote("it's"), R"('it'"'"'s')");
  EXPECT_EQ(shellQuote(""), "''");
}

TEST_F(CredentialsFileTest, RuntimeFileLeavesUnsetVariablesToTheConfigurationFile) {
  config::Config cfg = siteConfig();
  cfg.ConfigFile = "/srv/.vorlis.yaml";
  // The lookup stands for the environment and has a real value for VORLIS_DOMAIN alone. The blank
  // it returns for other names counts as not set, so those settings are unset and remain up to the
  // config file.
  const std::string text = RenderCredentialsFileWithLookup(
      "vorlis-123-abc", "", "AKIAEXAMPLE", "secret",
      [](std::string_view name) {
        return name == "VORLIS_DOMAIN" ? std::string("example.com") : std::string(" ");
      },
      cfg);
  EXPECT_THAT(text, HasSubstr("\nunset AWS_SESSION_TOKEN\nunset VORLIS_UPLOAD_FILE\nunset PLOVIK_CONFIG\n"));
  EXPECT_THAT(text, HasSubstr("\nexport VORLIS_CONFIG='/srv/.vorlis.yaml'\nunset AWS_REGION\n"
                              "export VORLIS_DOMAIN='example.com'\nunset VORLIS_SOURCE_DIR\n"));
  // An empty user name leaves no line at all, not even an unset, so it does not add to the count
  // below.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("VORLIS_IAM_USER")));
  int exports = 0;
  int unsets = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("export AWS_REGION") || line.starts_with("export VORLIS_")) ++exports;
    // VORLIS_UPLOAD_FILE is skipped because it is unset regardless of the settings.
    // AWS_SESSION_TOKEN and PLOVIK_CONFIG do not match either prefix.
    if (line.starts_with("unset AWS_REGION") ||
        (line.starts_with("unset VORLIS_") && line != "unset VORLIS_UPLOAD_FILE"))
      ++unsets;
  }
  EXPECT_EQ(exports, 2);  // VORLIS_CONFIG and VORLIS_DOMAIN
  EXPECT_EQ(unsets, 19);

  // Without a config file there is nothing to fall back on, so the settings are written with their
  // values, and an empty one such as the log prefix is exported as ''.
  cfg.ConfigFile.clear();
  const std::string all =
      RenderCredentialsFileWithLookup("vorlis-123-abc", "runtime", "AKIA", "s", nullptr, cfg);
  EXPECT_THAT(all, HasSubstr("\nexport VORLIS_IAM_USER='runtime'\n"));
  EXPECT_THAT(all, HasSubstr("\nunset VORLIS_CONFIG\nexport AWS_REGION='eu-west-1'\n"));
  EXPECT_THAT(all,
              HasSubstr("\nexport VORLIS_BUCKET='vorlis-123-abc'\nexport VORLIS_ALIASES='www.example.com,"
                        "blog.example.com'\n"));
  EXPECT_THAT(all, HasSubstr("\nexport VORLIS_RETAIN_RELEASES='7'\n"));
  EXPECT_TRUE(all.ends_with("export VORLIS_LOG_PREFIX=''\n"));
}

// Two spaces count as no token. The explicit unset matters because a token already present in the
// sourcing shell would otherwise be combined with these long-term keys.
TEST_F(CredentialsFileTest, ProvisioningFileUnsetsABlankSessionToken) {
  const std::string text = RenderProvisioningCredentialsFile("AKIA", "secret", "  ", "123456789012",
                                                             "arn:aws:iam::123456789012:user/a", "aws");
  EXPECT_THAT(text, HasSubstr("# Identity: arn:aws:iam::123456789012:user/a\n"));
  EXPECT_TRUE(text.ends_with("export AWS_SECRET_ACCESS_KEY='secret'\nunset AWS_SESSION_TOKEN\n"));
}

TEST_F(CredentialsFileTest, DefaultPathsTellSitesApartAndStayWithinAFileName) {
  // Answers for HOME and nothing else, so the result is the .config directory under the temporary
  // root and not that of the user running the test.
  const auto home = [this](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root_.string();
    return std::nullopt;
  };
  config::Config cfg = siteConfig();
  auto path = DefaultCredentialsPath(cfg, home);
  ASSERT_TRUE(path) << path.error().message();
  // The NUL is appended as a char, since inside a string literal it would end the text early. As a
  // separator it keeps the fields apart, so characters cannot move from one to the next and give
  // the same digest.
  const std::string digest =
      crypto::sha256Hex(std::string("example.com") + '\0' + "/srv/site" + '\0').substr(0, 12);
  EXPECT_EQ(*path, (root_ / ".config" / "vorlis" / ("example.com-" + digest + ".env")).string());
  EXPECT_EQ(*DefaultProvisioningCredentialsPath(cfg, home),
            (root_ / ".config" / "vorlis" / ("example.com-" + digest + "-bootstrap.env")).string());

  // The domain stays the same in both variations, so only the digest can tell these sites apart.
  config::Config other = cfg;
  other.SourceDir = "/srv/other";
  EXPECT_NE(*DefaultCredentialsPath(other, home), *path);
  other = cfg;
  other.ConfigFile = "/srv/.vorlis.yaml";
  EXPECT_NE(*DefaultCredentialsPath(other, home), *path);

  // The domain alone has 262 characters, more than the 255 that common file systems allow for a
  // name, so it has to be shortened to make room for digest and extension.
  cfg.Domain = std::string(250, 'a') + ".example.com";
  EXPECT_EQ(stdfs::path(*DefaultCredentialsPath(cfg, home)).filename().string().size(), 255u);

  auto nowhere = DefaultCredentialsPath(cfg, [](std::string_view) { return std::optional<std::string>(); });
  ASSERT_FALSE(nowhere);
  EXPECT_THAT(nowhere.error().message(), ::testing::StartsWith("resolve per-user configuration directory: "));
}

// The second argument is the rotate flag. It lifts the refusal of an existing file, but a
// directory is refused even with it.
TEST_F(CredentialsFileTest, PathChecksRefuseWhatCouldLeakOrClobber) {
  const stdfs::path file = dir_ / "site.env";
  EXPECT_TRUE(CheckCredentialsPath(file.string(), false));
  EXPECT_EQ(CheckCredentialsPath(" ", false).error().message(), "credentials file path cannot be empty");
  EXPECT_EQ(CheckCredentialsPath(dir_.string(), true).error().message(),
            "credentials path is a directory: " + dir_.string());

  std::ofstream(file) << "old";
  EXPECT_EQ(CheckCredentialsPath(file.string(), false).error().message(),
            "credentials file already exists: " + file.string() + " (use --rotate to replace it)");
  EXPECT_TRUE(CheckCredentialsPath(file.string(), true));

  // Mode 0755 lets group and others list and enter the directory, which is more than 0700 permits.
  const stdfs::path open = root_ / "open";
  stdfs::create_directory(open);
  stdfs::permissions(open,
                     stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                         stdfs::perms::others_read | stdfs::perms::others_exec,
                     stdfs::perm_options::replace);
  EXPECT_EQ(CheckCredentialsPath((open / "a.env").string(), false).error().message(),
            "credentials directory must have mode 0700 or stricter: " + open.string());

  const stdfs::path link = root_ / "link";
  // The link points to the private directory that passed above, so the refusal is due to the link
  // itself and not to the mode.
  stdfs::create_directory_symlink(dir_, link);
  EXPECT_EQ(CheckCredentialsPath((link / "a.env").string(), false).error().message(),
            "credentials parent must not be a symlink: " + link.string());
  // The parent is a regular file, so the lookup fails in the operating system. Only the start of
  // the message is compared because the system's text follows.
  EXPECT_THAT(CheckCredentialsPath((file / "a.env").string(), false).error().message(),
              ::testing::StartsWith("inspect credentials path " + (file / "a.env").string() + ": "));
}

TEST_F(CredentialsFileTest, SaveIsPrivateAndReplacesOnlyWithRotate) {
  const stdfs::path file = dir_ / "site.env";
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  const mode_t umask = ::umask(0);  // the mode must not depend on the caller's umask
  const Status saved = SaveCredentialsFile(file.string(), "first\n", false);
  ::umask(umask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(read(file), "first\n");
  EXPECT_EQ(mode(file), 0600u);

  auto refused = SaveCredentialsFile(file.string(), "second\n", false);
  ASSERT_FALSE(refused);
  // Tells that the failure came before the new content took the place of the old, so the caller
  // knows the previous credentials are still on disk.
  EXPECT_FALSE(CredentialsFileCommitted(refused.error()));
  EXPECT_EQ(read(file), "first\n");

  // The old file is made read-only (0400). Rotating must still work and must give the new file
  // 0600 instead of carrying the old mode over.
  stdfs::permissions(file, stdfs::perms::owner_read, stdfs::perm_options::replace);
  ASSERT_TRUE(SaveCredentialsFile(file.string(), "second\n", true));
  EXPECT_EQ(read(file), "second\n");
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_THAT(strays("site.env"), ::testing::IsEmpty());
}

// Runs `save` in a child whose files may grow to at most `limit` bytes: the write of the temporary file
// hits the limit. With SIGXFSZ at its default the child dies in the middle of the write, as a crash
// would; ignored, the write fails and the save reports it. Returns the child's wait status.
int saveUnderFileSizeLimit(const stdfs::path& file, const std::string& text, rlim_t limit, bool survive) {
  // The resource limit and signal setting apply to the child alone. It leaves through _exit, so it
  // neither runs the test program's exit handlers nor flushes output buffers copied from the
  // parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, survive ? SIG_IGN : SIG_DFL);
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Rotate is on because the target already exists. Exit code 0 means saved, 3 means the
    // expected write error with nothing committed, and 4 means another error or a wrong committed
    // state.
    auto saved = SaveCredentialsFile(file.string(), text, true);
    if (saved) ::_exit(0);
    const bool named = saved.error().message().starts_with("write temporary credentials file: ");
    ::_exit(named && !CredentialsFileCommitted(saved.error()) ? 3 : 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(CredentialsFileTest, AnInterruptedWriteLeavesThePreviousFileWhole) {
  const stdfs::path file = dir_ / "site.env";
  const std::string previous = "export AWS_ACCESS_KEY_ID='AKIAOLD'\n";
  ASSERT_TRUE(SaveCredentialsFile(file.string(), previous, false));
  // 64 KiB is sixteen times the 4096-byte limit, so the write is cut off after it has begun.
  const std::string next(64 * 1024, 'x');

  const int killed = saveUnderFileSizeLimit(file, next, 4096, false);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
  EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
  EXPECT_EQ(read(file), previous);
  EXPECT_EQ(mode(file), 0600u);

  // Strays of the killed child are cleared first, so that the check at the end sees only what the
  // failing save leaves.
  for (const std::string& stray : strays("site.env"))
    stdfs::remove(dir_ / stray);  // a crashed writer cannot remove its temporary file
  // With the signal ignored, the write returns an error instead of killing the child, so the save
  // can report it and remove its own temporary file.
  const int failed = saveUnderFileSizeLimit(file, next, 4096, true);
  ASSERT_TRUE(WIFEXITED(failed));
  EXPECT_EQ(WEXITSTATUS(failed), 3);
  EXPECT_EQ(read(file), previous);
  EXPECT_THAT(strays("site.env"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorlis::bootstrap
