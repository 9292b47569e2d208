#pragma once
// The state directory: everything the emulator knows, in one JSON file written atomically, so the
// `awsemu` binary can stop and start again where it was.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "awsemu/core/runtime.hpp"
#include "core/error.hpp"

namespace awsemu {

// Writes <dir>/state.json: the clock offset, partition, accounts and keys, and `services`.
vorlis::Status writeStateFile(const std::filesystem::path& dir, const Runtime& runtime,
                              const nlohmann::json& services);
// Restores the runtime's part from <dir>/state.json and returns the services' part (null when the
// directory holds no state yet).
vorlis::Result<nlohmann::json> readStateFile(const std::filesystem::path& dir, Runtime& runtime);

}  // namespace awsemu
