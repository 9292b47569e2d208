#pragma once
// The secrets a run holds (AWS secret access keys, session tokens, the Namecheap API key) and their
// removal from text before it is written anywhere a person or a log can read it. Every occurrence
// of a registered secret becomes the one fixed marker "[redacted]", which tells neither the
// secret's length nor any part of it.
//
// Values shorter than `kMinimumSecretLength` are never registered: such a string is likely to occur
// by chance in ordinary output (a word, a number, a short id), so replacing it would mangle reports
// while protecting nothing real. Every genuine credential of these kinds is far longer (AWS secret
// keys have 40 characters, session tokens hundreds, Namecheap API keys 32).
//
// `processSecrets()` is the one process-wide instance, a deliberate exception to the rule against
// global mutable state. The output it guards is process-wide (the standard output and error
// descriptors), and the secrets arrive at every depth: from the environment at start, from the
// credential chain's sources (shared files, credential_process, single sign-on, STS, container and
// instance roles) whenever a credential is first resolved or refreshed, possibly on a background
// thread such as the lease heartbeat and under contexts made afresh for clean-up, from the login
// prompt, and from IAM when bootstrap-user creates a key. A registry handed down by hand through each
// of those constructors would fail open on the first path that forgot it; one registry that only
// ever grows, guarded by its own lock, cannot.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vorlis {

inline constexpr std::string_view kRedactedMarker = "[redacted]";
inline constexpr std::size_t kMinimumSecretLength = 16;

class SecretRegistry {
 public:
  // Registers `secret` (ignored when shorter than kMinimumSecretLength after trimming surrounding
  // white space) together with the escaped forms under which messages may show it. Thread-safe.
  void add(std::string_view secret);

  // `text` with every registered secret replaced by the marker. Occurrences that overlap or touch
  // share one marker, so that no part of any secret survives beside it.
  std::string redact(std::string_view text) const;

  // While a `Reveal` lives, `secret` is written as it is: for output whose whole point is that
  // secret (credentials printed on explicit request). Other secrets stay redacted.
  class Reveal {
   public:
    Reveal(SecretRegistry& registry, std::string_view secret);
    Reveal(const Reveal&) = delete;
    Reveal& operator=(const Reveal&) = delete;
    ~Reveal();

   private:
    SecretRegistry& registry_;
    std::set<std::string> forms_;
  };

 private:
  mutable std::mutex mutex_;
  std::set<std::string> forms_;
  std::multiset<std::string> revealed_;
};

// The registry of this process (see above).
SecretRegistry& processSecrets();

}  // namespace vorlis
