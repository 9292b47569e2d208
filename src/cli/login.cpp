// The login command: from a domain and a region to working provisioning credentials on disk. It
// prints the bootstrap stack's launch link, asks for the access key with the secret parts hidden,
// verifies the pasted keys against AWS and, after a yes/no question, saves them as a provisioning
// credentials file outside the site source directory. An interrupt at any prompt leaves nothing
// verified or saved and puts the terminal back.

#include "cli/login.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <unistd.h>

#include <iostream>

#include "bootstrap/provisioning_check.hpp"
#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/stack_link.hpp"
#include "core/flags.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

// Asks for AWS access keys, checks them with AWS and saves them to a file once the user agrees.
// runLogin supplies the real operations and a prompter suited to standard input, and runLoginWith
// holds the flow, so that it depends only on the functions it is given. The order matters: the
// configuration gives the region for the check, the check gives the identity written to the file,
// and nothing is saved before the confirmation. A failed step ends the command with a message on
// standard error.
constexpr std::string_view kUsage = "Usage: vorlis login [--file path] [--no-save] [--force]\n";
constexpr std::string_view kNotSaved =
    "Not saved. Export them yourself, then run `vorlis bootstrap-user --deploy`.\n";

// The first newline leaves the line of the interrupted prompt, so that the message starts on its
// own.
int reportLoginCancelled(const Streams& io) {
  io.out << "\n" << std::flush;
  io.err << "cancelled; no credentials were verified or saved\n";
  return kExitFailure;
}

// The terminal's prompts when standard input is one, otherwise plain lines from the input stream.
LoginPrompter processPrompter(const Streams& io) {
  LoginPrompter prompter;
  // Both tests are needed: a caller may pass another input stream while the process still has a
  // terminal, and that stream must then be the one read.
  const bool terminal = &io.in == &std::cin && terminal::isTerminal(STDIN_FILENO);
  auto saved =
      terminal ? terminal::saveState(STDIN_FILENO) : Result<terminal::SavedState>(fail("no terminal"));
  // When the state could not be saved, restoreTerminal stays empty; the prompts still work without
  // it.
  if (saved) {
    prompter.restoreTerminal = [state = *saved] { (void)terminal::restoreState(state); };
  }
  if (terminal) {
    prompter.readLine = [] { return terminal::readLine(STDIN_FILENO); };
    // Holds a reference to the output stream, so the prompter must not outlive the streams it was
    // made from.
    prompter.readSecret = [&out = io.out](std::string_view prompt) -> Result<std::string> {
      out << prompt << std::flush;
      auto line = terminal::readHiddenLine(STDIN_FILENO);
      // The input is hidden while it is typed, so the line end is written here to keep the next
      // prompt off the same line.
      out << "\n" << std::flush;
      return line;
    };
  } else {
    // Input that is not a terminal is read as plain lines, which lets the answers be piped in, one
    // per line and in the order of the prompts.
    prompter.readLine = [&in = io.in] { return readLineFrom(in); };
    prompter.readSecret = [&in = io.in, &out = io.out](std::string_view prompt) {
      out << prompt << std::flush;
      return readLineFrom(in);
    };
  }
  return prompter;
}

}  // namespace

