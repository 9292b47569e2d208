// "config": with no further word the wizard runs as "config init" would with no options; "init" and
// "check" run the wizard and the check with the arguments after them.

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"

namespace vorlis::cli {

int runConfig(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  if (args.empty()) return runConfigInit(ctx, {}, io);
  if (args[0] == "init") return runConfigInit(ctx, args.subspan(1), io);
  if (args[0] == "check") return runConfigCheck(ctx, args.subspan(1), io);
  io.err << "Usage: vorlis config [init [--output path] [--force] | check [--file path]]\n";
  return kExitFailure;
}

}  // namespace vorlis::cli
