// The texts about the program as a whole: its purpose, how options are written, where settings come
// from, the exit statuses, the files it reads and writes, and examples.

#include <vector>

#include "help/catalog.hpp"

namespace vorlis::help {

// The returned view points at a string literal, which lives as long as the program, so callers may
// keep it. manPage puts the text after "vorlis \-" on the NAME line, which is why it is a
// lower-case phrase without a final full stop, and it must stay free of line ends to remain one
// NAME entry.
std::string_view purpose() {
  return "provision and update a private-S3 + CloudFront static HTTPS site";
}

std::string_view description() {
  // Adjacent literals are joined with nothing between them, so every piece that breaks within a
  // sentence ends in a space. The blank line ("\n\n") is the paragraph separator that the layout
  // code looks for: manPage turns this text into two .PP blocks. A single line end would be
  // treated as a space instead.
  return "vorlis provisions and updates a static HTTPS site in one AWS account: a private, versioned S3 "
         "bucket, a DNS-validated ACM certificate, a CloudFront origin access control, a CloudFront "
         "Function for routing, redirects and security headers, the distribution, and the bucket policy "
         "that lets only that distribution read the bucket. It publishes the local files as immutable, "
         "content-addressed releases and activates one by switching the distribution's origin path. "
         "Every change holds an expiring lock in the bucket, and every existing resource is proved to "
         "belong to the site before it is touched.\n\n"
         "Run it next to the directory that holds the site's files, with AWS credentials from the "
         "standard credential chain, the domain in VORLIS_DOMAIN (or .vorlis.yaml) and the region in "
         "AWS_REGION. Around deploy it lists, rolls back and prunes releases, uploads or syncs changed "
         "files, verifies the bytes served over HTTPS, reports status, problems and plans, applies DNS "
         "records at Namecheap, creates a least-privileged IAM runtime user for the site, and destroys "
         "what it owns.";
}

// manPage prints this directly after description() in the DESCRIPTION section, as one more
// paragraph. The option examples carry no backquotes, so they come out in the ordinary font.
std::string_view optionRules() {
  return "Options take one or two leading dashes (-yes and --yes are the same). A text option takes its "
         "value after = or as the next argument (--file=a.html, --file a.html); a switch is set by its "
         "bare name or by = and a truth value (--yes, --yes=false). Option parsing stops at the first "
         "argument that is not an option, or after --. Destructive variants need --yes on the command "
         "line; they never ask.";
}

// This is the whole body of the manual's JSON OUTPUT section. The entry for VORLIS_OUTPUT refers
// readers to that section by its title, so the heading in manPage and that entry have to change
// together.
std::string_view outputRules() {
  return "With VORLIS_OUTPUT=json, or --json on plan, status, doctor, verify and releases, a command "
         "writes its report as one JSON document on standard output instead of text: the document's "
         "version (1), the command, ok, the exit status, the error when it failed (the message it "
         "writes to standard error, which it still writes there), and the facts of the text report. "
         "Progress lines go to standard error; the exit status is the same as in text mode. The "
         "wizard and login ask on the terminal and refuse JSON output. docs/json-output.md describes "
         "every member.";
}

// "The keys below" depends on placement: manPage prints this text first in CONFIGURATION and the
// tagged list of keys right after it. As an example of the precedence told here, a blank
// VORLIS_ROUTING with routing: spa in the file gives spa, and with neither set the built-in
// default, files, applies.
std::string_view configurationRules() {
  return "Settings come from the configuration file, VORLIS_* environment variables and built-in "
         "defaults. For each setting the variable wins when it is not blank, then the file's value, then "
         "the default. The file is the one VORLIS_CONFIG names (it must exist), else .vorlis.yaml in the "
         "current directory when present; it holds one YAML mapping with only the keys below, and any "
         "other key is refused. Switches in the environment accept 1, t, T, TRUE, true, True and 0, f, "
         "F, FALSE, false, False. A VORLIS_* variable that is unset falls back to the same name with the "
         "legacy prefix PLOVIK_. No .env file is read.";
}

std::span<const ExitStatus> exitStatuses() {
  // The vector is static because the function returns a span, which owns nothing: a plain local
  // would be gone before the caller read it. It is filled once, on the first call, and the rows
  // are printed in the order written here. Command pages print the statuses held by each command
  // instead, so a changed meaning has to be checked there too.
  static const std::vector<ExitStatus> all = {
      {0, "success"},
      {1,
       "failure: a usage error or a failed command, with one line on standard error. When the cause is one "
       "met in normal use (no, unknown or expired AWS credentials, a site not deployed yet, a certificate "
       "still waiting for DNS validation, an operation that needs administrator credentials), a second "
       "line names the command that repairs it"},
      {2,
       "the TLS certificate is still waiting for DNS validation (deploy, bootstrap-user --deploy and "
       "--provision); add the printed record and run the command again"},
  };
  return all;
}

std::span<const FileEntry> files() {
  // Paths are shown literally: neither ~ nor $XDG_CONFIG_HOME is expanded. A path may begin with a
  // dot, as .vorlis.yaml does, because manPage puts a font change before it, so roff does not take
  // it for a request.
  static const std::vector<FileEntry> all = {
      {".vorlis.yaml", "The site's configuration, written by vorlis init; it holds no secret."},
      {"$XDG_CONFIG_HOME/vorlis/<domain>-<digest>.env",
       "The runtime credentials file that bootstrap-user writes (mode 0600, in a 0700 directory; "
       "~/.config when XDG_CONFIG_HOME is unset): the runtime user's key and the site's settings as "
       "shell exports. Source it before the content commands."},
      {"$XDG_CONFIG_HOME/vorlis/<domain>-<digest>-bootstrap.env",
       "The provisioning credentials that vorlis login saves; delete it once bootstrap-user has "
       "finished."},
      {"~/.aws/config, ~/.aws/credentials", "The shared AWS files of the standard credential chain."},
  };
  return all;
}

std::span<const Example> examples() {
  // Descriptions end in a colon because the command lines follow them directly. Each string in the
  // inner list is one printed line; the two pieces of the last example have no comma between them
  // and so form a single command, which a comma would split in two. The first example repeats
  // bootstrap-user on purpose: the first run stops for the DNS record, the second continues after
  // it has been added.
  static const std::vector<Example> all = {
      {"Write the configuration, then provision the site and its runtime user with administrator "
       "credentials; the first run stops with status 2 and the certificate's DNS record:",
       {"vorlis init", "vorlis bootstrap-user --deploy", "vorlis bootstrap-user --deploy"}},
      {"Publish a change as the runtime user and check what is served:",
       {"source ~/.config/vorlis/example.com-*.env", "vorlis upload", "vorlis verify --wait"}},
      {"Mirror the local directory, deleting what is gone, after looking at the changes:",
       {"vorlis sync --delete --dry-run", "vorlis sync --delete --yes"}},
      {"Go back to an earlier release:", {"vorlis releases", "vorlis rollback --yes <release-id>"}},
      {"Deploy from a CI job with an OpenID Connect token and no stored keys:",
       {"AWS_ROLE_ARN=arn:aws:iam::123456789012:role/site-deploy "
        "AWS_WEB_IDENTITY_TOKEN_FILE=/run/token vorlis deploy"}},
  };
  return all;
}

}  // namespace vorlis::help
