/*
 * Checks how a variable is looked up under its current prefix and then under the legacy one.
 * Getenv works through a lookup function that returns no value for an unset name, which keeps
 * unset apart from set but empty. The tests feed it a map, the real process environment and an
 * environment that holds nothing. The process test changes global state and removes its variables
 * at the end.
 */
#include "config/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace vorlis::config {
namespace {

TEST(Getenv, FallsBackToTheLegacyPrefixOnlyWhenTheVariableIsUnset) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string name;
    std::string want;
  };
  // An empty or blank current variable still counts as set and hides the legacy one. AWS_REGION
  // has no legacy twin, so PLOVIK_REGION is not consulted, and the prefix match is case-sensitive,
  // as vorlis_X shows.
  const std::vector<Case> cases = {
      {{{"VORLIS_DOMAIN", "a.com"}, {"PLOVIK_DOMAIN", "b.com"}}, "VORLIS_DOMAIN", "a.com"},
      {{{"PLOVIK_DOMAIN", "b.com"}}, "VORLIS_DOMAIN", "b.com"},
      {{{"VORLIS_DOMAIN", ""}, {"PLOVIK_DOMAIN", "b.com"}}, "VORLIS_DOMAIN", ""},
      {{{"VORLIS_DOMAIN", " "}, {"PLOVIK_DOMAIN", "b.com"}}, "VORLIS_DOMAIN", " "},
      {{}, "VORLIS_DOMAIN", ""},
      {{{"PLOVIK_REGION", "eu-west-1"}}, "AWS_REGION", ""},
      {{{"AWS_REGION", "eu-west-1"}}, "AWS_REGION", "eu-west-1"},
      {{{"PLOVIK_UPLOAD_FILE", "a.html"}}, "VORLIS_UPLOAD_FILE", "a.html"},
      {{{"PLOVIK_X", "1"}}, "vorlis_X", ""},
  };
  for (const Case& c : cases) {
    // Returning nullopt for an absent name matters: an empty string would look like a variable set
    // to nothing and block the fallback.
    const Lookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.vars.find(name);
      if (found == c.vars.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(Getenv(lookup, c.name), c.want) << c.name << " from " << ::testing::PrintToString(c.vars);
  }
}

TEST(Getenv, ProcessEnvironmentIsTheDefault) {
  ::unsetenv("VORLIS_TEST_PROBE");
  ::setenv("PLOVIK_TEST_PROBE", "legacy", 1);
  EXPECT_EQ(Getenv("VORLIS_TEST_PROBE"), "legacy");
  ::setenv("VORLIS_TEST_PROBE", "", 1);
  // Now set to the empty string, the current variable wins over "legacy", which is still in the
  // environment.
  EXPECT_EQ(Getenv(Environment::process().lookup, "VORLIS_TEST_PROBE"), "");
  ::unsetenv("VORLIS_TEST_PROBE");
  ::unsetenv("PLOVIK_TEST_PROBE");
}

TEST(Getenv, NoneSetsNothing) {
  const Environment env = Environment::none("/tmp");
  EXPECT_EQ(Getenv(env.lookup, "VORLIS_DOMAIN"), "");
  // The path is joined to the given directory and its ".." is folded, so /tmp/a/../b becomes
  // /tmp/b.
  EXPECT_EQ(*env.absolute("a/../b"), "/tmp/b");
}

}  // namespace
}  // namespace vorlis::config
