// The destroy command's option handling: anything but its two switches ends with the usage line, before
// the configuration is loaded.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"

namespace vorlis::cli {
namespace {

const std::string kDestroyUsage = "Usage: vorlis destroy [--retain-bucket] [--yes]\n";

TEST(DestroyCommand, ArgumentsOtherThanItsSwitchesPrintTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"destroy", "everything"},
      {"destroy", "--yes", "--", "now"},
      {"destroy", "--force"},
      {"destroy", "--retain-bucket=maybe"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run(Context::background(), args, Streams{in, out, err}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().ends_with(kDestroyUsage)) << err.str();
    EXPECT_EQ(err.str().find("configuration error"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace vorlis::cli
