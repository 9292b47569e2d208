/*
 * Checks the decision whether to put an earlier inline policy back. It compares the current policy
 * with the snapshot taken before and with the document this run installed, by meaning and not by
 * text. A restore is allowed only over the installed document, so a change made by someone else is
 * not overwritten.
 */
#include "bootstrap/policy_restore.hpp"

#include <gtest/gtest.h>

namespace vorlis::bootstrap {
namespace {

constexpr std::string_view kOurs =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";
// The same policy as kOurs with other key order and spacing, which a plain string comparison would
// take for a foreign one.
constexpr std::string_view kOursReordered =
    R"({ "Statement": [ {"Resource":"*", "Action":"s3:GetObject", "Effect":"Allow"} ], "Version": "2012-10-17" })";
constexpr std::string_view kBroad =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";

// A default-constructed snapshot, in contrast, stands for a user without the policy.
InlinePolicySnapshot present(std::string_view document) {
  return {true, std::string(document)};
}

// If current and prior already agree, the answer is false. No prior snapshot at all is refused
// even over our own policy, unlike a snapshot saying that there was none, which allows the
// restore.
TEST(PolicyRestore, RestoresOnlyOverThePolicyThisRunInstalled) {
  struct Case {
    const char* name;
    InlinePolicySnapshot current;
    std::optional<InlinePolicySnapshot> prior;
    std::optional<bool> required;  // nullopt: refused
  } cases[] = {
      {"already the prior policy", present(kBroad), present(kBroad), false},
      {"both absent", InlinePolicySnapshot{}, InlinePolicySnapshot{}, false},
      {"ours over a broader prior", present(kOursReordered), present(kBroad), true},
      {"ours over no prior policy", present(kOurs), InlinePolicySnapshot{}, true},
      {"someone else's policy", present(R"({"Version":"2012-10-17","Statement":[]})"), present(kBroad),
       std::nullopt},
      {"removed by someone else", InlinePolicySnapshot{}, present(kBroad), std::nullopt},
      {"no prior snapshot", present(kOurs), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto required = policyRestoreRequired(c.current, c.prior, kOurs);
    // Tests whether an answer is expected, not what it is, so rows that expect false take this
    // branch too.
    if (c.required) {
      ASSERT_TRUE(required) << c.name << ": " << required.error().message();
      EXPECT_EQ(*required, *c.required) << c.name;
    } else {
      EXPECT_FALSE(required) << c.name;
    }
  }
  // "{}" is valid JSON that matches neither document, so it reaches the comparison and is reported
  // as a concurrent change, while "{" below already fails to parse.
  auto concurrent = policyRestoreRequired(present("{}"), present(kBroad), kOurs);
  EXPECT_EQ(concurrent.error().message(),
            "inline site policy changed concurrently after Bootstrap installed its policy");
  auto broken = policyRestoreRequired(present("{"), present(kBroad), kOurs);
  // Searching backwards from position 0 finds the text only at the very start, so this checks the
  // prefix and leaves the parser's own wording open.
  EXPECT_EQ(broken.error().message().rfind(
                "compare current and prior inline site policies: canonicalize first policy: ", 0),
            0u);
}

}  // namespace
}  // namespace vorlis::bootstrap
