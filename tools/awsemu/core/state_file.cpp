/*
 * Saves the emulator's state as one JSON object and restores it. `writeStateFile` fills a
 * temporary file and renames it over state.json, so a failed write leaves the earlier state in
 * place. `readStateFile` changes the runtime directly and hands the services' part back to its
 * caller.
 */
#include "awsemu/core/state_file.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace awsemu {

vorlis::Status writeStateFile(const std::filesystem::path& dir, const Runtime& runtime,
                              const nlohmann::json& services) {
  auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(runtime.clock().offset()).count();
  nlohmann::json state = {{"version", 1},
                          {"clock_offset_ms", offset},
                          {"partition", runtime.partition()},
                          {"accounts", runtime.accounts().save()},
                          {"services", services}};
  std::filesystem::path target = dir / "state.json";
  // It sits in the same directory because a rename is atomic only within one file system; the
  // process id keeps two writers apart.
  std::filesystem::path temp = dir / ("state.json.tmp-" + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << state.dump();
    // Flushing brings buffered write errors out before the test below, and the scope closes the
    // file before the rename.
    out.flush();
    if (!out) return vorlis::fail("write emulator state {}", temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) return vorlis::fail("replace emulator state {}: {}", target.string(), ec.message());
  return {};
}

vorlis::Result<nlohmann::json> readStateFile(const std::filesystem::path& dir, Runtime& runtime) {
  std::filesystem::path file = dir / "state.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json();
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad text gives a discarded value, tested below before the runtime
  // is touched.
  nlohmann::json state = nlohmann::json::parse(text.str(), nullptr, false);
  if (state.is_discarded() || !state.is_object())
    return vorlis::fail("emulator state {} is not valid JSON", file.string());
  // A missing offset resets the clock's to 0, whereas a missing partition or accounts entry leaves
  // the runtime's value alone.
  runtime.clock().setOffset(std::chrono::milliseconds(state.value("clock_offset_ms", std::int64_t{0})));
  if (state.contains("partition")) runtime.setPartition(state["partition"].get<std::string>());
  if (state.contains("accounts")) runtime.accounts().load(state["accounts"]);
  return state.value("services", nlohmann::json());
}

}  // namespace awsemu
