// The commands: what each one does and when to use it, its options with their parser help texts and
// defaults, what it reads and its exit statuses. Listed in the order of the usage text.

#include <vector>

#include "help/catalog.hpp"

namespace vorlis::help {

namespace {

// Status 1 for the commands whose failure needs no wording of its own; init, login, doctor,
// deploy, verify and help spell out theirs instead. The entry is copied into the lists that name
// it, so a change here reaches all of them. Adjacent literals join into one string, so a fragment
// that breaks off in mid-sentence must end with its own blank.
constexpr ExitStatus kUsageFailure{
    1,
    "a usage error, or the command failed (one line on standard error, and for a common cause a second one "
    "naming the repair)"};

// The empty second field marks a switch, which takes no value. The entries of plan, status,
// doctor, verify and releases copy this option. Its views point at string literals, which last for
// the whole run, so the copies stay valid however long they are kept.
constexpr Option kJsonOption{"json", "", "write the report as one JSON document on standard output", "false"};

// Called once for init and once for config init, so the two ways into the wizard list the same
// options. The placeholder "path" is more than display text: the bash completion compares against
// exactly that word to decide that file names follow --output, so another word there would end
// that.
std::vector<Option> wizardOptions() {
  return {
      {"output", "path", "configuration file to create", ".vorlis.yaml"},
      {"force", "", "replace an existing configuration", "false"},
  };
}

// The outer braces make the list, the inner ones its single Option. The default is a phrase and
// not a value, because no one path stands in when --file is absent: the configuration then comes
// from a file and the variables together.
std::vector<Option> checkOptions() {
  return {{"file", "path", "validate this file without environment overrides",
           "the effective configuration: .vorlis.yaml or VORLIS_CONFIG, with the VORLIS_* variables"}};
}

// Only the init entry carries this text; config init leaves its description empty and refers to
// init in its summary. The doubled newline is the paragraph break that the description field
// expects, so an edit has to keep it.
constexpr std::string_view kWizardDescription =
    "Asks a fixed series of questions on the terminal (the domain and its aliases, the region, the site "
    "directory, routing, releases, verification, caching and access logs), each with a recommendation "
    "that Enter accepts, and checks every answer as it is given. The answers are written as a YAML "
    "configuration file, which is installed only after it loaded back and the site content passed its "
    "checks; an existing file is replaced only with --force. The file holds no secret and is safe to "
    "commit.\n\n"
    "Run it once per site, in the directory above the site's files; `vorlis config check` then shows "
    "what the configuration will publish.";

// Appends the entries one after another, and that order is the one commands() hands out and the
// completion script's word lists follow. The initialisers name their fields, which C++20 accepts
// only in the order Command declares them. A field left out keeps its default, so an entry without
// options has an empty list. Names must stay unique, because findCommand() stops at the first
// match.
std::vector<Command> buildCommands() {
  std::vector<Command> all;

  // Reads.configuration stays false, since the wizard creates the file and does not start from
  // one. The variables are given by name only, and each name needs its entry in variables(), where
  // its meaning is kept. Status 1 has its own text because it also promises that an existing file
  // is left as it was.
  all.push_back(Command{
      .name = "init",
      .synopsis = "vorlis init [--output path] [--force]",
      .usageLine = "vorlis init [--output path] [--force]",
      .summary = "write .vorlis.yaml through an interactive wizard",
      .description = kWizardDescription,
      .options = wizardOptions(),
      .reads = {.variables = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "VORLIS_TEMPLATE_URL",
                              "VORLIS_STACK_REGION"}},
      .exitStatuses = {{0, "the configuration was written and validated"},
                       {1,
                        "a usage error, the wizard was cancelled or its input ended, or the file "
                        "failed validation (an existing file is left as it was)"}},
  });

