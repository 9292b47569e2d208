#pragma once
// The login command's parts, written against replaceable prompts and operations so that it can be
// driven without a terminal or AWS. `runLogin` (commands.hpp) binds them to the process: the
// terminal, `config::LoadInfrastructure`, the STS check of the pasted keys and the credentials file.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bootstrap/credentials_file.hpp"
#include "bootstrap/service.hpp"
#include "cli/streams.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::cli {

// Where the answers come from. Each prompt runs on a background thread of its own, so that an
// interrupt ends the wait at once even while the read is still blocked.
struct LoginPrompter {
  // One line of visible input, read without reading past it.
  std::function<Result<std::string>()> readLine{};
  // Writes the prompt, reads one line without echo and ends the prompt line.
  std::function<Result<std::string>(std::string_view prompt)> readSecret{};
  // Puts the terminal back as it was at the start (echo on); empty when there is no terminal.
  std::function<void()> restoreTerminal{};
};

struct LoginOperations {
  std::function<Result<config::Config>()> loadConfig{};
  std::function<Result<bootstrap::AdministratorIdentity>(
      const Context& ctx, std::string_view region, const bootstrap::ProvisioningCredentials& credentials)>
      verify{};
  std::function<Result<std::string>(const config::Config& cfg)> defaultPath{};
  std::function<Status(std::string_view path, std::string_view text, bool replace)> save{};
  // The environment the launch link reads (VORLIS_TEMPLATE_URL, VORLIS_STACK_REGION).
  config::Lookup lookup{};
};

int runLoginWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                 const LoginPrompter& prompter, const LoginOperations& operations);

// The three answers of the credentials prompt, trimmed; the first failed read ends it.
Result<bootstrap::ProvisioningCredentials> promptCredentials(std::ostream& out,
                                                             const LoginPrompter& prompter);

// Runs `prompt` on a background thread and waits for its answer or for `ctx` to end. On the end of
// `ctx` the terminal is restored and the context's cause returned; the prompt thread stays blocked
// in its read and is abandoned.
template <class T>
Result<T> awaitPrompt(const Context& ctx, const std::function<void()>& restoreTerminal,
                      std::function<Result<T>()> prompt);

// Reads one line from a stream one byte at a time: the bytes before the line feed without trailing
// carriage returns; at the end of input, the bytes read so far, or ErrEndOfInput when there are none.
Result<std::string> readLineFrom(std::istream& in);

// The path `login` saves to: --file made absolute, or the default provisioning file, whose private
// directory is created (mode 0700); never inside the site source directory.
Result<std::string> resolveProvisioningCredentialsPath(std::string_view requested, const config::Config& cfg,
                                                       const LoginOperations& operations);

}  // namespace vorlis::cli

#include "cli/login_await.hpp"