// Tells an empty line from the end of input: "\n" gives an empty string, while a stream with
// nothing left gives ErrEndOfInput. It reads character by character and stops after the newline,
// so the next prompt finds its own line untouched.
Result<std::string> readLineFrom(std::istream& in) {
  std::string line;
  bool any = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    any = true;
    if (c == '\n') {
      // Removes the carriage returns of Windows line ends: "abc\r\n" gives "abc".
      while (!line.empty() && line.back() == '\r')
        line.pop_back();
      return line;
    }
    line.push_back(static_cast<char>(c));
  }
  // Tested before the rest, so a line cut short by a stream error is not taken for a complete
  // answer.
  if (in.bad()) return fail("read input: stream error");
  if (!any) return fail(terminal::ErrEndOfInput);
  // A last line without a newline is still a valid answer.
  while (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

// Asks in a fixed order, and the first prompt that fails ends the sequence. The values are trimmed
// because pasted text often brings blanks along. An empty token means there is none; empty keys
// are not refused here but left to the check that follows.
Result<bootstrap::ProvisioningCredentials> promptCredentials(std::ostream& out,
                                                             const LoginPrompter& prompter) {
  out << "Access key ID:     " << std::flush;
  VORLIS_ASSIGN(std::string keyID, prompter.readLine());
  VORLIS_ASSIGN(std::string secret, prompter.readSecret("Secret access key: "));
  // Registered before the next prompt, so that the secret is already known to the redaction when
  // anything more is written.
  processSecrets().add(secret);
  VORLIS_ASSIGN(std::string token, prompter.readSecret("Session token (optional, Enter to skip): "));
  processSecrets().add(token);
  return bootstrap::ProvisioningCredentials{text::trimmed(keyID), text::trimmed(secret),
                                            text::trimmed(token)};
}

// Gives the absolute path to save to, or an error. A path chosen by the user and the default one
// differ in one respect: only the default's directory is created and restricted, while the user's
// own directory keeps its mode. The check against the source directory applies to both.
Result<std::string> resolveProvisioningCredentialsPath(std::string_view requested, const config::Config& cfg,
                                                       const LoginOperations& operations) {
  // A value made only of blanks counts as not given and selects the default.
  std::string path = text::trimmed(requested);
  const bool chosen = !path.empty();
  if (!chosen) {
    VORLIS_ASSIGN(path, operations.defaultPath(cfg));
  }
  auto absolute = paths::absolute(path);
  if (!absolute) return fail("resolve credentials path: {}", absolute.error());
  path = std::move(*absolute);
  if (!chosen) {
    const std::string dir = paths::dir(path);
    if (auto made = fs::makeDirs(dir, 0700); !made)
      return fail("create credentials directory: {}", made.error());
    // A directory that already existed may have a wider mode, so the mode is set explicitly after
    // the creation.
    if (auto secured = fs::chmod(dir, 0700); !secured)
      return fail("secure credentials directory: {}", secured.error());
  }
  // Needs the absolute path, so that a relative one such as "site/keys" is judged by where it
  // really lies.
  auto inside = pathWithinDirectory(cfg.SourceDir, path);
  if (!inside) return fail("validate credentials path: {}", inside.error());
  if (*inside) {
    return fail(
        "refusing to save AWS credentials inside the site source directory because site uploads could "
        "publish them: {}",
        path);
  }
  return path;
}

int runLoginWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                 const LoginPrompter& prompter, const LoginOperations& operations) {
  std::string file;
  bool noSave = false;
  bool force = false;
  OptionSet options("vorlis login");
  options.addText("file", file, "write the credentials to this path");
  options.addBool("no-save", noSave, "verify the credentials without writing them to disk");
  options.addBool("force", force, "replace an existing credentials file");
  options.setUsage([](std::ostream& err) { err << kUsage; });
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  // Contradictory options are refused before anything is asked, so that the user does not paste
  // keys in vain.
  if (noSave && (!text::trimSpace(file).empty() || force)) {
    io.err << "--no-save cannot be combined with --file or --force\n";
    return kExitFailure;
  }

  // Loaded before the prompts because the launch link needs the domain and the check needs the
  // region.
  auto cfg = operations.loadConfig();
  if (!cfg) {
    fmt::print(io.err, "configuration error: {}\n", cfg.error().message());
    io.err << "Run `vorlis init` first, or set VORLIS_DOMAIN and AWS_REGION.\n";
    return kExitFailure;
  }
  fmt::print(io.out, "Site {} in {}.\n\n", cfg->Domain, cfg->Region);
  io.out << "Need provisioning credentials? Launch the bootstrap stack, which fills in\n"
            "your domain and prints an access key as its stack outputs:\n";
  fmt::print(io.out, "\n  {}\n\n", bootstrapStackLaunchURL(cfg->Domain, operations.lookup));
  io.out << "Paste those two outputs below. Administrator credentials work here too.\n\n" << std::flush;

  // The prompter is captured by value, so the reading function carries its own copies of the
  // callbacks; the output stream is only referenced.
  auto credentials = awaitPrompt<bootstrap::ProvisioningCredentials>(
      ctx, prompter.restoreTerminal, [&out = io.out, prompter] { return promptCredentials(out, prompter); });
  if (!credentials) {
    // An interrupt also arrives as a failed prompt, so the context is asked first to tell a
    // cancellation from a real read error.
    if (ctx.done()) return reportLoginCancelled(io);
    fmt::print(io.err, "read credentials: {}\n", credentials.error().message());
    return kExitFailure;
  }

  // Rejected keys end the command here, before any path is resolved or any directory created.
  auto identity = operations.verify(ctx, cfg->Region, *credentials);
  if (!identity) {
    fmt::print(io.err, "credentials rejected: {}\n", identity.error().message());
    return kExitFailure;
  }
  // The identity comes from outside the program, so it passes through visible() before it reaches
  // the terminal.
  fmt::print(io.out, "\nVerified {}\nAccount:  {}\n", visible(identity->ARN), visible(identity->AccountID));
  // Returns before the path is resolved, since that step can create the default directory.
  if (noSave) {
    io.out << "\n" << kNotSaved;
    return kExitSuccess;
  }

  auto path = resolveProvisioningCredentialsPath(file, *cfg, operations);
  if (!path) {
    fmt::print(io.err, "credentials file error: {}\n", path.error().message());
    return kExitFailure;
  }
  fmt::print(io.out, "\nSave these credentials to {}? [y/N] ", visible(*path));
  io.out << std::flush;
  auto answer = awaitPrompt<std::string>(ctx, prompter.restoreTerminal, prompter.readLine);
  if (!answer) {
    if (ctx.done()) return reportLoginCancelled(io);
    fmt::print(io.err, "read confirmation: {}\n", answer.error().message());
    return kExitFailure;
  }
  const std::string_view choice = text::trimSpace(*answer);
  // Only a single y or Y, with blanks around it allowed, means yes. An empty line and even "yes"
  // decline, and declining is a success, not an error.
  if (choice != "y" && choice != "Y") {
    io.out << kNotSaved;
    return kExitSuccess;
  }

  const std::string text = bootstrap::RenderProvisioningCredentialsFile(
      credentials->AccessKeyID, credentials->SecretAccessKey, credentials->SessionToken, identity->AccountID,
      identity->ARN, identity->Partition);
  // Without --force the save is asked not to replace an existing file.
  if (auto saved = operations.save(*path, text, force); !saved) {
    fmt::print(io.err, "save credentials: {}\n", saved.error().message());
    return kExitFailure;
  }
  fmt::print(io.out, "\nSaved with mode 0600: {}\n", visible(*path));
  // Quoted for the shell first, so that a path with spaces can be pasted as one argument.
  fmt::print(io.out, "\nNext:\n  source {}\n  vorlis bootstrap-user --deploy\n",
             visible(bootstrap::shellQuote(*path)));
  io.out << "\nWhen bootstrap finishes, delete this file and the CloudFormation stack.\n"
            "The runtime credentials bootstrap generates are the ones to keep.\n";
  return kExitSuccess;
}

int runLogin(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  // Comes before the terminal state is touched or the environment read, so a refused run has no
  // side effects.
  if (auto refused = refuseJsonForInteractive(io, "vorlis login")) return *refused;
  const config::Environment env = config::Environment::process();
  // The lambda holds its own copy of the environment, so the configuration is loaded from the same
  // snapshot that provides lookup.
  LoginOperations operations{
      .loadConfig = [env] { return config::LoadInfrastructure(env); },
      .verify =
          [](const Context& c, std::string_view region, const bootstrap::ProvisioningCredentials& pasted) {
            return bootstrap::VerifyProvisioningCredentials(c, region, pasted.AccessKeyID,
                                                            pasted.SecretAccessKey, pasted.SessionToken);
          },
      .defaultPath =
          [](const config::Config& cfg) { return bootstrap::DefaultProvisioningCredentialsPath(cfg); },
      .save = [](std::string_view path, std::string_view text,
                 bool replace) { return bootstrap::SaveCredentialsFile(path, text, replace); },
      .lookup = env.lookup,
  };
  return runLoginWith(ctx, args, io, processPrompter(io), operations);
}

}  // namespace vorlis::cli
