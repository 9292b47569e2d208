#include "core/secrets.hpp"

#include <algorithm>
#include <vector>

#include "core/quote.hpp"

namespace vorlis {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The secret as it is, and as the escaping of messages would show it (inside double quotes, or as
// a bare visible field); empty when the secret is too short to register.
std::set<std::string> formsOf(std::string_view secret) {
  const std::string_view core = trimmed(secret);
  if (core.size() < kMinimumSecretLength) return {};
  std::set<std::string> forms{std::string(core), visible(core)};
  const std::string quoted = quote(core);
  forms.insert(quoted.substr(1, quoted.size() - 2));
  return forms;
}

}  // namespace

void SecretRegistry::add(std::string_view secret) {
  std::set<std::string> forms = formsOf(secret);
  if (forms.empty()) return;
  std::lock_guard lock(mutex_);
  forms_.merge(forms);
}

std::string SecretRegistry::redact(std::string_view text) const {
  std::vector<std::string_view> active;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& form : forms_) {
      if (!revealed_.contains(form)) active.push_back(form);
    }
  }
  if (active.empty()) return std::string(text);
  // Every occurrence of every form, overlapping ones included; overlapping or touching stretches are
  // merged so that one marker covers them and no part of any secret survives next to it.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::string_view form : active) {
    for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1))
      spans.emplace_back(at, at + form.size());
  }
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < spans.size();) {
    const std::size_t begin = spans[i].first;
    std::size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= end; ++i)
      end = std::max(end, spans[i].second);
    out.append(text.substr(written, begin - written));
    out += kRedactedMarker;
    written = end;
  }
  out.append(text.substr(written));
  return out;
}

SecretRegistry::Reveal::Reveal(SecretRegistry& registry, std::string_view secret)
    : registry_(registry), forms_(formsOf(secret)) {
  std::lock_guard lock(registry_.mutex_);
  for (const std::string& form : forms_)
    registry_.revealed_.insert(form);
}

SecretRegistry::Reveal::~Reveal() {
  std::lock_guard lock(registry_.mutex_);
  for (const std::string& form : forms_)
    registry_.revealed_.erase(registry_.revealed_.find(form));
}

SecretRegistry& processSecrets() {
  // Never destroyed: output written while the process exits is still redacted.
  static SecretRegistry* const registry = new SecretRegistry();
  return *registry;
}

}  // namespace vorlis
