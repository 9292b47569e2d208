/*
 * Parses command-line options straight into variables owned by the caller. Options are registered
 * first, each storing a pointer to its target and the text of its default. `parse` then walks the
 * arguments from the front, `apply` consumes one option at a time and writes the target, and the
 * first non-option ends the walk. What remains is returned as positional arguments.
 */
#include "core/flags.hpp"

#include <algorithm>
#include <array>

#include "core/quote.hpp"

namespace vorlis {

// Recognised by identity through `is`, so callers can tell a help request from a real mistake.
const Error ErrHelp("help requested");

// Only these exact spellings count; "yes" or "tRUE" gives nullopt.
std::optional<bool> parseBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return std::nullopt;
}

OptionSet::OptionSet(std::string command) : command_(std::move(command)) {}

void OptionSet::addBool(std::string name, bool& target, std::string help) {
  // Keeps the address, so `target` must outlive parsing. The default text is taken now, before
  // parsing can change the value.
  options_.push_back(Option{std::move(name), std::move(help), &target, nullptr, target ? "true" : "false"});
}

void OptionSet::addText(std::string name, std::string& target, std::string help) {
  options_.push_back(Option{std::move(name), std::move(help), nullptr, &target, quote(target)});
}

void OptionSet::setUsage(std::function<void(std::ostream&)> usage) {
  usage_ = std::move(usage);
}

void OptionSet::writeUsage(std::ostream& err) const {
  if (usage_) {
    usage_(err);
    return;
  }
  if (options_.empty()) {
    err << command_ << " takes no options.\n";
    return;
  }
  err << "Options of " << command_ << ":\n";
  std::size_t width = 0;
  for (const Option& option : options_)
    width = std::max(width, option.name.size());
  for (const Option& option : options_) {
    const std::string_view kind = option.boolTarget ? "boolean" : "text";
    // Kinds fill a nine-character column: "boolean" gets 2 spaces, "text" 5. The subtraction is
    // unsigned, so a longer kind name would wrap around.
    err << "  --" << option.name << std::string(width - option.name.size() + 2, ' ') << kind
        << std::string(9 - kind.size(), ' ') << option.help << " (default " << option.defaultText << ")\n";
  }
}

const OptionSet::Option* OptionSet::find(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Applies the option at args[index] (and its value, when that is the next argument), advancing
// `index` past what it used.
Status OptionSet::apply(std::span<const std::string> args, std::size_t& index) {
  const std::string& arg = args[index++];
  const std::size_t dashes = arg.starts_with("--") ? 2 : 1;
  const std::string_view body = std::string_view(arg).substr(dashes);
  if (body.empty() || body.front() == '-' || body.front() == '=') return fail("bad option syntax: {}", arg);

  // Splits at the first '=', so "--name=a=b" has the value "a=b". Without one, npos makes the name
  // the whole body.
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  // Keeps the dashes as typed but drops the value, for use in messages.
  const std::string spelled = fmt::format("{}{}", std::string_view(arg).substr(0, dashes), name);
  const Option* option = find(name);
  if (!option) {
    // Checked only after the lookup fails, so a registered option named "h" or "help" takes
    // precedence.
    if (name == "h" || name == "help") return fail(ErrHelp);
    return fail("unknown option {}", spelled);
  }

  if (option->boolTarget) {
    // A bare boolean never takes the next argument: in "--flag false", "false" becomes the first
    // positional one.
    if (equals == std::string_view::npos) {
      *option->boolTarget = true;
      return {};
    }
    const std::string_view value = body.substr(equals + 1);
    const std::optional<bool> parsed = parseBoolean(value);
    if (!parsed) return fail("invalid value {} for option {}: must be true or false", quote(value), spelled);
    *option->boolTarget = *parsed;
    return {};
  }

  if (equals != std::string_view::npos) {
    *option->textTarget = std::string(body.substr(equals + 1));
    return {};
  }
  // The next argument is taken whatever it looks like, even if it starts with a dash.
  if (index >= args.size()) return fail("option {} needs a value", spelled);
  *option->textTarget = args[index++];
  return {};
}

Result<std::vector<std::string>> OptionSet::parse(std::span<const std::string> args, std::ostream& err) {
  std::size_t index = 0;
  while (index < args.size()) {
    const std::string& arg = args[index];
    // Ends at the first argument that is not an option. A lone "-" counts as positional, whereas
    // "--" is consumed and the rest is left unparsed.
    if (arg.size() < 2 || arg.front() != '-') break;
    if (arg == "--") {
      ++index;
      break;
    }
    if (Status applied = apply(args, index); !applied) {
      if (!is(applied.error(), ErrHelp)) err << applied.error().message() << "\n";
      writeUsage(err);
      // Passes on the same error node, so `is(err, ErrHelp)` still holds for the caller. Targets
      // set by earlier options keep their new values.
      return fail(applied.error());
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
}

Status OptionSet::parseNoArguments(std::span<const std::string> args, std::ostream& err) {
  // `parse` has already written its own message and usage, so its error is returned as it is.
  VORLIS_ASSIGN(const std::vector<std::string> rest, parse(args, err));
  if (!rest.empty()) {
    writeUsage(err);
    return fail("unexpected argument {}", quote(rest.front()));
  }
  return {};
}

}  // namespace vorlis
