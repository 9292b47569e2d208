/*
 * Answers `version` and `--version` with the build version and status 0; any other first argument,
 * or none, gets status 1.
 */
#include "cli/run.hpp"

#include <cstdio>

namespace vorlis::cli {

extern const char* const kBuildVersion;

int run(const Context&, std::span<const std::string> args) {
  if (!args.empty() && (args[0] == "version" || args[0] == "--version")) {
    std::printf("vorlis %s\n", kBuildVersion);
    return 0;
  }
  std::fputs("vorlis: not available in this build\n", stderr);
  return 1;
}

}  // namespace vorlis::cli
