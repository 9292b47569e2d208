// The configuration wizard driven through string streams: what it refuses before asking, how it
// re-asks, what it normalises, what it writes and that nothing is written unless everything held.

#include "cli/wizard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/file_config.hpp"

namespace vorlis::cli {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Question numbers, in the order they are asked.
enum Q {
  // The order of these values is the order of the input lines that script() produces, so a new
  // question must be inserted at the place where the wizard asks it.
  kDomain = 1,
  kAliases,
  kCanonical,
  kRegion,
  kSource,
  kBucket,
  kRouting,
  kSecurityHeaders,
  kAtomic,
  kRetain,
  kVerifyAfter,
  kVerifyAll,
  kIndex,
  kError,
  kPriceClass,
  kExclude,
  kLogs,
  kLogBucket,
  kLogPrefix,
  // Has to remain the last value, because the loop in script() ends with it.
  kConfirm,
};

// Reads the file byte for byte, without newline translation. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test works in its own temporary directory with a small valid site, and the configuration is
// to be written next to that site. Tests build the typed input with script(), feed it in with
// runScript(), and then look at the result, the printed text and the directory.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorlis-wizard-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolved up front because tests compare absolute paths from the wizard with paths built from
    // root_.
    root_ = stdfs::canonical(pattern);
    stdfs::create_directories(root_ / "site");
    std::ofstream(root_ / "site" / "index.html") << "<h1>home</h1>";
    output_ = root_ / ".vorlis.yaml";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // One line per question: "example.com" for the domain, "site" for the directory, Enter for every
  // other. `answers` replaces a question's line (several lines when it is to be asked again); the
  // log questions are answered only when given.
  static std::string script(std::map<int, std::string> answers = {}) {
    // try_emplace leaves an answer from the caller alone and fills in the default only where none
    // was given.
    answers.try_emplace(kDomain, "example.com");
    answers.try_emplace(kSource, "site");
    // The presence of a kLogs answer decides, not its value, so pass one only when it ends in a
    // yes. Otherwise the two extra lines would be read by later questions.
    const bool logging = answers.contains(kLogs);
    std::string text;
    // Without logging this gives 18 lines, one for each question from kDomain to kConfirm except
    // the two about logs; with logging it gives 20.
    for (int q = kDomain; q <= kConfirm; ++q) {
      if ((q == kLogBucket || q == kLogPrefix) && !logging) continue;
      auto found = answers.find(q);
      // An answer may contain line breaks itself: "localhost\nexample.com" becomes two input
      // lines, the second of which answers the repeated question.
      text += (found == answers.end() ? "" : found->second) + "\n";
    }
    return text;
  }

  struct Outcome {
    Result<config::Config> cfg;
    std::string out;
  };
  // The input is a finite string, so a wizard that asks more often than expected reaches the end
  // of input and fails instead of hanging.
  Outcome runScript(const std::string& input, bool force = false) {
    std::istringstream in(input);
    std::ostringstream out;
    auto cfg = runWizard(in, out, output_.string(), force);
    return {std::move(cfg), out.str()};
  }

  // The names in the output directory, to show that no temporary file was left behind.
  std::vector<std::string> rootEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(root_))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no defined order, so the names are sorted to make comparison with a
    // fixed list possible.
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path root_;
  stdfs::path output_;
};

TEST_F(WizardTest, AnExistingFileIsRefusedBeforeTheFirstQuestionWithoutForce) {
  std::ofstream(output_) << "domain: old.example.com\n";
  // The input would complete the wizard, so the refusal cannot come from a bad or missing answer.
  // The empty output below shows that it came before the first prompt.
  const Outcome got = runScript(script());
  ASSERT_FALSE(got.cfg);
  EXPECT_EQ(got.cfg.error().message(),
            "configuration already exists: " + output_.string() + " (use --force to replace it)");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(slurp(output_), "domain: old.example.com\n");
}

