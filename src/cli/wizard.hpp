#pragma once
// The configuration wizard: a fixed series of questions, each with a recommendation and a default
// that Enter accepts, every answer checked as it is given; then a summary, a last confirmation and
// the validated, atomic installation of the file (generated_config.hpp). It never asks for a secret.

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace vorlis::cli {

// One line of input without its line end; ErrEndOfInput (core/terminal.hpp) when the input ended
// before anything was read. Any other failure (an interrupt included) ends the wizard as it is.
using WizardLineReader = std::function<Result<std::string>()>;

// The input line limit: a longer answer ends the wizard.
inline constexpr std::size_t kWizardMaxLine = 64 * 1024;

// Asks the questions, writes the configuration to `outputPath` (".vorlis.yaml" when blank) and
// returns it as `config::LoadFile` reads it back. An existing file is replaced only with `force`, a
// directory never. Nothing is written unless every answer, the confirmation and the validation of the
// generated file succeed.
Result<config::Config> runWizard(const WizardLineReader& readLine, std::ostream& out,
                                 std::string_view outputPath, bool force);
// The same, reading lines from a stream.
Result<config::Config> runWizard(std::istream& in, std::ostream& out, std::string_view outputPath,
                                 bool force);

}  // namespace vorlis::cli
