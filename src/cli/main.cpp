// Process entry: one root context that the first interrupt cancels, one command, its exit status.

#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/context.hpp"

int main(int argc, char** argv) {
  vorlis::Context root = vorlis::installSignalWatch();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorlis::cli::run(root, args);
}
