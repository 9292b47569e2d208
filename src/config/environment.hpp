#pragma once
// Where settings come from besides the configuration file: environment variables, looked up through
// a replaceable function so that tests never touch the process environment, and the working
// directory that relative paths and the default configuration file are taken against.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::config {

// The value of an environment variable, or nullopt when it is unset (set-but-empty is "").
using Lookup = std::function<std::optional<std::string>(std::string_view)>;

struct Environment {
  Lookup lookup;
  // Absolute; empty means the process's current directory at the time of use.
  std::string workingDir;

  // The process environment and current directory.
  static Environment process();
  // No variable is set: every lookup yields nothing.
  static Environment none(std::string workingDir = {});

  // `path` made absolute against the working directory and cleaned lexically.
  Result<std::string> absolute(std::string_view path) const;
};

// The lookup for every VORLIS_* variable and AWS_REGION: the variable's value when it is set, even to
// an empty value; otherwise, for a VORLIS_ name, the value of the same name with the legacy PLOVIK_
// prefix; otherwise empty.
std::string Getenv(const Lookup& lookup, std::string_view name);
// The same on the process environment.
std::string Getenv(std::string_view name);

}  // namespace vorlis::config
