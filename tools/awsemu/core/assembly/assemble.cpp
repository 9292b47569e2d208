// The whole emulator: the core services and those of tools/awsemu/services/.
#include "awsemu/core/emulator.hpp"

namespace awsemu {

void assembleAll(ServiceRegistry& registry, Runtime& runtime) {
  registerCoreServices(registry, runtime);
  registerServices(registry, runtime);
}

vorlis::Result<std::unique_ptr<Emulator>> startEmulator(Options options) {
  return Emulator::start(std::move(options), assembleAll);
}

}  // namespace awsemu
