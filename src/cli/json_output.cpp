// JSON output mode (see json_output.hpp).

#include "cli/json_output.hpp"

#include <memory>
#include <mutex>
#include <streambuf>
#include <utility>

#include "cli/json_encoding.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

// Passes everything to `sink` at once and keeps a copy.
class KeepingBuffer final : public std::streambuf {
 public:
  explicit KeepingBuffer(std::streambuf& sink) : sink_(sink) {}

  // Returns a copy made under the lock, so the caller's text stays the same if more is written
  // later.
  std::string kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 protected:
  // The class sets up no put area, so each single character written ends up here and is passed on
  // as a write of length one. An eof argument carries no character and is answered with a success
  // value.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      // The lock covers only the copy and is released before the sink is called, so a slow
      // terminal does not hold up kept(). The text is kept even if the sink then takes less of it.
      std::lock_guard lock(mutex_);
      kept_.append(s, static_cast<std::size_t>(n));
    }
    return sink_.sputn(s, n);
  }
  // Nothing is held back in this buffer, so a flush only has to reach the sink.
  int sync() override { return sink_.pubsync(); }

 private:
  std::streambuf& sink_;
  mutable std::mutex mutex_;
  std::string kept_;
};

// Drops every "\n" at the end but none inside: "a\nb\n\n" becomes "a\nb". The result points into
// the argument.
std::string_view withoutFinalLineEnds(std::string_view text) {
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  return text;
}

}  // namespace

Result<OutputMode> outputModeFrom(const config::Lookup& lookup) {
  const std::string raw = config::Getenv(lookup, "VORLIS_OUTPUT");
  // Only the comparison uses the normalised value, so " JSON " selects JSON; the error quotes the
  // raw text so that the user recognises it.
  const std::string value = text::lowerAscii(text::trimSpace(raw));
  if (value.empty() || value == "text") return OutputMode::kText;
  if (value == "json") return OutputMode::kJson;
  return fail("VORLIS_OUTPUT must be text or json, not {}", quote(raw));
}

JsonReport::JsonReport(std::optional<std::string> command) : command_(std::move(command)) {}

void JsonReport::set(std::string key, json::Value value) {
  members_.set(std::move(key), std::move(value));
}

json::Value& JsonReport::section(std::string_view key) {
  // A member that exists but is not an object is replaced by an empty one, losing its old value.
  // The reference returned points into members_, so finish with it before setting other members.
  if (json::Value* found = members_.find(key); found != nullptr && found->isObject()) return *found;
  members_.set(std::string(key), json::Value::object({}));
  return *members_.find(key);
}

void JsonReport::setError(std::string message) {
  error_ = std::move(message);
}

void JsonReport::reveal(std::string secret) {
  revealed_.push_back(std::move(secret));
}

json::Value JsonReport::document(int exitStatus, std::string_view errorText) const {
  json::Value::Object members;
  members.push_back({"version", json::Value::integer(kJsonOutputVersion)});
  members.push_back({"command", command_ ? json::Value::string(*command_) : json::Value::null()});
  members.push_back({"ok", json::Value::boolean(exitStatus == 0)});
  members.push_back({"exit_status", json::Value::integer(exitStatus)});
  // A message from setError wins over what was written to standard error.
  const std::string message = error_ ? *error_ : std::string(withoutFinalLineEnds(errorText));
  // Warnings written by a command that succeeded must not look like a failure, so exit status 0
  // never gives an error member, even with text at hand.
  if (exitStatus != 0 && !message.empty()) {
    members.push_back({"error", json::Value::object({
                                    {"message", json::Value::string(message)},
                                    {"exit_status", json::Value::integer(exitStatus)},
                                })});
  }
  // Copied without a search for duplicates, so commands must not set names used above, such as
  // "ok" or "version".
  for (const json::Member& member : members_.asObject())
    members.push_back(member);
  return json::Value::object(std::move(members));
}

void JsonReport::writeTo(std::ostream& out, int exitStatus, std::string_view errorText) const {
  // The output filter redacts as the text leaves it, so the secrets stay revealed until the whole
  // document has been flushed.
  std::vector<std::unique_ptr<SecretRegistry::Reveal>> reveals;
  for (const std::string& secret : revealed_)
    reveals.push_back(std::make_unique<SecretRegistry::Reveal>(processSecrets(), secret));
  out << renderJsonDocument(document(exitStatus, errorText)) << std::flush;
}

int runWithJsonOutput(std::optional<std::string> command, const Streams& io,
                      const std::function<int(const Streams&)>& body) {
  JsonReport report(std::move(command));
  // The stream below holds a pointer to this buffer, so the buffer must be declared first and
  // destroyed last.
  KeepingBuffer kept(*io.err.rdbuf());
  std::ostream err(&kept);
  // Progress goes straight to io.err while failure lines pass through the keeping buffer, so only
  // the latter can become the error message. The report pointer is also what tells nested code
  // that JSON mode is on.
  const int status = body(Streams{io.in, io.err, err, false, &report});
  err.flush();
  report.writeTo(io.out, status, kept.kept());
  return status;
}

int runWithJsonSwitch(bool json, std::string command, const Streams& io,
                      const std::function<int(const Streams&)>& body) {
  // A second wrapper inside a JSON run would write a second document, hence the test of io.json.
  if (json && io.json == nullptr) return runWithJsonOutput(std::move(command), io, body);
  return body(io);
}

std::optional<int> refuseJsonForInteractive(const Streams& io, std::string_view subject) {
  if (io.json == nullptr) return std::nullopt;
  // Under runWithJsonOutput this line is kept as well, so the refusal also becomes the document's
  // error message.
  io.err << subject
         << " asks its questions on the terminal and has no JSON output; run it without "
            "VORLIS_OUTPUT=json\n";
  return 1;
}

}  // namespace vorlis::cli
