// The environment variables and configuration-file keys. The usage text lists the first three groups
// in this order; the manual lists every variable.

#include <vector>

#include "help/catalog.hpp"

namespace vorlis::help {

namespace {

using enum UsageGroup;

// Rows are filled by position: variable name, configuration-file key, the key's type, meaning,
// default, usage group and a short note for the usage text. All of these except the group are
// string literals, so two swapped columns still compile and only show up as wrong help text. The
// file key cannot be worked out from the variable's name: VORLIS_SOURCE_DIR goes with source, and
// VORLIS_CACHE_CONTROL with asset_cache_control. Both have to be written out and kept in step with
// the code that reads the settings.
std::vector<Variable> buildVariables() {
  // The order of the rows is the order of the output, since the help page and the manual walk the
  // table from front to back. An empty file key marks a variable that can be set only in the
  // environment: the configuration lists skip it, while the manual's ENVIRONMENT section still
  // shows it. So VORLIS_CONFIG appears there alone, and VORLIS_BUCKET in both places. A meaning is
  // a full sentence with its full stop, but a default has none, because the printing code adds "
  // Default: " before it and a full stop after it: "5" becomes "Default: 5." An empty default
  // leaves that sentence out.
  return {
      {"AWS_REGION", "region", "string",
       "The AWS region of the site bucket and of every regional call (the certificate is always made in "
       "us-east-1). Required by every command that reaches AWS.",
       "", kRequired, "or region in .vorlis.yaml"},
      {"VORLIS_DOMAIN", "domain", "string",
       "The site's primary host name, such as example.com: lower-cased, with one trailing dot removed, "
       "and without scheme, port, wildcard or path. Required by every command that reaches AWS.",
       "", kRequired, "or domain in .vorlis.yaml"},

      {"AWS_ACCESS_KEY_ID", "", "",
       "The access key id of static AWS credentials, used with AWS_SECRET_ACCESS_KEY. Without them the "
       "rest of the standard credential chain applies: AWS_PROFILE, web identity, the shared files, "
       "single sign-on, container and instance roles.",
       "", kOptional, ""},
      {"AWS_SECRET_ACCESS_KEY", "", "", "The secret access key of static AWS credentials.", "", kOptional,
       ""},
      {"AWS_SESSION_TOKEN", "", "", "The session token of temporary static AWS credentials.", "", kOptional,
       ""},
      {"VORLIS_CONFIG", "", "", "The configuration file to read; when set, the file must exist.",
       ".vorlis.yaml in the current directory, when present", kOptional,
       "default: .vorlis.yaml when present"},
      {"VORLIS_SOURCE_DIR", "source", "string",
       "The local directory that holds the site's files. A relative source in the file is taken against "
       "the file's directory; a relative variable against the current directory.",
       ". (the current directory)", kOptional, "default: current directory"},
      {"VORLIS_BUCKET", "bucket", "string",
       "The site bucket's name: 3 to 63 lower-case letters, digits or hyphens, beginning and ending with "
       "a letter or digit.",
       "a deterministic name derived from the account and the domain", kOptional,
       "default: deterministic account-specific name"},
      {"VORLIS_ALIASES", "aliases", "list of strings",
       "Further host names that serve the site and share its certificate; comma-separated in the "
       "variable.",
       "none", kOptional, "comma-separated additional hostnames"},
      {"VORLIS_CANONICAL_DOMAIN", "canonical_domain", "string",
       "The host name to which every other host name redirects permanently: the domain or one of the "
       "aliases.",
       "the domain", kOptional, "redirect all aliases to this hostname"},
      {"VORLIS_ROUTING", "routing", "string",
       "How request paths find objects: files (literal object paths), directory (clean URLs: /about "
       "serves about/index.html) or spa (paths without a file serve the index document, for "
       "client-side routers).",
       "files", kOptional, "files, directory, or spa"},
      {"VORLIS_SECURITY_HEADERS", "security_headers", "boolean",
       "Adds security response headers at the edge: transport security and protections against "
       "clickjacking, MIME sniffing and referrer leaks.",
       "true", kOptional, "default: true"},
      {"VORLIS_ATOMIC_DEPLOY", "atomic_deploy", "boolean",
       "Publishes content as complete, immutable releases that are switched to at once and can be "
       "rolled back; off, objects are overwritten in place at the bucket root.",
       "true", kOptional, "default: true"},
      {"VORLIS_RETAIN_RELEASES", "retain_releases", "integer",
       "How many releases `vorlis releases --prune` keeps; 0 means the default.", "5", kOptional,
       "default: 5"},
      {"VORLIS_VERIFY_AFTER_DEPLOY", "verify_after_deploy", "boolean",
       "Verifies the bytes served over HTTPS after deploy, upload and sync.", "false", kOptional,
       "default: false"},
      {"VORLIS_VERIFY_ALL_FILES", "verify_all_files", "boolean",
       "Makes that verification cover every local file, not only the index document and one "
       "representative file.",
       "false", kOptional, "default: false"},
      {"VORLIS_VERIFY_MODE", "verify_mode", "string",
       "How deploy, upload, sync and rollback prove a release before activating it: exact downloads "
       "and hashes every object; checksum trusts the SHA-256 checksums S3 stores with each object "
       "(a download only for an object without one), once S3 has shown that it keeps them.",
       "exact", kUnlisted, ""},
      {"VORLIS_INDEX_DOCUMENT", "index_document", "string",
       "The index document's file name, at the top of the site directory.", "index.html", kOptional,
       "default: index.html"},
      {"VORLIS_ERROR_DOCUMENT", "error_document", "string",
       "The error document's file name, served for missing paths.", "404.html when the site has one",
       kOptional, "default: 404.html when present"},
      {"VORLIS_PRICE_CLASS", "price_class", "string",
       "The CloudFront price class: PriceClass_100, PriceClass_200 or PriceClass_All.", "PriceClass_100",
       kOptional, "default: PriceClass_100"},
      {"VORLIS_CACHE_CONTROL", "asset_cache_control", "string",
       "The Cache-Control value of every file except HTML, JSON and XML files.", "public,max-age=300",
       kOptional, "default: public,max-age=300"},
      {"VORLIS_HTML_CACHE_CONTROL", "html_cache_control", "string",
       "The Cache-Control value of .html, .htm, .json and .xml files.", "no-cache", kOptional,
       "default: no-cache"},
      {"VORLIS_EXCLUDE", "exclude", "list of strings",
       "Glob patterns of files to leave out, matched against slash-separated paths relative to the site "
       "directory (* never crosses a slash; a pattern ending in / leaves out a top-level directory). "
       "Comma-separated in the variable, which then replaces the file's whole list. Credentials files, "
       ".vorlis.yaml and the vorlis binary are always left out.",
       "none", kOptional, "comma-separated glob patterns matched against slash-separated paths"},
      {"VORLIS_LOG_BUCKET", "log_bucket", "string",
       "A pre-existing bucket that accepts CloudFront's legacy access logs. bootstrap-user --deploy and "
       "--provision refuse it, since the runtime user's policy cannot grant that bucket's ACL.",
       "none", kOptional, "preconfigured CloudFront logging bucket"},
      {"VORLIS_LOG_PREFIX", "log_prefix", "string", "The access-log object prefix (a leading / is removed).",
       "none", kOptional, "access-log object prefix"},
      {"VORLIS_UPLOAD_FILE", "", "",
       "The one file, relative to the site directory, that `vorlis upload` publishes when neither --all "
       "nor --file is given.",
       "", kOptional, "single-file alternative to upload --file"},
      {"VORLIS_IAM_USER", "", "", "The name of the runtime user that bootstrap-user creates or updates.",
       "a name derived from the domain", kOptional, "dedicated user name for bootstrap-user"},
      {"VORLIS_CREDENTIALS_FILE", "", "", "Where bootstrap-user saves the runtime credentials file.",
       "<user configuration directory>/vorlis/<domain>-<digest>.env", kOptional,
       "default: OS user configuration directory"},

      {"NAMECHEAP_API_USER", "", "", "The Namecheap API user, for `vorlis dns`.", "", kNamecheap, ""},
      {"NAMECHEAP_API_KEY", "", "", "The Namecheap API key, for `vorlis dns`.", "", kNamecheap, ""},
      {"NAMECHEAP_USERNAME", "", "", "The Namecheap account that owns the domain, for `vorlis dns`.", "",
       kNamecheap, ""},
      {"NAMECHEAP_CLIENT_IP", "", "",
       "The public IPv4 address allowed for the Namecheap API key, for `vorlis dns`.", "", kNamecheap, ""},

      {"VORLIS_OUTPUT", "", "",
       "json makes every command write its report as one JSON document on standard output, with "
       "progress and failure lines on standard error (the manual's JSON OUTPUT section tells more); "
       "text or blank is the usual report.",
       "text", kUnlisted, ""},
      {"NAMECHEAP_API_ENDPOINT", "", "", "The Namecheap API endpoint (HTTPS), such as Namecheap's sandbox.",
       "Namecheap's production endpoint", kUnlisted, ""},
      {"VORLIS_TEMPLATE_URL", "", "",
       "The bootstrap stack's CloudFormation template, for the launch link of login and init.",
       "the published bootstrap template", kUnlisted, ""},
      {"VORLIS_STACK_REGION", "", "", "The region in which the launch link opens the bootstrap stack.",
       "the region named by the template's S3 URL, else us-east-1", kUnlisted, ""},
      {"AWS_PROFILE", "", "",
       "The profile of the shared AWS configuration and credentials files to use; when set, it wins "
       "over credentials in the environment.",
       "default", kUnlisted, ""},
      {"AWS_ROLE_ARN", "", "",
       "With AWS_WEB_IDENTITY_TOKEN_FILE: the IAM role to assume with the web identity token, as a CI "
       "job's OpenID Connect identity does.",
       "", kUnlisted, ""},
      {"AWS_WEB_IDENTITY_TOKEN_FILE", "", "",
       "A file holding an OpenID Connect token; vorlis exchanges it at STS for the role of AWS_ROLE_ARN "
       "(AssumeRoleWithWebIdentity) and reads the file again whenever the credentials are renewed.",
       "", kUnlisted, ""},
      {"AWS_ROLE_SESSION_NAME", "", "", "The session name of the assumed web-identity role.",
       "vorlis- followed by the current time", kUnlisted, ""},
      {"AWS_CONFIG_FILE", "", "", "The shared AWS configuration file.", "~/.aws/config", kUnlisted, ""},
      {"AWS_SHARED_CREDENTIALS_FILE", "", "", "The shared AWS credentials file.", "~/.aws/credentials",
       kUnlisted, ""},
      {"AWS_CA_BUNDLE", "", "", "A PEM file of certificate authorities to trust for AWS endpoints.",
       "the system's trust store", kUnlisted, ""},
      {"AWS_ENDPOINT_URL", "", "", "One endpoint URL for every AWS service, for testing.", "AWS's endpoints",
       kUnlisted, ""},
      {"AWS_MAX_ATTEMPTS", "", "", "The number of attempts of each AWS request, retries included.", "3",
       kUnlisted, ""},
      {"AWS_RETRY_MODE", "", "", "The AWS retry mode: standard, adaptive or legacy.", "standard", kUnlisted,
       ""},
      {"TERM", "", "",
       "The terminal's type. When standard output is a terminal and TERM is set and not dumb, a batch "
       "of more than 20 file uploads (upload, sync, deploy, bootstrap-user --deploy and --provision) is "
       "shown as one line redrawn in place, with the files and bytes stored of the total, the rate, "
       "the files left and the last file, and erased before the summary; smaller batches, other "
       "terminals, pipes and files get one line per uploaded file.",
       "", kUnlisted, ""},
  };
}

}  // namespace

// The span and the pointers that findVariable takes from it stay valid until the program ends,
// because the vector behind them is const and is never resized. Callers borrow the rows and must
// not free them.
std::span<const Variable> variables() {
  // The table is built on the first call and reused by later ones; the language makes that first
  // initialisation happen once even when several threads arrive together. Keeping the vector
  // inside the function also means that code running during the start-up of another source file
  // finds a filled table, which a namespace-scope vector would not guarantee.
  static const std::vector<Variable> all = buildVariables();
  // The conversion to a span passes only a pointer and a length, so calling this in a loop copies
  // no rows.
  return all;
}

// Looks a row up by its exact environment name with a linear search, which is cheap enough for a
// table of this size and needs no second index to keep in step. The comparison is case-sensitive
// and takes no wildcards. The result is a borrowed pointer into the table, or null for an unknown
// name, so callers test it before use, as appendEnvironment does.
const Variable* findVariable(std::string_view name) {
  // The loop variable has to be a reference: the address returned below must be that of the row in
  // the table. With a copy per turn, it would point at an object destroyed when the function
  // returns.
  for (const Variable& variable : variables()) {
    // The first match wins. If a name were entered twice, the later row could not be reached
    // through this function, although the loops over variables() would print both, so names have
    // to stay unique.
    if (variable.name == name) return &variable;
  }
  // File keys are not searched, so "region" ends here while "AWS_REGION" finds its row. On a
  // command's help page an unknown name is not an error: the name is still printed, with an empty
  // description, which makes a misspelt entry in a command's list easy to overlook.
  return nullptr;
}

}  // namespace vorlis::help