  // The one entry with subcommands, which changes how it is completed: its own options list is
  // empty, and the options belong to "config init" and "config check". The completion arms are
  // therefore 'config init' with --output and --force, and 'config check' with --file. What is
  // read and the exit statuses are stated only here, on the parent; the two subcommands leave
  // those fields empty. It is also the only entry that sets listsSettings, so the full list of
  // settings ends this help page and no other.
  all.push_back(Command{
      .name = "config",
      .synopsis = "vorlis config [init [--output path] [--force] | check [--file path]]",
      .usageLine = "vorlis config [init [--output path] [--force] | check [--file path]]",
      .summary = "run the configuration wizard, or check the effective configuration",
      .description =
          "`vorlis config` alone and `vorlis config init` run the configuration wizard, exactly as "
          "`vorlis init` does. `vorlis config check` loads the configuration the AWS commands would use "
          "(or, with --file, that file alone, with no environment variable applied), collects the site "
          "files and prints a summary: the file, the domain and aliases, the region, the site directory, "
          "the routing mode, the number of files and bytes, and a recommendation for each safety switch "
          "that is off. It makes no AWS call.",
      .reads = {.configuration = true,
                .variables = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "VORLIS_TEMPLATE_URL",
                              "VORLIS_STACK_REGION"}},
      .exitStatuses = {{0, "the wizard wrote the file, or the configuration is valid"}, kUsageFailure},
      .subcommands =
          {
              Command{
                  .name = "init",
                  .synopsis = "vorlis config init [--output path] [--force]",
                  .summary = "the configuration wizard, as `vorlis init`",
                  .options = wizardOptions(),
              },
              Command{
                  .name = "check",
                  .synopsis = "vorlis config check [--file path]",
                  .summary = "load and check the configuration and the site files, and summarise them",
                  .options = checkOptions(),
              },
          },
      .listsSettings = true,
  });

  // Reads.awsCredentials is left false because the key is typed at the prompt and not taken from
  // the standard chain. Here --file names a file to be written, yet its placeholder is still
  // "path", so completion offers file names for it as for a file to be read. The words in angle
  // brackets in its default are parts filled in per user and site. Status 0 does not prove that a
  // file exists: with --no-save it means only that the credentials were verified.
  all.push_back(Command{
      .name = "login",
      .synopsis = "vorlis login [--file path] [--no-save] [--force]",
      .usageLine = "vorlis login [--file path] [--no-save] [--force]",
      .summary = "verify and save provisioning credentials pasted at a prompt",
      .description =
          "Takes you from a domain and a region to working provisioning credentials on disk. It prints a "
          "link to the AWS console's CloudFormation quick-create page for the bootstrap stack, which "
          "creates an access key and shows it as its outputs; asks for that key (the secret parts are "
          "read without echo); verifies it against AWS; and, after a yes/no question, saves it with mode "
          "0600 as a shell file outside the site directory. Administrator credentials work here too.\n\n"
          "Use it before the first `vorlis bootstrap-user --deploy` when you have no administrator "
          "credentials in your environment or AWS profile. Once the site's runtime user exists, delete "
          "that file and the stack.",
      .options =
          {
              {"file", "path", "write the credentials to this path",
               "<user configuration directory>/vorlis/<domain>-<digest>-bootstrap.env"},
              {"no-save", "", "verify the credentials without writing them to disk", "false"},
              {"force", "", "replace an existing credentials file", "false"},
          },
      .reads = {.configuration = true, .variables = {"VORLIS_TEMPLATE_URL", "VORLIS_STACK_REGION"}},
      .exitStatuses = {{0, "the credentials were verified (and saved, or deliberately not saved)"},
                       {1,
                        "a usage error, the credentials were rejected, the prompt was interrupted, or "
                        "saving failed"}},
  });

  // The bars in the synopsis separate three forms: the default with its three switches,
  // --provision alone and --finalize alone. All the options are switches, so the completion arm
  // has an empty paths list and no file names are offered. Status 2 is kept apart from status 1 so
  // that a script can tell "add the DNS record and run again" from a failure; the text limits it
  // to --deploy and --provision, the forms that provision the site.
  all.push_back(Command{
      .name = "bootstrap-user",
      .synopsis =
          "vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize",
      .usageLine =
          "vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize",
      .summary = "create the site's dedicated IAM runtime user, with administrator credentials",
      .description =
          "Moves a site from administrator credentials to a dedicated IAM user whose single inline "
          "policy allows exactly the site's content work. By default it creates or updates that user, "
          "installs the policy, creates a new access key, proves that the key works, saves it in a "
          "runtime credentials file outside the site directory (mode 0600, with the site's settings) "
          "and only then deletes older keys. Every failure after a change either undoes it or says what "
          "was left in place.\n\n"
          "--deploy first provisions and publishes the whole site with the administrator identity, then "
          "creates the user: the usual first command for a new site. Its first run stops with exit "
          "status 2 and the certificate's DNS validation record; add the record and run it again. "
          "--provision repairs or reprovisions an existing site with the administrator identity "
          "(recovering a bucket kept by `destroy --retain-bucket`) and refreshes the user's policy; "
          "--finalize only refreshes the policy. Run it with administrator credentials; afterwards "
          "`source` the file it names and use the runtime user for everything else.",
      .options =
          {
              {"deploy", "", "provision with administrator credentials, then create the runtime user",
               "false"},
              {"rotate", "", "replace existing access keys and credentials file", "false"},
              {"finalize", "", "refresh an existing user's exact runtime policy", "false"},
              {"provision", "",
               "reprovision with administrator credentials and immediately refinalize the existing user",
               "false"},
              {"print-credentials", "", "also print the secret credentials to stdout", "false"},
          },
      .reads = {.configuration = true,
                .awsCredentials = true,
                .variables = {"VORLIS_IAM_USER", "VORLIS_CREDENTIALS_FILE", "TERM"}},
      .exitStatuses = {{0,
                        "the user, its policy and its credentials file are in place (and the site "
                        "verified, when verify_after_deploy is on)"},
                       kUsageFailure,
                       {2,
                        "with --deploy or --provision: the TLS certificate is still waiting for DNS "
                        "validation; add the printed record and run the command again"}},
  });

