/*
 * Gives each config test a scratch directory on disk and a map that stands for the process
 * environment. The constructor makes the directory, the helpers create entries below it, and
 * environment() bundles both for the loaders.
 */
#include "config_fixture.hpp"

#include <filesystem>
#include <fstream>

namespace vorlis::config::testing {

ConfigTest::ConfigTest() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-config-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  root_ = std::filesystem::canonical(pattern).string();
}

ConfigTest::~ConfigTest() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void ConfigTest::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path file = path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

void ConfigTest::makeDir(std::string_view relative) const {
  std::filesystem::create_directories(path(relative));
}

void ConfigTest::symlink(std::string_view target, std::string_view relative) const {
  std::filesystem::create_symlink(std::string(target), path(relative));
}

Environment ConfigTest::environment() const {
  // The lambda reads env through this at lookup time, so the Environment must not outlive the
  // fixture.
  return Environment{[this](std::string_view name) -> std::optional<std::string> {
                       const auto found = env.find(name);
                       if (found == env.end()) return std::nullopt;
                       return found->second;
                     },
                     root_};
}

std::string outcome(const Result<Config>& result) {
  return result ? "ok" : result.error().message();
}

}  // namespace vorlis::config::testing
