// `vorlis help <command>`: one command's help page on standard output. `vorlis help` alone is the
// usage text, answered by the dispatcher.

#include <string>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/usage.hpp"
#include "core/quote.hpp"
#include "help/catalog.hpp"
#include "help/command_help.hpp"

namespace vorlis::cli {

json::Value helpJson(std::optional<std::string_view> topic, std::string_view text) {
  return json::Value::object({
      {"topic", topic ? jsonText(*topic) : json::Value::null()},
      {"text", jsonText(text)},
  });
}

int runHelp(std::span<const std::string> topic, const Streams& io) {
  const help::Command* command = help::findCommand(topic[0]);
  if (command == nullptr) {
    io.err << "unknown command " << quote(topic[0]) << "\n\n" << usageText();
    return kExitFailure;
  }
  if (topic.size() == 2 && !command->subcommands.empty()) {
    // "help config check": the page of config, which covers its subcommands.
    if (help::findSubcommand(*command, topic[1]) == nullptr) {
      io.err << "unknown command " << quote(topic[0] + " " + topic[1]) << "\n\n" << usageText();
      return kExitFailure;
    }
  } else if (topic.size() > 1) {
    io.err << "Usage: vorlis help [command]\n";
    return kExitFailure;
  }
  const std::string page = help::commandHelp(*command);
  io.report() << page;
  if (io.json) io.json->set("help", helpJson(topic[0], page));
  return kExitSuccess;
}

}  // namespace vorlis::cli
