#pragma once
// Random bytes for the identifiers, keys, secrets and version ids the emulator hands out. Without a
// working secure random source it could only hand out the same ones again, so a failure of the
// source ends the process with the reason instead of going on with predictable values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace awsemu {

void fillRandom(std::span<std::uint8_t> out);
// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits.
std::string randomHexDigits(std::size_t bytes);

}  // namespace awsemu
