// The option parser over any argument list: it never crashes, a failed parse says why on the error
// stream, and the arguments it hands back are the tail of the list where parsing stopped.
//
// Input: the arguments, separated by zero bytes.
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/flags.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis;
  std::vector<std::string> args;
  std::string_view input = fuzz::text(data, size);
  while (!input.empty()) {
    const std::size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  bool yes = false;
  bool dryRun = true;
  std::string profile = "default";
  std::string output;
  OptionSet options("vorlis fuzz");
  options.addBool("yes", yes, "answer yes");
  options.addBool("dry-run", dryRun, "change nothing");
  options.addText("profile", profile, "the profile");
  options.addText("output", output, "the output form");

  std::ostringstream err;
  const Result<std::vector<std::string>> rest = options.parse(std::span<const std::string>(args), err);
  if (!rest) {
    FUZZ_REQUIRE(!err.str().empty());
    return 0;
  }
  FUZZ_REQUIRE(rest->size() <= args.size());
  FUZZ_REQUIRE(
      std::equal(rest->begin(), rest->end(), args.end() - static_cast<std::ptrdiff_t>(rest->size())));

  std::ostringstream none;
  (void)options.parseNoArguments(std::span<const std::string>(args), none);
  return 0;
}
