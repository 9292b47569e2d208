// Credentials from outside: the shared config and credentials files, a credential process's output
// and a credential endpoint's document all read any bytes or refuse them; and a value written into
// a credentials file reads back from the shell as exactly that value.
//
// Input: the text of the config file, a zero byte, the text of the credentials file (without a
// zero byte, the input is both). The whole input is also the process output and the document.
#include <optional>
#include <string>

#include "aws/credentials/files.hpp"
#include "aws/credentials/process.hpp"
#include "aws/credentials/remote.hpp"
#include "bootstrap/credentials_file.hpp"
#include "fuzz_check.hpp"

namespace {

// What a POSIX shell makes of a word made of single-quoted parts and the "'"'"'" sequences that
// stand for a quote; nullopt when the word holds anything else.
std::optional<std::string> shellWord(std::string_view word) {
  std::string out;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      const std::size_t end = word.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(word.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word[i] == '"') {
      const std::size_t end = word.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view inner = word.substr(i + 1, end - i - 1);
      if (inner.find_first_of("$`\\!") != std::string_view::npos) return std::nullopt;
      out.append(inner);
      i = end + 1;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis;
  const std::string_view input = fuzz::text(data, size);
  const auto [config, credentials] = fuzz::twoTexts(input);

  const aws::SharedConfig merged = aws::mergeSharedConfig(aws::parseIni(config), aws::parseIni(credentials));
  for (const auto& [name, section] : merged.profiles) {
    FUZZ_REQUIRE(merged.profile(name) != nullptr);
    for (const auto& [key, value] : section) {
      const std::optional<std::string> found = aws::sectionValue(&section, key);
      FUZZ_REQUIRE(found.has_value() == !value.empty());
    }
  }

  (void)aws::parseCredentialProcessOutput(input, "fuzz");
  (void)aws::parseCredentialDocument(input, "fuzz");

  if (input.find('\0') == std::string_view::npos) {
    const std::optional<std::string> back = shellWord(bootstrap::shellQuote(input));
    FUZZ_REQUIRE(back.has_value() && *back == input);
  }
  return 0;
}
