/*
 * Gives a credential test its own home directory, removed with the object, and a variable lookup
 * that reads the object's map instead of the process environment.
 */
#include "support/credentials_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vorlis::testing {

CredentialsHome::CredentialsHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-creds-XXXXXX").string();
  // mkdtemp fills in the X's in this buffer, so pattern holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  env["HOME"] = dir_.string();
  env["AWS_EC2_METADATA_DISABLED"] = "true";
}

CredentialsHome::~CredentialsHome() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path CredentialsHome::write(std::string_view relative, std::string_view text) const {
  std::filesystem::path path = dir_ / std::string(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

aws::EnvLookup CredentialsHome::lookup() const {
  // The lambda captures this, so the object must outlive it; env is read at each call, so later
  // changes are seen.
  return [this](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace vorlis::testing
