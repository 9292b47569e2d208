/*
 * Supplies random bytes and hex strings, ending the process if the random source fails.
 */
#include "awsemu/core/random.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/crypto.hpp"

namespace awsemu {

void fillRandom(std::span<std::uint8_t> out) {
  if (auto filled = vorlis::crypto::randomBytes(out); !filled) {
    fmt::print(stderr, "awsemu: the secure random source failed: {}\n", filled.error());
    std::abort();
  }
}

// The string serves as the raw byte buffer first; 16 bytes come back as 32 digits.
std::string randomHexDigits(std::size_t bytes) {
  std::string buffer(bytes, '\0');
  std::span<std::uint8_t> view(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  fillRandom(view);
  return vorlis::crypto::hexEncode(view);
}

}  // namespace awsemu
