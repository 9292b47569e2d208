#pragma once
// What the emulator and its function runner (the awsemu-function-runner executable) say to each
// other over the runner's standard input and output.
//
// The emulator writes one request and then closes the runner's input: a header line
//   "<mode> <heap bytes> <cpu seconds> <code bytes> <event bytes>\n"   (mode: check or run)
// followed by the function's code and the event's JSON text, both raw. The runner answers with one
// JSON object and exits:
//   {"ok": true}                                          a check that passed
//   {"ok": true, "result": "<JSON>", "logs": "<JSON>"}    a run: the handler's return value and the
//                                                         console.log lines, each as JSON text
//   {"ok": false, "kind": "<kind>", "error": "<text>"}    a failure; kind is one of the constants below

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace awsemu::js::runner {

inline constexpr std::string_view kExecutableName = "awsemu-function-runner";

inline constexpr std::string_view kKindCompile = "compile";  // no code, or no function named handler
inline constexpr std::string_view kKindThrew = "threw";      // an exception or an engine failure
inline constexpr std::string_view kKindMemory = "memory";    // the heap limit was reached
inline constexpr std::string_view kKindResult = "result";    // the handler returned no object

struct Request {
  bool execute = true;  // false: compile and look for handler without calling it
  std::size_t heapBytes = 0;
  unsigned cpuSeconds = 1;  // the runner's own CPU limit, a backstop behind the emulator's deadline
  std::string code;
  std::string event;
};

inline std::string encode(const Request& r) {
  std::string out = (r.execute ? "run " : "check ") + std::to_string(r.heapBytes) + " " +
                    std::to_string(r.cpuSeconds) + " " + std::to_string(r.code.size()) + " " +
                    std::to_string(r.event.size()) + "\n";
  out += r.code;
  out += r.event;
  return out;
}

// The request in `text`, or nullopt when it is not one as `encode` writes it.
inline std::optional<Request> decode(std::string_view text) {
  auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(0, newline);
  std::string_view body = text.substr(newline + 1);
  auto word = [&header]() {
    auto space = header.find(' ');
    std::string_view w = header.substr(0, space);
    header.remove_prefix(space == std::string_view::npos ? header.size() : space + 1);
    return w;
  };
  auto number = [&word](auto& out) {
    std::string_view w = word();
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && end == w.data() + w.size();
  };
  Request r;
  std::string_view mode = word();
  if (mode != "run" && mode != "check") return std::nullopt;
  r.execute = mode == "run";
  std::size_t codeBytes = 0;
  std::size_t eventBytes = 0;
  if (!number(r.heapBytes) || !number(r.cpuSeconds) || !number(codeBytes) || !number(eventBytes) ||
      !header.empty() || body.size() != codeBytes + eventBytes)
    return std::nullopt;
  r.code = std::string(body.substr(0, codeBytes));
  r.event = std::string(body.substr(codeBytes));
  return r;
}

}  // namespace awsemu::js::runner
