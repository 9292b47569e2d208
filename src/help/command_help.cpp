/*
 * Builds a command's plain-text help page by appending one section after another to a single
 * string. Each section function starts with its own line end, which leaves a blank line before its
 * heading, so sections can be skipped without leaving gaps. Options, variables and statuses are
 * first turned into term and description rows, and the layout functions then align and wrap them.
 * Descriptions of variables come from the shared variable table, looked up by name.
 */
#include "help/command_help.hpp"

#include <fmt/format.h>

#include "help/text_layout.hpp"

namespace vorlis::help {

namespace {

std::vector<Definition> optionRows(const Command& command) {
  std::vector<Definition> rows;
  for (const Option& option : command.options)
    rows.emplace_back(optionTerm(option), optionText(option));
  return rows;
}

void appendOptions(std::string& out, const Command& command) {
  // A command whose words are all subcommands lists the options under each of them.
  if (command.options.empty() && !command.subcommands.empty()) return;
  out += "\nOptions:\n";
  // Only a command without subcommands gets here with no options, so the page says "none" outright
  // instead of dropping the section.
  if (command.options.empty()) {
    out += "  none\n";
    return;
  }
  out += definitions(optionRows(command));
}

void appendSubcommands(std::string& out, const Command& command) {
  if (command.subcommands.empty()) return;
  out += "\nSubcommands:\n";
  for (const Command& sub : command.subcommands) {
    out += fmt::format("  {}\n", sub.synopsis);
    out += fill(sub.summary, "      ");
    // The deeper indent sets these options under their subcommand. Without options there are no
    // rows and the result is empty, so nothing is printed.
    out += definitions(optionRows(sub), "      ");
  }
}

void appendEnvironment(std::string& out, const Reads& reads) {
  out += "\nEnvironment:\n";
  std::vector<Definition> rows;
  for (std::string_view name : reads.variables) {
    const Variable* variable = findVariable(name);
    // A name missing from the table gives an empty description, and its row is still printed.
    std::string text(variable ? variable->meaning : "");
    if (variable && !variable->defaultValue.empty())
      text += fmt::format(" Default: {}.", variable->defaultValue);
    rows.emplace_back(std::string(name), text);
  }
  if (reads.configuration) {
    rows.emplace_back("AWS_REGION, VORLIS_DOMAIN",
                      "The region and the site's domain, required (or region and domain in .vorlis.yaml).");
    rows.emplace_back("VORLIS_CONFIG, VORLIS_*",
                      "The configuration file and the settings that override it; `vorlis help config` "
                      "lists every key and variable.");
  }
  if (reads.awsCredentials) {
    rows.emplace_back("AWS_PROFILE, AWS_*",
                      "AWS credentials from the standard chain: AWS_PROFILE, AWS_ACCESS_KEY_ID with "
                      "AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, AWS_ROLE_ARN with "
                      "AWS_WEB_IDENTITY_TOKEN_FILE, the shared files, single sign-on, container and "
                      "instance roles.");
  }
  // Every command writes JSON instead of text with VORLIS_OUTPUT=json.
  if (const Variable* output = findVariable("VORLIS_OUTPUT"))
    rows.emplace_back(output->name, output->meaning);
  // All rows go into one call so that they share a column; separate calls would align each group
  // differently.
  out += definitions(rows);
}

void appendSettings(std::string& out) {
  out += "\nConfiguration keys and variables:\n";
  for (const Variable& variable : variables()) {
    // Variables without a file key cannot be set in .vorlis.yaml and do not belong in this list.
    if (variable.fileKey.empty()) continue;
    out += fmt::format("  {}, {} ({})\n", variable.fileKey, variable.name, variable.fileType);
    std::string text(variable.meaning);
    if (!variable.defaultValue.empty()) text += fmt::format(" Default: {}.", variable.defaultValue);
    out += fill(text, "      ");
  }
}

void appendExitStatuses(std::string& out, const Command& command) {
  out += "\nExit status:\n";
  std::vector<Definition> rows;
  for (const ExitStatus& status : command.exitStatuses)
    rows.emplace_back(std::to_string(status.code), std::string(status.meaning));
  out += definitions(rows);
}

}  // namespace

std::string optionTerm(const Option& option) {
  // An empty value name is what marks a switch.
  if (option.value.empty()) return fmt::format("--{}", option.name);
  return fmt::format("--{} {}", option.name, option.value);
}

std::string optionText(const Option& option) {
  return fmt::format("{} (default: {})", option.meaning, option.defaultValue);
}

std::string commandHelp(const Command& command) {
  std::string out = fmt::format("Usage: {}\n\n", command.synopsis);
  // The empty indent sets the description flush left, unlike the sections below it.
  out += fill(command.description, "");
  appendOptions(out, command);
  appendSubcommands(out, command);
  appendEnvironment(out, command.reads);
  if (command.listsSettings) appendSettings(out);
  appendExitStatuses(out, command);
  return out;
}

}  // namespace vorlis::help