  // This usage line stands for three commands: status and doctor leave theirs empty and rely on
  // it. Removing this entry or shortening the line would drop both from the usage text, although
  // they would still be found by name and completed. The line leaves out --json, which the
  // synopsis shows.
  all.push_back(Command{
      .name = "plan",
      .synopsis = "vorlis plan [--json]",
      .usageLine = "vorlis plan | status | doctor",
      .summary = "show what a deploy would change",
      .description =
          "Compares the configured site and its local content with what exists in AWS and prints, "
          "without changing anything, one line per action a deploy would take: ACTION, RESOURCE and "
          "DETAIL, separated by tabs. Its only option, --json, writes the same actions as one JSON "
          "document.",
      .options = {kJsonOption},
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the plan was printed"}, kUsageFailure},
  });

  // There is no usage line because the one of plan names this command. Status 0 says only that the
  // survey was printed: a site with a missing bucket or failing HTTPS still gives 0. A script that
  // wants a verdict has to run doctor, which gives 1 for the same findings.
  all.push_back(Command{
      .name = "status",
      .synopsis = "vorlis status [--json]",
      .summary = "survey the site's resources, traffic, DNS and HTTPS",
      .description =
          "Reports what exists now: the AWS account, the bucket and its versioning, the certificate, the "
          "distribution and its host name, the active release, the last 24 hours' requests and error "
          "rates, and for every host name whether DNS points at the distribution and what HTTPS "
          "answers. It reports findings without judging them; `vorlis doctor` turns them into problems. "
          "It changes nothing; its only option, --json, writes the same survey as one JSON document.",
      .options = {kJsonOption},
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the survey was printed, whatever it found"}, kUsageFailure},
  });

