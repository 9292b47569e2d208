#pragma once
// JSON output mode: `--json` on status, plan, releases, verify and doctor, or VORLIS_OUTPUT=json for
// every command. A command in this mode writes exactly one JSON document to standard output when it
// ends, built from the same result values its text report prints (docs/json-output.md is its
// schema). What the text mode writes to standard output is not written: the progress lines of the
// steps under way go to standard error instead, and the failure lines stay on standard error as in
// text mode, where they also become the document's error message. The exit status is the text
// mode's.
//
//   return runWithJsonOutput("status", io, [&](const Streams& json) { return statusBody(json); });
//
// and, where a report is printed:
//
//   printPlanTo(io.report(), actions);
//   if (io.json) io.json->set("actions", planActionsJson(actions));

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.hpp"
#include "config/environment.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"

namespace vorlis::cli {

// The document's `version`: it changes only when a member changes its meaning or disappears;
// members are added without a change.
inline constexpr int kJsonOutputVersion = 1;

enum class OutputMode { kText, kJson };

// VORLIS_OUTPUT, trimmed and in any letter case: unset, blank or "text" is text, "json" is JSON;
// anything else is an error naming the value.
Result<OutputMode> outputModeFrom(const config::Lookup& lookup);

// The document of one command, filled as the command goes.
class JsonReport {
 public:
  // `command`: the command words ("status", "config check"); nullopt when none was given.
  explicit JsonReport(std::optional<std::string> command);

  // Sets the member `key` of the document, after those set before; one of the same name is replaced
  // in its place.
  void set(std::string key, json::Value value);
  // The object member `key`, created empty when absent: for a section filled step by step.
  json::Value& section(std::string_view key);
  // The failure of a command that writes no failure line: the certificate still waiting for DNS.
  void setError(std::string message);
  // While the document is written, `secret` is written as it is: the new access key that
  // bootstrap-user --print-credentials was asked for. Every other secret stays redacted.
  void reveal(std::string secret);

  // The document of a command that ended with `exitStatus` after writing `errorText` to standard
  // error: version, command, ok, exit_status, the error when there is one, then the members set.
  json::Value document(int exitStatus, std::string_view errorText) const;
  // Writes that document to `out` and flushes it.
  void writeTo(std::ostream& out, int exitStatus, std::string_view errorText) const;

 private:
  std::optional<std::string> command_;
  json::Value members_ = json::Value::object({});
  std::optional<std::string> error_;
  std::vector<std::string> revealed_;
};

// Runs `body` in JSON output mode and then writes the document to `io.out`; returns the body's exit
// status. The body's streams: `out` is `io.err` (progress), `err` is `io.err` with what is written
// kept for the error message, and `json` is the document.
int runWithJsonOutput(std::optional<std::string> command, const Streams& io,
                      const std::function<int(const Streams&)>& body);

// For a command with a --json switch: `body` in JSON output mode when the switch is on and the run
// is not in that mode already (VORLIS_OUTPUT=json), else `body` on `io` as it is.
int runWithJsonSwitch(bool json, std::string command, const Streams& io,
                      const std::function<int(const Streams&)>& body);

// The help text of the --json switch.
inline constexpr std::string_view kJsonSwitchHelp =
    "write the report as one JSON document on standard output";

// A command that asks its questions on the terminal has no JSON output: in JSON output mode it
// refuses at once, before it asks anything ("<subject> asks its questions on the terminal and has
// no JSON output; ..."), and returns 1; in text mode it returns nothing.
std::optional<int> refuseJsonForInteractive(const Streams& io, std::string_view subject);

}  // namespace vorlis::cli
