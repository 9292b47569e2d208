#pragma once
// A real temporary directory as working directory and site, and an environment of our own.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/config.hpp"

namespace vorlis::config::testing {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest();
  ~ConfigTest() override;

  // The working directory of every load (absolute, link-resolved).
  const std::string& root() const { return root_; }
  std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  // Creates the file (and its directories) below root().
  void write(std::string_view relative, std::string_view content = "x") const;
  void makeDir(std::string_view relative) const;
  void symlink(std::string_view target, std::string_view relative) const;

  // The variables that every successful case needs.
  void setRequired() {
    env["AWS_REGION"] = "eu-west-1";
    env["VORLIS_DOMAIN"] = "example.com";
  }

  Environment environment() const;
  Result<Config> loadInfrastructure() const { return LoadInfrastructure(environment()); }
  Result<Config> load() const { return Load(environment()); }

  // Variables that are set; absent names are unset.
  std::map<std::string, std::string, std::less<>> env;

 private:
  std::string root_;
};

// The message of a failed load, or "ok".
std::string outcome(const Result<Config>& result);

}  // namespace vorlis::config::testing