  // Status 1 has two meanings here, a usage error or at least one problem found, so the number
  // alone does not tell a script which one it met; the "PROBLEM:" lines do. That is why this entry
  // has its own text in place of the shared failure entry. Its usage line is the one of plan.
  all.push_back(Command{
      .name = "doctor",
      .synopsis = "vorlis doctor [--json]",
      .summary = "list the site's problems",
      .description =
          "Runs the status survey and lists every problem it shows, one \"PROBLEM:\" line each: a "
          "missing source directory or index document, a missing or unversioned bucket, a certificate "
          "that is not issued, a distribution that is missing or not deployed, DNS that does not point "
          "at the distribution, failing HTTPS answers, and published bytes that differ from the local "
          "files (the index document and one other file, compared over HTTPS). Without problems it "
          "prints \"Doctor found no problems.\". It changes nothing; its only option, --json, writes "
          "the same problems as one JSON document.",
      .options = {kJsonOption},
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "no problems were found"},
                       {1, "a usage error, or at least one problem was found"}},
  });

  // The options field is left out because the command takes none, which makes its completion arm
  // options='' paths='' and leaves nothing to offer after the command word. Status 1 is worded to
  // match: any argument at all is an error. Status 2 means the same as for bootstrap-user
  // --deploy, the certificate waiting for its DNS record, and calls for a second run once the
  // record is added.
  all.push_back(Command{
      .name = "deploy",
      .synopsis = "vorlis deploy",
      .usageLine = "vorlis deploy",
      .summary = "provision or reconcile every resource and publish the local files",
      .description =
          "Creates or reconciles, for the domain and its aliases, the private versioned bucket, the "
          "DNS-validated certificate (in us-east-1), the origin access control, the routing function, "
          "the distribution and the bucket policy; publishes the local files as a new release and "
          "activates it; and invalidates the CDN cache. Every existing resource is proved to belong to "
          "the site before it is touched, and the whole run holds the site's mutation lock.\n\n"
          "A first deploy usually stops with exit status 2 and the certificate's DNS validation record: "
          "add it at your DNS host (`vorlis dns --apply --yes` does it at Namecheap) and run the command "
          "again. It then prints the resources and the DNS record that sends the site to the "
          "distribution. It takes no options at all: configure it with .vorlis.yaml or VORLIS_* "
          "variables. The runtime user may run it once the site is provisioned.",
      .reads = {.configuration = true, .awsCredentials = true, .variables = {"TERM"}},
      .exitStatuses = {{0,
                        "the site is provisioned and the release published (and verified, when "
                        "verify_after_deploy is on)"},
                       {1, "an argument was given, or the deploy failed"},
                       {2,
                        "the TLS certificate is still waiting for DNS validation; the record to add was "
                        "printed"}},
  });

  // The default of --file names a variable, so the outcome without options depends on the
  // environment: with VORLIS_UPLOAD_FILE set that one file is uploaded, otherwise every file. For
  // that reason the variable is also listed under reads, and the two mentions have to change
  // together.
  all.push_back(Command{
      .name = "upload",
      .synopsis = "vorlis upload [--all | --file path]",
      .usageLine = "vorlis upload [--all | --file path]",
      .summary = "publish the local files that changed",
      .description =
          "Publishes changed local files without touching the infrastructure. When the site serves "
          "releases it builds a new release from the active one plus the changed files and activates "
          "it; with the root layout it overwrites the changed objects in place. Either way it "
          "invalidates the changed paths. It never deletes a file; `vorlis sync --delete` does.\n\n"
          "Use it for everyday content changes, with the runtime user's credentials.",
      .options =
          {
              {"file", "path", "upload one file relative to VORLIS_SOURCE_DIR",
               "VORLIS_UPLOAD_FILE, or every file when that is unset"},
              {"all", "", "upload all files (the default)", "false"},
          },
      .reads = {.configuration = true, .awsCredentials = true, .variables = {"VORLIS_UPLOAD_FILE", "TERM"}},
      .exitStatuses = {{0, "the files were published (and verified, when verify_after_deploy is on)"},
                       kUsageFailure},
  });

  // Deleting takes two switches, --delete to ask for it and --yes to confirm it, and the synopsis
  // shows them in one bracket for that reason. --dry-run stands in a bracket of its own because it
  // writes nothing and needs no confirmation. Status 0 covers a real run and a dry run alike, so
  // it does not show by itself that the site was changed.
  all.push_back(Command{
      .name = "sync",
      .synopsis = "vorlis sync [--dry-run] [--delete --yes]",
      .usageLine = "vorlis sync [--dry-run] [--delete --yes]",
      .summary = "make the published site equal to the local directory",
      .description =
          "Publishes new and changed files like upload and, with --delete --yes, removes published "
          "files that no longer exist locally. It first lists every change (upload, update or delete, "
          "with its size and key) and then a summary. --dry-run lists the same changes without "
          "writing anything and needs no --yes.",
      .options =
          {
              {"delete", "", "delete remote files missing locally", "false"},
              {"dry-run", "", "show changes without applying them", "false"},
              {"yes", "", "confirm remote deletions", "false"},
          },
      .reads = {.configuration = true, .awsCredentials = true, .variables = {"TERM"}},
      .exitStatuses = {{0, "the site was synchronised, or the dry run listed the changes"}, kUsageFailure},
  });

  // Synopsis and usage line are separate texts, and here they differ: only the synopsis shows
  // --json. Nothing derives either from the options list, so a new option has to be added to the
  // list, which feeds completion, and to the synopsis by hand. Status 1 also covers a verification
  // that could not run, so it does not prove that the served bytes differ.
  all.push_back(Command{
      .name = "verify",
      .synopsis = "vorlis verify [--all] [--wait] [--json]",
      .usageLine = "vorlis verify [--all] [--wait]",
      .summary = "compare the bytes served over HTTPS with the local files",
      .description =
          "Fetches the site's files over HTTPS from every configured host name and compares their "
          "SHA-256 digests with the local files: the index document and one representative file, or "
          "every file with --all. Host names other than the canonical one must answer with a permanent "
          "redirect to it. One line per check: OK or FAIL, the HTTP status, the key and the URL.\n\n"
          "Use --wait right after a deploy, so that the distribution and its invalidations have "
          "finished (at most 20 minutes each) before the bytes are compared.",
      .options =
          {
              {"all", "", "verify every local file over HTTPS", "false"},
              {"wait", "", "wait for CloudFront deployment and in-progress invalidations to complete",
               "false"},
              kJsonOption,
          },
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "every check passed"},
                       {1, "a usage error, a check failed, or verification could not run"}},
  });

  // The command lists by default and deletes only with --prune and --yes together, hence their
  // shared bracket in the synopsis. Status 0 fits both outcomes. As with verify, --json appears in
  // the synopsis and the options but not in the usage line.
  all.push_back(Command{
      .name = "releases",
      .synopsis = "vorlis releases [--prune --yes] [--json]",
      .usageLine = "vorlis releases [--prune --yes]",
      .summary = "list the stored releases, or prune the old ones",
      .description =
          "Lists the releases stored in the site bucket, newest first: whether each is active, complete "
          "or incomplete (with the reason), its id, creation time, file count and size. With --prune "
          "--yes it deletes the releases beyond the configured retention (retain_releases), never the "
          "active one and never one younger than an hour.",
      .options =
          {
              {"prune", "", "delete old releases beyond the retention count", "false"},
              {"yes", "", "confirm release deletion", "false"},
              kJsonOption,
          },
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the releases were listed, or pruned"}, kUsageFailure},
  });

  // Angle brackets mark an operand that must be given. The bash completion reads only names and
  // options, never operands: after "vorlis rollback --yes " and a tab it offers --yes again and no
  // release id. The rule that --yes comes before the id is told in the description and the
  // synopsis alone, so both must keep that order.
  all.push_back(Command{
      .name = "rollback",
      .synopsis = "vorlis rollback --yes <release-id>",
      .usageLine = "vorlis rollback --yes <release-id>",
      .summary = "activate an earlier release",
      .description =
          "Switches the distribution back to a complete earlier release (an id from `vorlis releases`) "
          "and invalidates the cache. --yes must come before the release id.",
      .options = {{"yes", "", "confirm rollback", "false"}},
      .operands = {"<release-id>"},
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the release is active and its invalidation started"}, kUsageFailure},
  });

  // Built like rollback, with one confirming switch followed by one required operand, and the
  // synopsis shows the same order. The operand is the owner named in the lock and not a release
  // id; a wrong one makes the command refuse, which ends in status 1, so status 0 means that a
  // lock was there and has been removed.
  all.push_back(Command{
      .name = "unlock",
      .synopsis = "vorlis unlock --yes <lease-owner>",
      .usageLine = "vorlis unlock --yes <lease-owner>",
      .summary = "remove a stale release mutation lock",
      .description =
          "Removes the release mutation lock that a stopped run left in the site bucket (killed, or its "
          "machine lost), after proving that the bucket belongs to the site: only while the lock still "
          "names the owner given and is the version it read. Every command that changes the site takes "
          "that lock and releases it at the end, also on failure or Ctrl-C; a lock left behind refuses "
          "every later run until it lapses, and the refusal names the command to run. Use it only when "
          "you are sure that run is gone. It takes no lock of its own, refuses when there is no lock or "
          "it names another owner, and works with the runtime user's credentials.",
      .options = {{"yes", "", "confirm removing the lease of a run that is gone", "false"}},
      .operands = {"<lease-owner>"},
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the lock was removed"}, kUsageFailure},
  });

  // The Namecheap variables are listed on this entry alone, since no other command here reads
  // them. Without --apply the changes are only printed, and that gives status 0 just as applying
  // them does, so a script cannot take 0 as proof that the zone was written.
  all.push_back(Command{
      .name = "dns",
      .synopsis = "vorlis dns [--apply --yes]",
      .usageLine = "vorlis dns [--apply --yes]",
      .summary = "show, and apply at Namecheap, the DNS records the site needs",
      .description =
          "Computes the DNS records the site needs (the certificate's validation records and the "
          "records that send each host name to the distribution), merges them into the Namecheap zone's "
          "current records and prints the changes as delete and add lines. With --apply --yes it writes "
          "the merged record set, refusing when the zone changed since it was read.",
      .options =
          {
              {"apply", "", "apply the merged Namecheap record set", "false"},
              {"yes", "", "confirm the Namecheap update", "false"},
          },
      .reads = {.configuration = true,
                .awsCredentials = true,
                .variables = {"NAMECHEAP_API_USER", "NAMECHEAP_API_KEY", "NAMECHEAP_USERNAME",
                              "NAMECHEAP_CLIENT_IP", "NAMECHEAP_API_ENDPOINT"}},
      .exitStatuses = {{0, "the changes were printed, or applied"}, kUsageFailure},
  });

  // Leaving out --yes is not an error: the command prints what it would remove and ends with
  // status 0, the same status as after a real removal. The --retain-bucket switch matters beyond
  // this run, because bootstrap-user --provision can restore the site only from a bucket that was
  // kept; the two descriptions refer to each other and should change together.
  all.push_back(Command{
      .name = "destroy",
      .synopsis = "vorlis destroy [--retain-bucket] [--yes]",
      .usageLine = "vorlis destroy [--retain-bucket] [--yes]",
      .summary = "remove the site's AWS resources",
      .description =
          "Without --yes prints what a destroy would remove and changes nothing. With --yes it removes "
          "every AWS resource that provably belongs to the site: the distribution, the routing "
          "functions and the certificate unless something else still uses them, the origin access "
          "control, and the bucket with all its content. --retain-bucket keeps the bucket and its content, "
          "so that "
          "`vorlis bootstrap-user --provision` can bring the site back later.",
      .options =
          {
              {"yes", "", "confirm destructive deletion", "false"},
              {"retain-bucket", "", "retain S3 and all content", "false"},
          },
      .reads = {.configuration = true, .awsCredentials = true},
      .exitStatuses = {{0, "the plan was printed, or the resources were removed"}, kUsageFailure},
  });

  // With options, operands and reads all left at their defaults, the entry says that the command
  // takes nothing and needs neither configuration nor credentials. The completion arm is
  // options='' paths='', so no word is offered after it.
  all.push_back(Command{
      .name = "version",
      .synopsis = "vorlis version",
      .usageLine = "vorlis version",
      .summary = "print the version",
      .description = "Prints \"vorlis\" and the version of this build. `vorlis --version` is the same.",
      .exitStatuses = {{0, "always"}},
  });

  // Square brackets mark the operand as optional, where rollback and unlock use angle brackets for
  // a required one. Completion of that operand does not come from this entry: the bash script has
  // a fixed arm for help that offers the command names as second word and returns before the
  // option arms are looked at.
  all.push_back(Command{
      .name = "help",
      .synopsis = "vorlis help [command]",
      .summary = "print the usage text, or one command's help",
      .description =
          "Without a command, prints the usage text: every command's synopsis and the common "
          "environment variables (`vorlis -h` and `vorlis --help` do the same). With a command, prints "
          "that command's help: what it does, its options with their defaults, what it reads and its "
          "exit statuses.",
      .operands = {"[command]"},
      .exitStatuses = {{0, "the text was printed"}, {1, "the command is unknown"}},
  });

  // Up to here push_back may have moved the entries to new storage as the list grew, so no pointer
  // to an entry may be taken while the list is being built.
  return all;
}

}  // namespace

