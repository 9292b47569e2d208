/*
 * Settings are read through a replaceable lookup, with a fallback from the current variable prefix
 * to the legacy one. process() wires in the real environment, while none() answers with nothing. A
 * working directory, when set, replaces the process's own as the base for relative paths.
 */
#include "config/environment.hpp"

#include <cstdlib>

#include "core/paths.hpp"

namespace vorlis::config {
namespace {

constexpr std::string_view kPrefix = "VORLIS_";
constexpr std::string_view kLegacyPrefix = "PLOVIK_";

std::optional<std::string> processLookup(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Environment Environment::process() {
  return Environment{processLookup, {}};
}

Environment Environment::none(std::string workingDir) {
  return Environment{[](std::string_view) { return std::optional<std::string>(); }, std::move(workingDir)};
}

Result<std::string> Environment::absolute(std::string_view path) const {
  if (workingDir.empty()) return paths::absolute(path);
  return paths::absoluteFrom(workingDir, path);
}

std::string Getenv(const Lookup& lookup, std::string_view name) {
  if (!lookup) return {};
  if (std::optional<std::string> value = lookup(name)) return *value;
  if (!name.starts_with(kPrefix)) return {};
  // VORLIS_DOMAIN becomes PLOVIK_DOMAIN here; AWS_REGION lacks the prefix and has already returned
  // empty.
  std::string legacy(kLegacyPrefix);
  legacy += name.substr(kPrefix.size());
  return lookup(legacy).value_or(std::string());
}

std::string Getenv(std::string_view name) {
  return Getenv(processLookup, name);
}

}  // namespace vorlis::config
