/*
 * Renders the whole manual page as roff source in one string, taking its text from the same
 * catalog as the help pages. Plain catalog text has to pass through escape or roffText once before
 * it is written, while font changes and requests are added around the escaped text. Text that
 * begins an input line also goes through safeLineStart, last of all, since its "\&" must not be
 * escaped.
 */
#include "help/man_page.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "help/catalog.hpp"
#include "help/command_help.hpp"

namespace vorlis::help {

namespace {

// Escapes one run of text without font changes.
std::string escape(std::string_view text) {
  std::string out;
  // One pass over the input keeps added backslashes from being escaped again: a\b-c becomes
  // a\eb\-c. "\e" prints a backslash, and "\-" a minus sign that can be copied into a shell.
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// A request line such as ".TP" is recognised only at the start of a line: body text never starts
// with a control character.
std::string safeLineStart(std::string text) {
  // "\&" prints nothing and takes no width, but it stops the dot or quote from being the line's
  // first character.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) text.insert(0, "\\&");
  return text;
}

std::string bold(std::string_view text) {
  return "\\fB" + escape(text) + "\\fR";
}

void paragraphs(std::string& out, std::string_view text) {
  std::size_t at = 0;
  // After the last paragraph, at becomes size + 2, which ends the loop. Extra blank lines give
  // empty pieces, which are skipped below.
  while (at <= text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out += ".PP\n" + safeLineStart(roffText(text.substr(at, end - at))) + "\n";
    at = end + 2;
  }
}

// The tag must already be roff, whereas the text is plain and is escaped here. .TP takes exactly
// the next input line as its tag, so a tag cannot contain a line end.
void tagged(std::string& out, const std::string& tag, std::string_view text) {
  out += ".TP\n" + safeLineStart(tag) + "\n" + safeLineStart(roffText(text)) + "\n";
}

std::string optionTag(const Option& option) {
  std::string tag = bold("--" + std::string(option.name));
  if (!option.value.empty()) tag += " \\fI" + escape(option.value) + "\\fR";
  return tag;
}

void options(std::string& out, const std::vector<Option>& list) {
  // Returning early avoids an empty .RS and .RE pair.
  if (list.empty()) return;
  out += ".RS\n";
  for (const Option& option : list)
    tagged(out, optionTag(option), optionText(option) + ".");
  out += ".RE\n";
}

std::string readsText(const Reads& reads) {
  std::vector<std::string> parts;
  if (reads.configuration) parts.emplace_back("the configuration (see CONFIGURATION)");
  if (reads.awsCredentials) parts.emplace_back("AWS credentials from the standard chain");
  for (std::string_view name : reads.variables)
    parts.emplace_back(name);
  // The empty result tells command() to leave out the paragraph.
  if (parts.empty()) return {};
  return fmt::format("Reads {}.", fmt::join(parts, ", "));
}

std::string statusText(const Command& command) {
  std::vector<std::string> parts;
  for (const ExitStatus& status : command.exitStatuses)
    parts.push_back(fmt::format("{} {}", status.code, status.meaning));
  return fmt::format("Exit status: {}.", fmt::join(parts, "; "));
}

void command(std::string& out, const Command& command) {
  // The quotes keep a synopsis with spaces together as one argument of .SS.
  out += fmt::format(".SS \"{}\"\n", escape(command.synopsis));
  paragraphs(out, command.description);
  options(out, command.options);
  for (const Command& sub : command.subcommands) {
    // .br starts the summary on a new output line; otherwise it would be filled onto the synopsis
    // line.
    out += ".PP\n" + bold(sub.synopsis) + "\n.br\n" + safeLineStart(roffText(sub.summary)) + ".\n";
    options(out, sub.options);
  }
  if (const std::string reads = readsText(command.reads); !reads.empty())
    out += ".PP\n" + safeLineStart(roffText(reads)) + "\n";
  out += ".PP\n" + safeLineStart(roffText(statusText(command))) + "\n";
}

std::string withDefault(const Variable& variable) {
  std::string text(variable.meaning);
  if (!variable.defaultValue.empty()) text += fmt::format(" Default: {}.", variable.defaultValue);
  return text;
}

}  // namespace

std::string roffText(std::string_view text) {
  // `quoted` runs become bold; everything else is escaped as it stands.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('`', at);
    // When no opening backquote is found, the search is skipped: npos + 1 wraps to 0 and would
    // search from the start again.
    const std::size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
    // A backquote without a partner is ordinary text: "a `b` c`d" sets b in bold and prints the
    // rest as it stands.
    if (close == std::string_view::npos) {
      out += escape(text.substr(at));
      break;
    }
    out += escape(text.substr(at, open - at));
    out += bold(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  // A line end inside a paragraph would start a new input line, which could begin with a dot.
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

std::string manPage(std::string_view version) {
  std::string out;
  out += fmt::format(".TH VORLIS 1 \"\" \"vorlis {}\" \"User Commands\"\n", escape(version));
  // Left-aligned and unhyphenated: names such as VORLIS_DOMAIN must not break.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\nvorlis \\- " + roffText(purpose()) + "\n";

  // .nf turns filling off so that each synopsis keeps its own line; .fi must follow, or the
  // description would be unfilled too.
  out += ".SH SYNOPSIS\n.nf\n";
  for (const Command& each : commands())
    out += safeLineStart(bold(each.synopsis)) + "\n";
  out += ".fi\n";

  out += ".SH DESCRIPTION\n";
  paragraphs(out, description());
  paragraphs(out, optionRules());

  out += ".SH COMMANDS\n";
  for (const Command& each : commands())
    command(out, each);

  out += ".SH CONFIGURATION\n";
  paragraphs(out, configurationRules());
  for (const Variable& variable : variables()) {
    if (variable.fileKey.empty()) continue;
    tagged(out,
           fmt::format("{} ({}), {}", bold(variable.fileKey), escape(variable.fileType), bold(variable.name)),
           withDefault(variable));
  }

  out += ".SH ENVIRONMENT\n";
  // Settings that have a file key are repeated here, so this section is complete by itself.
  for (const Variable& variable : variables())
    tagged(out, bold(variable.name), withDefault(variable));

  out += ".SH \"JSON OUTPUT\"\n";
  paragraphs(out, outputRules());

  out += ".SH \"EXIT STATUS\"\n";
  for (const ExitStatus& status : exitStatuses())
    tagged(out, std::to_string(status.code), status.meaning);

  out += ".SH FILES\n";
  for (const FileEntry& file : files())
    tagged(out, "\\fI" + escape(file.path) + "\\fR", file.meaning);

  out += ".SH EXAMPLES\n";
  for (const Example& example : examples()) {
    paragraphs(out, example.description);
    out += ".PP\n.RS 4\n.nf\n";
    // Example lines use escape, not roffText, so a backquote in a shell command stays a backquote.
    for (std::string_view line : example.lines)
      out += safeLineStart(escape(line)) + "\n";
    out += ".fi\n.RE\n";
  }
  return out;
}

}  // namespace vorlis::help
