// The inspection commands plan, status, doctor and verify: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runPlan(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("plan", io);
}

int runStatus(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("status", io);
}

int runDoctor(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("doctor", io);
}

int runVerify(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("verify", io);
}

}  // namespace vorlis::cli