TEST_F(WizardTest, ADirectoryIsRefusedEvenWithForce) {
  stdfs::create_directory(output_);
  // Force permits replacing a file, not a directory, so the message is the same both times.
  for (bool force : {false, true}) {
    const Outcome got = runScript(script(), force);
    ASSERT_FALSE(got.cfg) << force;
    EXPECT_EQ(got.cfg.error().message(), "configuration path is a directory: " + output_.string());
    EXPECT_EQ(got.out, "");
  }
}

// A file that fails the content checks (no index document) never reaches the path, whether it would
// have been new or would have replaced one; with --force a file that validates does replace it.
TEST_F(WizardTest, TheFileIsInstalledOnlyAfterTheGeneratedOneValidated) {
  stdfs::remove(root_ / "site" / "index.html");
  // The first pass has no file at the path and the second an old one. The same flag is passed as
  // force, since the second run would otherwise be refused before any question.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) std::ofstream(output_) << "domain: old.example.com\n";
    const Outcome got = runScript(script(), existing);
    ASSERT_FALSE(got.cfg);
    EXPECT_THAT(got.cfg.error().message(), HasSubstr("validate generated configuration: "));
    EXPECT_THAT(got.cfg.error().message(), HasSubstr("index.html"));
    // The expected names are in sorted order, with "." before "s". Any further entry would be a
    // leftover temporary file.
    const std::vector<std::string> want =
        existing ? std::vector<std::string>{".vorlis.yaml", "site"} : std::vector<std::string>{"site"};
    EXPECT_EQ(rootEntries(), want);
    if (existing) {
      EXPECT_EQ(slurp(output_), "domain: old.example.com\n");
    }
  }

  // The old file from the second pass is still in place, so once the index document is back this
  // run shows a real replacement under force.
  std::ofstream(root_ / "site" / "index.html") << "<h1>home</h1>";
  const Outcome got = runScript(script(), true);
  ASSERT_TRUE(got.cfg) << got.cfg.error().message();
  EXPECT_THAT(slurp(output_), HasSubstr("domain: example.com\n"));
  EXPECT_EQ(rootEntries(), (std::vector<std::string>{".vorlis.yaml", "site"}));
  EXPECT_THAT(got.out, HasSubstr("\nConfiguration written and validated: " + output_.string() + "\n"));
}

TEST_F(WizardTest, AliasesAreNormalisedWithoutRepeatsOrThePrimaryDomain) {
  const Outcome got =
      runScript(script({{kDomain, "Example.COM."},
                        {kAliases, "WWW.Example.com, www.example.com,EXAMPLE.com,, blog.example.com"}}));
  ASSERT_TRUE(got.cfg) << got.cfg.error().message();
  EXPECT_EQ(got.cfg->Domain, "example.com");
  EXPECT_EQ(got.cfg->Aliases, (std::vector<std::string>{"www.example.com", "blog.example.com"}));
  // Enter was pressed for this question, so the default is the primary domain in its normalised
  // form, without capitals or the final dot.
  EXPECT_EQ(got.cfg->CanonicalDomain, "example.com");
  EXPECT_THAT(slurp(output_), HasSubstr("aliases:\n  - www.example.com\n  - blog.example.com\n"));
  EXPECT_THAT(got.out, HasSubstr("  Aliases:     www.example.com, blog.example.com\n"));
}