// Returns a view of the one shared list, so a call after the first costs next to nothing and the
// caller owns nothing. The span and pointers into it stay valid until static objects are destroyed
// at exit; the destructor of another static object should not rely on them.
std::span<const Command> commands() {
  // Built on the first call, and C++ runs the initialiser only once even when several threads
  // arrive together. The vector is const and never rebuilt, so its entries keep their addresses,
  // which is what lets findCommand() return plain pointers.
  static const std::vector<Command> all = buildCommands();
  return all;
}

// Compares the whole name, case included, from the front of the list. "upload" gives the ninth
// entry; "Upload", an empty name and "config init" all give null, since only the first word of a
// command is known at this level. The second word goes to findSubcommand(), after the result here
// has been tested for null.
const Command* findCommand(std::string_view name) {
  for (const Command& command : commands()) {
    // The loop variable has to be a reference: with a copy, the address returned would belong to a
    // local object that is gone once the function returns.
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Searches one level down and looks only at the command passed in. With the config entry, "check"
// gives its second subcommand; with the init entry any name gives null, because its list is empty.
// The pointer leads into that command's own list and lives only as long as the command does, so
// pass an entry from commands() and not a temporary copy.
const Command* findSubcommand(const Command& command, std::string_view name) {
  for (const Command& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

}  // namespace vorlis::help
