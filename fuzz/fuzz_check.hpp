#pragma once
// What every fuzz target shares: the input as text, and the check of a property that must hold for
// every input. A failed check prints what failed and aborts, which libFuzzer reports as a crash and
// keeps the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vorlis::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input of two texts: up to the first NUL byte, and after it (the whole input twice without one).
struct TwoTexts {
  std::string_view first;
  std::string_view second;
};
inline TwoTexts twoTexts(std::string_view input) {
  const std::size_t split = input.find('\0');
  return {input.substr(0, split), split == std::string_view::npos ? input : input.substr(split + 1)};
}

[[noreturn]] inline void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::abort();
}

}  // namespace vorlis::fuzz

#define FUZZ_REQUIRE(condition) \
  ((condition) ? (void)0 : ::vorlis::fuzz::violated(#condition, __FILE__, __LINE__))