// Each invalid answer is reported with its rule's message and the same question is asked again; the
// valid answer after it is the one kept.
TEST_F(WizardTest, InvalidAnswersAreReportedAndAskedAgain) {
  std::ofstream(root_ / "plain-file") << "x";
  struct Case {
    int question;
    std::string label;
    std::string invalid;
    std::string message;
  };
  // Many of the values are near misses. "SPA" shows that choices are case-sensitive, "localhost"
  // is a valid name but not fully qualified, and "errors\\404.html" shows that a backslash counts
  // as a path separator too.
  const std::vector<Case> cases = {
      {kDomain, "Primary domain", "   ", "a domain is required"},
      {kDomain, "Primary domain", "https://example.com",
       "must be a valid DNS name without a scheme, port, wildcard, or path"},
      {kDomain, "Primary domain", "localhost", "must be a fully qualified domain such as example.com"},
      {kAliases, "Aliases (comma-separated)", "www.example.com, bad_host.example.com",
       "bad_host.example.com: must be a valid DNS name without a scheme, port, wildcard, or path"},
      {kCanonical, "Canonical domain", "other.example.org",
       "must be the primary domain or one of the aliases"},
      {kSource, "Site files directory", "missing",
       "stat " + (root_ / "missing").string() + ": no such file or directory"},
      {kSource, "Site files directory", "plain-file", "must be a directory"},
      {kRouting, "Routing mode (files/directory/spa)", "SPA", "choose one of: files, directory, spa"},
      {kSecurityHeaders, "Enable managed security headers (y/n)", "maybe", "enter y or n"},
      {kRetain, "Releases to retain", "0", "must be an integer of at least 1"},
      {kRetain, "Releases to retain", "five", "must be an integer of at least 1"},
      {kRetain, "Releases to retain", "-2", "must be an integer of at least 1"},
      {kIndex, "Index document", "pages/index.html", "must be a file name, not a path"},
      {kError, "Error document", "errors\\404.html", "must be a file name, not a path"},
      {kPriceClass, "CloudFront price class", "PriceClass_300",
       "choose one of: PriceClass_100, PriceClass_200, PriceClass_All"},
      {kLogBucket, "Access-log bucket", " ", "a logging bucket is required"},
      {kConfirm, "Write this configuration (y/n)", "ok", "enter y or n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " <- " + c.invalid);
    std::map<int, std::string> answers;
    // The line that follows the invalid one. Domain and source get the same text script() would
    // use, the log bucket needs some name because a blank is refused, and the remaining questions
    // accept their default with an empty line.
    const std::string valid = c.question == kDomain      ? "example.com"
                              : c.question == kSource    ? "site"
                              : c.question == kLogBucket ? "logs-bucket"
                                                         : "";
    answers[c.question] = c.invalid + "\n" + valid;
    // The bucket question is asked only when logging is switched on.
    if (c.question == kLogBucket) answers[kLogs] = "y";
    // The previous case has written its file, and without force the next run would be refused
    // before its first question.
    stdfs::remove(output_);
    const Outcome got = runScript(script(answers));
    ASSERT_TRUE(got.cfg) << got.cfg.error().message() << "\n" << got.out;
    // The heading of a question starts at the left margin and only the input prompt is indented by
    // two spaces. Searching for the line break plus indent therefore counts prompts and not
    // headings.
    const std::string prompt = "\n  " + c.label;
    // The message has to be followed directly by the heading, which shows that the whole question
    // is printed again and not just its prompt.
    EXPECT_THAT(got.out, HasSubstr("  Invalid value: " + c.message + "\n" + "\n" + c.label + "\n"));
    std::size_t asked = 0;
    for (std::size_t at = got.out.find(prompt); at != std::string::npos; at = got.out.find(prompt, at + 1))
      ++asked;
    // Once for the invalid answer and once for the valid one. A third prompt would mean the valid
    // answer was refused as well.
    EXPECT_EQ(asked, 2u);
  }
}

TEST_F(WizardTest, InputEndingBeforeTheLastAnswerWritesNothing) {
  const std::string full = script();
  std::vector<std::size_t> cuts = {0};
  // Collects the position after each line break except the final one. With the default 18 lines
  // the cuts leave 0 to 17 complete answers, so the input ends once before every question.
  for (std::size_t at = full.find('\n'); at + 1 < full.size(); at = full.find('\n', at + 1))
    cuts.push_back(at + 1);
  for (std::size_t cut : cuts) {
    const Outcome got = runScript(full.substr(0, cut));
    ASSERT_FALSE(got.cfg) << cut;
    EXPECT_EQ(got.cfg.error().message(), "input closed before the wizard completed") << cut;
    EXPECT_EQ(rootEntries(), std::vector<std::string>{"site"});
  }
  // The last answer without its line end still counts.
  const std::string confirmed = script({{kConfirm, "y"}});
  // No force is needed, because the loop above has shown that none of its runs left a file behind.
  const Outcome got = runScript(confirmed.substr(0, confirmed.size() - 1));
  EXPECT_TRUE(got.cfg) << got.cfg.error().message();
}

TEST_F(WizardTest, DecliningTheLastQuestionWritesNothing) {
  // The long form and the capital letter are both accepted as a no.
  const Outcome got = runScript(script({{kConfirm, "No"}}));
  ASSERT_FALSE(got.cfg);
  EXPECT_EQ(got.cfg.error().message(), "configuration creation cancelled");
  // The summary is printed before the confirmation, so it appears even though nothing is written.
  // An empty alias list is shown as "(none)".
  EXPECT_THAT(got.out,
              HasSubstr("\nConfiguration summary:\n  Domain:      example.com\n  Aliases:     (none)\n"
                        "  Source:      site\n  Routing:     directory\n  AWS region:  us-east-1\n"
                        "  Output:      " +
                        output_.string() + "\n"));
  EXPECT_EQ(rootEntries(), std::vector<std::string>{"site"});
}

TEST_F(WizardTest, AnOverlongLineEndsTheWizard) {
  // One byte over the limit, followed by a complete valid script. If the long line were treated as
  // an ordinary invalid answer, the wizard would ask again and succeed.
  const Outcome got = runScript(std::string(kWizardMaxLine + 1, 'a') + "\n" + script());
  ASSERT_FALSE(got.cfg);
  EXPECT_THAT(got.cfg.error().message(), HasSubstr("exceeds 65536 bytes"));
}

TEST_F(WizardTest, PromptsShowTheLabelRecommendationAndDefault) {
  const Outcome got = runScript(script());
  ASSERT_TRUE(got.cfg) << got.cfg.error().message();
  // Matched from the very start of the output, so nothing may be printed ahead of the
  // introduction.
  EXPECT_THAT(got.out,
              testing::StartsWith("vorlis configuration wizard\nSecrets are never written here. Press Enter "
                                  "to accept a recommended default.\n\nPrimary domain\n  Recommendation: "
                                  "Use the hostname visitors should consider canonical, without https:// "
                                  "or a path.\n  Primary domain: "));
  EXPECT_THAT(got.out,
              HasSubstr("\nReleases to retain\n  Recommendation: Five gives useful rollback depth without "
                        "unlimited retained storage.\n  Releases to retain [5]: "));
  // The default in brackets is taken from the earlier domain answer, not from a fixed value.
  EXPECT_THAT(got.out, HasSubstr("  Canonical domain [example.com]: "));
  EXPECT_THAT(got.out, HasSubstr("  Verify over HTTPS after deploy (y/n) [n]: "));
  EXPECT_THAT(got.out, HasSubstr("  Error document: "));  // no 404.html in the site
  // The log bucket question must not appear at all when logging is left at its default.
  EXPECT_THAT(got.out, Not(HasSubstr("Access-log bucket")));
}

// Every key in its place, read back by the strict reader; empty optional keys left out.
TEST_F(WizardTest, TheFileKeepsTheKeyOrderAndLoadsBackStrictly) {
  // Its presence changes the default of the error document question, which is answered with Enter
  // below.
  std::ofstream(root_ / "site" / "404.html") << "gone";
  // The values use less common spellings that must still be accepted: "+12" is read as 12, "FALSE"
  // and "1" as booleans, and the blank item in the exclude list is dropped.
  const Outcome full = runScript(script({{kAliases, "www.example.com"},
                                         {kCanonical, "WWW.example.com"},
                                         {kRegion, "eu-west-2"},
                                         {kBucket, "my-site-bucket"},
                                         {kRouting, "spa"},
                                         {kSecurityHeaders, "no"},
                                         {kAtomic, "FALSE"},
                                         {kRetain, "+12"},
                                         {kVerifyAfter, "yes"},
                                         {kVerifyAll, "1"},
                                         {kIndex, "index.html"},
                                         {kPriceClass, "PriceClass_All"},
                                         {kExclude, "drafts/*, ,*.map"},
                                         {kLogs, "y"},
                                         {kLogBucket, "access-logs"},
                                         {kLogPrefix, "no: #yes"}}));
  ASSERT_TRUE(full.cfg) << full.cfg.error().message();
  EXPECT_THAT(full.out, HasSubstr("  Error document [404.html]: "));
  EXPECT_THAT(full.out, HasSubstr("  Access-log prefix [example.com/]: "));
  const std::string text = slurp(output_);
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Keeps only top-level keys: indented lines and list items are skipped, and the key is the
    // text before the first colon.
    if (!line.empty() && line[0] != ' ' && line[0] != '-') keys.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"domain",
                                            "aliases",
                                            "canonical_domain",
                                            "region",
                                            "source",
                                            "bucket",
                                            "routing",
                                            "security_headers",
                                            "atomic_deploy",
                                            "retain_releases",
                                            "verify_after_deploy",
                                            "verify_all_files",
                                            "index_document",
                                            "error_document",
                                            "price_class",
                                            "asset_cache_control",
                                            "html_cache_control",
                                            "exclude",
                                            "log_bucket",
                                            "log_prefix"}))
      << text;

  auto decoded = config::decodeFileConfig(text);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->canonicalDomain, "www.example.com");
  EXPECT_EQ(decoded->retainReleases, 12);
  EXPECT_EQ(decoded->securityHeaders, false);
  EXPECT_EQ(decoded->verifyAllFiles, true);
  EXPECT_EQ(decoded->exclude, (std::vector<std::string>{"drafts/*", "*.map"}));
  // A prefix chosen to be awkward in YAML, where ": " separates a key from its value and " #"
  // starts a comment. It survives the round trip only if the writer quotes it.
  EXPECT_EQ(decoded->logPrefix, "no: #yes");
  // The file keeps the directory as it was typed, while the returned configuration, checked below,
  // holds the absolute path.
  EXPECT_EQ(decoded->source, "site");
  // The wizard has no question for the two cache settings, yet writes both keys with these values.
  EXPECT_EQ(decoded->assetCacheControl, "public,max-age=300");
  EXPECT_EQ(decoded->htmlCacheControl, "no-cache");

  const config::Config& cfg = *full.cfg;
  EXPECT_EQ(cfg.SourceDir, (root_ / "site").string());
  EXPECT_EQ(cfg.Bucket, "my-site-bucket");
  EXPECT_EQ(cfg.RoutingMode, "spa");
  EXPECT_FALSE(cfg.AtomicDeploy);
  EXPECT_TRUE(cfg.VerifyAfterDeploy);
  EXPECT_EQ(cfg.IndexDocument, "index.html");
  EXPECT_EQ(cfg.ErrorDocument, "404.html");
  EXPECT_EQ(cfg.PriceClass, "PriceClass_All");
  EXPECT_EQ(cfg.LogBucket, "access-logs");
  EXPECT_EQ(cfg.ConfigFile, output_.string());

  struct stat st {};
  ASSERT_EQ(::stat(output_.c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so the mode must be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Without this file the error document has no default, so Enter leaves it empty and its key must
  // be missing from the new file.
  stdfs::remove(root_ / "site" / "404.html");
  // Force is required because the first run has already written the file.
  const Outcome minimal = runScript(script(), true);
  ASSERT_TRUE(minimal.cfg) << minimal.cfg.error().message();
  const std::string plain = slurp(output_);
  // The leading line break in the search ties each key to the start of a line, so "bucket" is not
  // found inside "log_bucket".
  for (const char* omitted : {"aliases", "bucket", "error_document", "exclude", "log_bucket", "log_prefix"})
    EXPECT_THAT(plain, Not(HasSubstr(std::string("\n") + omitted + ":"))) << omitted;
  EXPECT_THAT(plain, HasSubstr("\nrouting: directory\n"));
  EXPECT_THAT(plain, HasSubstr("\nretain_releases: 5\n"));
  ASSERT_TRUE(config::decodeFileConfig(plain));
}

}  // namespace
}  // namespace vorlis::cli
