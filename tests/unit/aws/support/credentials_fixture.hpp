#pragma once
// A fake home directory and environment for the credential sources: files under a fresh
// temporary directory, variables in a map that the sources read through an EnvLookup.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "aws/endpoints.hpp"

namespace vorlis::testing {

class CredentialsHome {
 public:
  CredentialsHome();
  ~CredentialsHome();
  CredentialsHome(const CredentialsHome&) = delete;
  CredentialsHome& operator=(const CredentialsHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Writes `text` to `relative` below the home directory (creating directories) and returns the path.
  std::filesystem::path write(std::string_view relative, std::string_view text) const;
  void config(std::string_view text) const { write(".aws/config", text); }
  void credentials(std::string_view text) const { write(".aws/credentials", text); }

  // Sets HOME to the directory, and AWS_EC2_METADATA_DISABLED so that a test never reaches a real
  // metadata service unless it asks for one.
  std::map<std::string, std::string> env;
  aws::EnvLookup lookup() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace vorlis::testing
