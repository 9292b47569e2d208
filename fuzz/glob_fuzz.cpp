// Glob patterns over any pattern and name: matching never crashes, a malformed pattern is refused
// whatever the name, "*" matches exactly the names without a slash, and a name with every ASCII
// character escaped matches that name and nothing longer.
//
// Input: the pattern, a zero byte, the name (without a zero byte, the input is both).
#include <string>

#include "core/glob.hpp"
#include "fuzz_check.hpp"

namespace {

std::string escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis;
  const auto [pattern, name] = fuzz::twoTexts(fuzz::text(data, size));

  const Result<bool> matched = globMatch(pattern, name);
  const Status valid = validateGlob(pattern);
  FUZZ_REQUIRE(matched.has_value() == valid.has_value());
  if (!matched) FUZZ_REQUIRE(is(matched.error(), ErrBadPattern));

  const Result<bool> star = globMatch("*", name);
  FUZZ_REQUIRE(star.has_value() && *star == (name.find('/') == std::string_view::npos));

  const std::string literal = escaped(name);
  const Result<bool> self = globMatch(literal, name);
  FUZZ_REQUIRE(self.has_value() && *self);
  const Result<bool> longer = globMatch(literal, std::string(name) + "x");
  FUZZ_REQUIRE(longer.has_value() && !*longer);
  return 0;
}
