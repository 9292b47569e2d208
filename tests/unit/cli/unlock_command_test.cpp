// The unlock command's option handling: its usage line and the refusal without --yes, decided before
// the configuration is loaded (so no "configuration error" can appear, whatever the environment).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"

namespace vorlis::cli {
namespace {

const std::string kUnlock = "Usage: vorlis unlock --yes <lease-owner>\n";
constexpr const char* kOwner = "0123456789abcdef0123456789abcdef";

TEST(UnlockCommand, RefusalsBeforeAnythingIsLoaded) {
  const struct {
    std::vector<std::string> args;
    std::string err;  // its end
  } cases[] = {
      {{"unlock"}, kUnlock},
      {{"unlock", "--yes"}, kUnlock},
      {{"unlock", "--yes", ""}, kUnlock},
      {{"unlock", kOwner}, "unlock requires --yes\n"},
      {{"unlock", "--yes=false", kOwner}, "unlock requires --yes\n"},
      // Parsing stops at the owner: an option after it is a second argument.
      {{"unlock", kOwner, "--yes"}, kUnlock},
      {{"unlock", "--yes", kOwner, kOwner}, kUnlock},
      {{"unlock", "--force", kOwner}, kUnlock},
      {{"unlock", "-h"}, kUnlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run(Context::background(), c.args, Streams{in, out, err}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().ends_with(c.err)) << err.str();
    EXPECT_EQ(err.str().find("configuration error"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace vorlis::cli
