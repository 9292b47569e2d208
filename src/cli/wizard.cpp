// The wizard's questions in their fixed order, the rules that check each answer, the summary and the
// installation of the generated file.

#include "cli/wizard.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "cli/generated_config.hpp"
#include "cli/login.hpp"
#include "config/domain.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"

namespace vorlis::cli {
namespace {

using Rule = std::function<Status(std::string_view)>;

constexpr std::string_view kDefaultOutput = ".vorlis.yaml";
// oneOf keeps a reference to the array it is given, so the choice lists need static storage like
// this.
constexpr std::array<std::string_view, 3> kRoutingModes = {"files", "directory", "spa"};
constexpr std::array<std::string_view, 3> kPriceClasses = {"PriceClass_100", "PriceClass_200",
                                                           "PriceClass_All"};
constexpr std::int64_t kMinRetainReleases = 1;

// Serves twice for each yes/no question: as the rule that accepts an answer and as the conversion
// afterwards, so both agree on what counts as an answer.
std::optional<bool> parseYesNo(std::string_view answer) {
  const std::string lowered = text::lowerAscii(text::trimmed(answer));
  if (lowered == "y" || lowered == "yes" || lowered == "1" || lowered == "true") return true;
  if (lowered == "n" || lowered == "no" || lowered == "0" || lowered == "false") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so the plus is dropped first: "+5" gives 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end refuses "5x", and ec catches a number too large for 64
  // bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The match is exact, case included: "spa" passes and "SPA" is asked again.
Rule oneOf(const std::array<std::string_view, 3>& choices) {
  return [&choices](std::string_view answer) -> Status {
    if (std::find(choices.begin(), choices.end(), answer) != choices.end()) return {};
    return fail("choose one of: {}", fmt::join(choices, ", "));
  };
}

Status fileNameRule(std::string_view answer) {
  if (answer.empty()) return fail("a file name is required");
  // Both separators are refused on every platform, so "pages/404.html" does not pass for a file
  // name.
  if (answer.find_first_of("/\\") != std::string_view::npos) return fail("must be a file name, not a path");
  return {};
}

// The rule keeps only a view of the message, so the text must outlive it; the callers pass string
// literals.
Rule nonBlank(std::string_view message) {
  return [message](std::string_view answer) -> Status {
    if (text::trimSpace(answer).empty()) return fail(Error(std::string(message)));
    return {};
  };
}

// The non-empty trimmed items of a comma-separated answer.
std::vector<std::string> commaItems(std::string_view answer) {
  std::vector<std::string> items;
  for (std::string_view piece : text::splitCommas(answer)) {
    std::string item = text::trimmed(piece);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

// A blank answer has no items and passes, which makes aliases optional. The first invalid item is
// named in the error, so the user knows which part of the list to correct.
Status aliasesRule(std::string_view answer) {
  for (const std::string& item : commaItems(answer)) {
    if (Status valid = config::ValidateDomain(item); !valid) return fail("{}: {}", item, valid.error());
  }
  return {};
}

// Normalised, in input order, without duplicates or the primary domain.
std::vector<std::string> normalizedAliases(std::string_view answer, const std::string& domain) {
  // Comparison happens after normalising, so two spellings of one name count as duplicates. The
  // domain passed in must already be normalised, or the primary name could slip into the list.
  std::vector<std::string> aliases;
  for (const std::string& item : commaItems(answer)) {
    std::string alias = config::NormalizeDomain(item);
    if (alias.empty() || alias == domain) continue;
    if (std::find(aliases.begin(), aliases.end(), alias) != aliases.end()) continue;
    aliases.push_back(std::move(alias));
  }
  return aliases;
}

// A relative site directory is taken against the directory of the configuration file, as the
// loader takes it.
std::string resolveSource(std::string_view answer, const std::string& outputPath) {
  // With the configuration at /srv/site/.vorlis.yaml, the answer "public" becomes
  // /srv/site/public, whatever the current directory is.
  if (paths::isAbs(answer)) return paths::clean(answer);
  return paths::join(paths::dir(outputPath), answer);
}

// The question loop shared by the whole wizard. The yes/no and integer questions are ask with a
// rule that admits only answers they can convert. It holds references to the reader and the
// stream, so both must outlive it.
class Asker {
 public:
  Asker(const WizardLineReader& readLine, std::ostream& out) : readLine_(readLine), out_(out) {}

  // Each round prompts, reads a line, trims it, puts the fallback in place of an empty answer and
  // applies the rule. A refused answer starts another round; a read error or an overlong line ends
  // the question with an error.
  Result<std::string> ask(std::string_view label, std::string_view recommendation, std::string_view fallback,
                          const Rule& rule = {}) {
    for (;;) {
      fmt::print(out_, "\n{}\n  Recommendation: {}\n  {}", label, recommendation, label);
      if (!fallback.empty()) fmt::print(out_, " [{}]", fallback);
      // The prompt has no line end, so without the flush a buffered stream could hold it back
      // while the wizard already waits for input.
      out_ << ": " << std::flush;
      auto line = readLine_();
      if (!line) {
        // End of input gets a message of its own, since asking again could not bring an answer.
        if (is(line.error(), terminal::ErrEndOfInput))
          return fail("input closed before the wizard completed");
        return fail(line.error());
      }
      // The limit applies to the line as read, before trimming, and exceeding it ends the wizard
      // instead of repeating the question.
      if (line->size() > kWizardMaxLine) return fail("read answer: line exceeds {} bytes", kWizardMaxLine);
      std::string answer = text::trimmed(*line);
      // The fallback is filled in before the rule runs, so it is checked like a typed answer.
      // Where the fallback is empty too, the rule decides whether blank is allowed.
      if (answer.empty()) answer = std::string(fallback);
      // A default-constructed Rule holds no function and tests false, which means that any answer
      // is accepted.
      if (rule) {
        if (Status valid = rule(answer); !valid) {
          fmt::print(out_, "  Invalid value: {}\n", valid.error());
          continue;
        }
      }
      return answer;
    }
  }

  Result<bool> askYesNo(std::string_view label, std::string_view recommendation, bool fallback) {
    VORLIS_ASSIGN(const std::string answer, ask(fmt::format("{} (y/n)", label), recommendation,
                                                fallback ? "y" : "n", [](std::string_view a) -> Status {
                                                  if (parseYesNo(a)) return {};
                                                  return fail("enter y or n");
                                                }));
    // ask returns only answers that its rule accepted, so this second parse yields a value.
    return *parseYesNo(answer);
  }

  // The fallback goes through the rule as text, so it must not be below the minimum; otherwise
  // pressing Enter would be refused each time.
  Result<std::int64_t> askInteger(std::string_view label, std::string_view recommendation,
                                  std::int64_t fallback, std::int64_t minimum) {
    VORLIS_ASSIGN(const std::string answer, ask(label, recommendation, fmt::format("{}", fallback),
                                                [minimum](std::string_view a) -> Status {
                                                  const std::optional<std::int64_t> value = parseInteger(a);
                                                  if (value && *value >= minimum) return {};
                                                  return fail("must be an integer of at least {}", minimum);
                                                }));
    return *parseInteger(answer);
  }

 private:
  const WizardLineReader& readLine_;
  std::ostream& out_;
};

// Questions 1 to 19.
Result<GeneratedConfig> askSettings(Asker& asker, const std::string& outputPath) {
  // The order of the questions matters: the domain feeds the aliases, the canonical choice and the
  // log prefix, and the source directory feeds the error document's default.
  GeneratedConfig g;
  VORLIS_ASSIGN(const std::string domain,
                asker.ask("Primary domain",
                          "Use the hostname visitors should consider canonical, without https:// or a path.",
                          "", [](std::string_view a) -> Status {
                            // Tested before ValidateDomain so that a blank answer is told that a
                            // domain is required.
                            if (a.empty()) return fail("a domain is required");
                            return config::ValidateDomain(a);
                          }));
  // Stored in normalised form because the alias and canonical checks below compare against it.
  g.domain = config::NormalizeDomain(domain);

  VORLIS_ASSIGN(const std::string aliases,
                asker.ask("Aliases (comma-separated)",
                          "Add www/apex variants that should share the certificate; leave blank if none.", "",
                          aliasesRule));
  g.aliases = normalizedAliases(aliases, g.domain);

  VORLIS_ASSIGN(const std::string canonical,
                asker.ask("Canonical domain",
                          "Requests to every other configured hostname receive a permanent redirect here.",
                          g.domain, [&g](std::string_view a) -> Status {
                            // Normalised before comparing, so another spelling of a configured
                            // name is accepted. The rule reads g, so the domain and aliases must
                            // already be stored.
                            const std::string normalized = config::NormalizeDomain(a);
                            if (normalized == g.domain || std::find(g.aliases.begin(), g.aliases.end(),
                                                                    normalized) != g.aliases.end()) {
                              return {};
                            }
                            return fail("must be the primary domain or one of the aliases");
                          }));
  // ask hands back the answer as typed, not the form that the rule compared, so it is normalised
  // once more.
  g.canonicalDomain = config::NormalizeDomain(canonical);

  // The rule looks only for a blank; whether the region exists is not checked here.
  VORLIS_ASSIGN(g.region, asker.ask("AWS S3 region",
                                    "Use a region close to your audience or existing AWS operations; ACM for "
                                    "CloudFront is handled in us-east-1 automatically.",
                                    "us-east-1", nonBlank("an AWS region is required")));

  VORLIS_ASSIGN(
      g.source,
      asker.ask("Site files directory",
                "Use the directory containing index.html. Relative paths are resolved from this config "
                "file.",
                ".", [&outputPath](std::string_view a) -> Status {
                  // The directory is checked where the loader will look for it, but g.source keeps
                  // the answer as typed, so a relative path stays relative in the settings.
                  auto info = fs::stat(resolveSource(a, outputPath));
                  if (!info) return fail(info.error());
                  if (!info->isDir()) return fail("must be a directory");
                  return {};
                }));
  const std::string sourceDir = resolveSource(g.source, outputPath);

  // With neither a fallback nor a rule, Enter leaves the bucket name empty, which stands for the
  // automatic name.
  VORLIS_ASSIGN(
      g.bucket,
      asker.ask("Custom S3 bucket name",
                "Leave blank for the recommended deterministic, account-specific bucket name.", ""));
  VORLIS_ASSIGN(g.routing,
                asker.ask("Routing mode (files/directory/spa)",
                          "directory gives clean /about URLs; choose spa for client-side routers or "
                          "files for literal object paths.",
                          "directory", oneOf(kRoutingModes)));
  VORLIS_ASSIGN(
      g.securityHeaders,
      asker.askYesNo("Enable managed security headers",
                     "Recommended for clickjacking, MIME-sniffing, referrer, and transport protections.",
                     true));
  VORLIS_ASSIGN(g.atomicDeploy,
                asker.askYesNo("Enable atomic releases",
                               "Recommended: upload a complete release before switching CloudFront, enabling "
                               "rollback.",
                               true));
  // The minimum is inclusive: 1 is accepted and 0 is asked again.
  VORLIS_ASSIGN(g.retainReleases,
                asker.askInteger("Releases to retain",
                                 "Five gives useful rollback depth without unlimited retained storage.", 5,
                                 kMinRetainReleases));
  VORLIS_ASSIGN(
      g.verifyAfterDeploy,
      asker.askYesNo("Verify over HTTPS after deploy",
                     "Leave off during first-time DNS setup; afterward enable it or run `vorlis verify "
                     "--all --wait` explicitly.",
                     false));
  // Asked even after a no to the previous question, although verifyAfterContentUpdate looks at the
  // all-files setting only when verification after deploy is on.
  VORLIS_ASSIGN(
      g.verifyAllFiles,
      asker.askYesNo("Verify every file after deploy",
                     "Leave off for large sites; the default checks index.html plus one representative "
                     "file.",
                     false));
  VORLIS_ASSIGN(g.indexDocument,
                asker.ask("Index document", "Most static-site generators produce index.html.", "index.html",
                          fileNameRule));

  // Looks in the resolved directory, not the typed one. A lookup that fails for another reason
  // also counts as no page, which costs only the suggested default.
  const bool hasNotFoundPage = fs::lstat(paths::join(sourceDir, "404.html")).has_value();
  VORLIS_ASSIGN(
      g.errorDocument,
      asker.ask("Error document",
                "Use 404.html when available, or leave blank to use CloudFront/S3's default response.",
                hasNotFoundPage ? "404.html" : "", [](std::string_view a) -> Status {
                  // Blank is a valid choice here, unlike for the index document, so it must pass
                  // before fileNameRule, which refuses an empty name.
                  if (a.empty()) return {};
                  return fileNameRule(a);
                }));
  VORLIS_ASSIGN(g.priceClass, asker.ask("CloudFront price class",
                                        "PriceClass_100 is the lowest-cost footprint; expand it when global "
                                        "latency justifies the cost.",
                                        "PriceClass_100", oneOf(kPriceClasses)));
  VORLIS_ASSIGN(
      const std::string exclude,
      asker.ask("Additional exclude patterns (comma-separated)",
                "Examples: drafts/*, *.map. Credentials, Tarnwell folders, .vorlis.yaml, and the vorlis "
                "binary are always excluded.",
                ""));
  // The patterns are split and trimmed but not checked, and duplicates are kept.
  g.exclude = commaItems(exclude);

  VORLIS_ASSIGN(
      const bool logging,
      asker.askYesNo("Enable CloudFront access logs",
                     "Optional: requires a separate preconfigured legacy log-delivery bucket and an "
                     "administrator-managed deploy identity; the dedicated runtime-user workflow "
                     "intentionally rejects the required bucket-ACL permission.",
                     false));
  // The bucket and prefix are asked only after a yes; otherwise both fields keep the values that
  // GeneratedConfig starts with.
  if (logging) {
    VORLIS_ASSIGN(g.logBucket, asker.ask("Access-log bucket",
                                         "Use a separate bucket configured to accept CloudFront legacy log "
                                         "delivery; continue deploying with a separately managed "
                                         "administrator/role policy.",
                                         "", nonBlank("a logging bucket is required")));
    // For the domain example.com the suggested prefix is "example.com/".
    VORLIS_ASSIGN(g.logPrefix, asker.ask("Access-log prefix",
                                         "A domain-specific prefix keeps multiple distributions organized.",
                                         g.domain + "/"));
  }
  return g;
}

// Shows a selection of the settings, not all of them. The source appears as typed, while the
// output path is the absolute one that will be written.
void writeSummary(std::ostream& out, const GeneratedConfig& g, const std::string& outputPath) {
  out << "\nConfiguration summary:\n";
  fmt::print(out, "  Domain:      {}\n", g.domain);
  fmt::print(out, "  Aliases:     {}\n",
             g.aliases.empty() ? "(none)" : fmt::format("{}", fmt::join(g.aliases, ", ")));
  fmt::print(out, "  Source:      {}\n", g.source);
  fmt::print(out, "  Routing:     {}\n", g.routing);
  fmt::print(out, "  AWS region:  {}\n", g.region);
  fmt::print(out, "  Output:      {}\n", outputPath);
}

}  // namespace

// Checks the target, asks the questions, encodes the answers, and only after the confirmation
// installs the file. An error or a refusal before that point leaves the target path as it was.
Result<config::Config> runWizard(const WizardLineReader& readLine, std::ostream& out,
                                 std::string_view outputPath, bool force) {
  std::string requested = text::trimmed(outputPath);
  if (requested.empty()) requested = kDefaultOutput;
  // Made absolute first because a relative site directory is resolved against this path's
  // directory.
  auto absolute = paths::absolute(requested);
  if (!absolute) return fail("resolve output path: {}", absolute.error());
  const std::string path = std::move(*absolute);

  // Inspected before the first question, so that nobody answers the whole wizard only to be
  // refused. A directory is refused even with force.
  if (auto existing = fs::lstat(path); existing) {
    if (existing->isDir()) return fail("configuration path is a directory: {}", path);
    if (!force) return fail("configuration already exists: {} (use --force to replace it)", path);
  } else if (!fs::isNotExist(existing.error())) {
    return fail("inspect configuration path: {}", existing.error());
  }

  out << "vorlis configuration wizard\n"
         "Secrets are never written here. Press Enter to accept a recommended default.\n";
  Asker asker(readLine, out);
  VORLIS_ASSIGN(const GeneratedConfig generated, askSettings(asker, path));

  // Encoded before the confirmation, so the user is not asked to approve settings that cannot be
  // written.
  auto document = encodeGeneratedConfig(generated);
  if (!document) return fail("encode configuration: {}", document.error());

  writeSummary(out, generated, path);
  VORLIS_ASSIGN(const bool confirmed,
                asker.askYesNo("Write this configuration",
                               "The file contains no credentials and is safe to commit.", true));
  // Declining is an error and not an empty success, since the caller expects a configuration back.
  if (!confirmed) return fail("configuration creation cancelled");

  VORLIS_TRY(validateAndInstall(path, *document));
  // The result is read back from the installed file, so the caller gets what the loader makes of
  // it and not the raw answers.
  VORLIS_ASSIGN(config::Config cfg, config::LoadFile(path));
  fmt::print(out, "\nConfiguration written and validated: {}\n", path);
  out << std::flush;
  return cfg;
}

Result<config::Config> runWizard(std::istream& in, std::ostream& out, std::string_view outputPath,
                                 bool force) {
  // The reader is a named local because Asker keeps a reference to it; it lives until the call
  // below returns.
  const WizardLineReader readLine = [&in] { return readLineFrom(in); };
  return runWizard(readLine, out, outputPath, force);
}

}  // namespace vorlis::cli
