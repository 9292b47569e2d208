/*
 * Calls run() in process with string streams and checks the exit status and both outputs for
 * command lines that are answered at once: none at all, help, version, an unknown word, and
 * arguments that deploy and config refuse. runWith() does the call and returns an Outcome, and
 * kUsage is the text that several tests compare against. The last test leaves run() aside and
 * checks how resolveVersion chooses between two version strings.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "cli/usage.hpp"
#include "cli/version.hpp"

namespace vorlis::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome runWith(const std::vector<std::string>& args) {
  // The input is empty, so a command that tried to ask a question would meet the end of input at
  // once.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(Context::background(), args, Streams{in, out, err});
  return {status, out.str(), err.str()};
}

// Written out apart from usageText(), so an edit to the usage on one side alone fails the first
// test below. The column spacing counts too, since the comparison is exact.
const std::string kUsage =
    "vorlis provisions and updates a private-S3 + CloudFront static HTTPS site.\n"
    "\n"
    "Usage:\n"
    "  vorlis init [--output path] [--force]\n"
    "  vorlis config [init [--output path] [--force] | check [--file path]]\n"
    "  vorlis login [--file path] [--no-save] [--force]\n"
    "  vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize\n"
    "  vorlis plan | status | doctor\n"
    "  vorlis deploy\n"
    "  vorlis upload [--all | --file path]\n"
    "  vorlis sync [--dry-run] [--delete --yes]\n"
    "  vorlis verify [--all] [--wait]\n"
    "  vorlis releases [--prune --yes]\n"
    "  vorlis rollback --yes <release-id>\n"
    "  vorlis unlock --yes <lease-owner>\n"
    "  vorlis dns [--apply --yes]\n"
    "  vorlis destroy [--retain-bucket] [--yes]\n"
    "  vorlis version\n"
    "\n"
    "Required settings for AWS operations (not init/config check):\n"
    "  AWS_REGION                  or region in .vorlis.yaml\n"
    "  VORLIS_DOMAIN               or domain in .vorlis.yaml\n"
    "\n"
    "AWS credentials use the standard SDK chain. Common optional environment:\n"
    "  AWS_ACCESS_KEY_ID\n"
    "  AWS_SECRET_ACCESS_KEY\n"
    "  AWS_SESSION_TOKEN\n"
    "  VORLIS_CONFIG              default: .vorlis.yaml when present\n"
    "  VORLIS_SOURCE_DIR          default: current directory\n"
    "  VORLIS_BUCKET              default: deterministic account-specific name\n"
    "  VORLIS_ALIASES             comma-separated additional hostnames\n"
    "  VORLIS_CANONICAL_DOMAIN    redirect all aliases to this hostname\n"
    "  VORLIS_ROUTING             files, directory, or spa\n"
    "  VORLIS_SECURITY_HEADERS    default: true\n"
    "  VORLIS_ATOMIC_DEPLOY       default: true\n"
    "  VORLIS_RETAIN_RELEASES     default: 5\n"
    "  VORLIS_VERIFY_AFTER_DEPLOY default: false\n"
    "  VORLIS_VERIFY_ALL_FILES    default: false\n"
    "  VORLIS_INDEX_DOCUMENT      default: index.html\n"
    "  VORLIS_ERROR_DOCUMENT      default: 404.html when present\n"
    "  VORLIS_PRICE_CLASS         default: PriceClass_100\n"
    "  VORLIS_CACHE_CONTROL       default: public,max-age=300\n"
    "  VORLIS_HTML_CACHE_CONTROL  default: no-cache\n"
    "  VORLIS_EXCLUDE             comma-separated glob patterns matched against slash-separated paths\n"
    "  VORLIS_LOG_BUCKET          preconfigured CloudFront logging bucket\n"
    "  VORLIS_LOG_PREFIX          access-log object prefix\n"
    "  VORLIS_UPLOAD_FILE         single-file alternative to upload --file\n"
    "  VORLIS_IAM_USER            dedicated user name for bootstrap-user\n"
    "  VORLIS_CREDENTIALS_FILE    default: OS user configuration directory\n"
    "\n"
    "Namecheap automation (dns command):\n"
    "  NAMECHEAP_API_USER\n"
    "  NAMECHEAP_API_KEY\n"
    "  NAMECHEAP_USERNAME\n"
    "  NAMECHEAP_CLIENT_IP\n";

TEST(Usage, IsTheFixedText) {
  EXPECT_EQ(usageText(), kUsage);
}

TEST(Run, NoArgumentsWritesUsageToStandardErrorAndFails) {
  // An empty list is valid input, so run() must not read a first word before checking that there
  // is one.
  const Outcome got = runWith({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, kUsage);
}

TEST(Run, HelpWritesUsageToStandardOutput) {
  // "help" followed by a word is that command's help; the dash forms ignore what follows.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"-h", "deploy"}, {"--help", "ignored"}}) {
    const Outcome got = runWith(args);
    EXPECT_EQ(got.status, 0) << args[0];
    EXPECT_EQ(got.out, kUsage) << args[0];
    EXPECT_EQ(got.err, "") << args[0];
  }
}

TEST(Run, VersionPrintsTheCurrentVersionAndIgnoresFurtherArguments) {
  // Built from currentVersion(), so the test holds for whatever version the binary carries. The
  // check after the loop is needed because an empty version would also match this text.
  const std::string want = "vorlis " + currentVersion() + "\n";
  // What follows the word isn't parsed at all: even "--bad", which looks like an option, leaves
  // the status at 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"--version"}, {"version", "extra"}, {"version", "--bad"}}) {
    const Outcome got = runWith(args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want);
    EXPECT_EQ(got.err, "");
  }
  EXPECT_NE(currentVersion(), "");
}

TEST(Run, UnknownCommandIsQuotedBeforeTheUsage) {
  // Command words match exactly, case included, and "-help" and "-version" with one dash are not
  // accepted although "-h" is. An empty word is an unknown command printed as "", unlike an empty
  // argument list, which gives the usage alone. Quotes and line breaks inside the word are
  // escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Deploy", R"("Deploy")"},     {"-help", R"("-help")"}, {"-version", R"("-version")"},
      {"--deploy", R"("--deploy")"}, {"", R"("")"},           {"a\"b\n", R"("a\"b\n")"},
      {"VERSION", R"("VERSION")"},
  };
  for (const auto& [word, quoted] : cases) {
    // The second word is a real command, which shows that run() doesn't look further along for one
    // it knows.
    const Outcome got = runWith({word, "deploy"});
    EXPECT_EQ(got.status, 1) << quoted;
    EXPECT_EQ(got.out, "") << quoted;
    EXPECT_EQ(got.err, "unknown command " + quoted + "\n\n" + kUsage) << quoted;
  }
}

TEST(Run, DeployRefusesEveryFurtherArgument) {
  // An empty string and a bare "--" count as arguments too; deploy accepts nothing after its name.
  for (const char* extra : {"--dry-run", "", "now", "--"}) {
    const Outcome got = runWith({"deploy", extra});
    EXPECT_EQ(got.status, 1) << extra;
    EXPECT_EQ(got.out, "") << extra;
    EXPECT_EQ(got.err, "deploy does not accept command-line options; use VORLIS_* environment variables\n")
        << extra;
  }
}

TEST(Run, ConfigWithAnUnknownWordWritesTheConfigUsage) {
  // "--file" directly after config doesn't imply check, "Init" fails on its capital letter, and an
  // empty word is unknown like the others.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "validate"},
                                               {"config", "--file", "x"},
                                               {"config", "Init"},
                                               {"config", ""}}) {
    const Outcome got = runWith(args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Usage: vorlis config [init [--output path] [--force] | check [--file path]]\n");
  }
}

TEST(ResolveVersion, PrefersTheBuildStringThenTheModuleVersion) {
  struct Case {
    std::string build;
    std::string module;
    std::string want;
  };
  // The build string wins unless it is empty or "dev". The module version is then used unless it
  // is empty or "(devel)", and "dev" is the last resort. So "dev" with "0.1.0" gives "0.1.0",
  // while "dev" with "(devel)" skips both and ends at "dev".
  const std::vector<Case> cases = {
      {"0.1.0+gabc", "0.1.0", "0.1.0+gabc"},
      {"dev", "0.1.0", "0.1.0"},
      {"", "0.2.0", "0.2.0"},
      {"dev", "(devel)", "dev"},
      {"", "(devel)", "dev"},
      {"", "", "dev"},
      {"dev", "", "dev"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveVersion(c.build, c.module), c.want) << c.build << " / " << c.module;
  }
}

}  // namespace
}  // namespace vorlis::cli
