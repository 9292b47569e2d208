#pragma once
// SHA-256 (one-shot and streaming), HMAC-SHA256, lower-case hexadecimal, Base64 and a
// cryptographically secure random source, on OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlis::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. `finish` may be called once; the hasher is spent afterwards.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Digest sha256(std::string_view bytes);
Digest sha256(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

Digest hmacSha256(std::span<const std::uint8_t> key, std::string_view message);
Digest hmacSha256(std::string_view key, std::string_view message);

std::string hexEncode(std::span<const std::uint8_t> bytes);
std::string hexEncode(std::string_view bytes);
// Decodes hexadecimal of either case; nullopt on odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text);

// Standard Base64 with padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);
// Strict standard Base64 with padding; nullopt on any malformed input.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Fills `out` from the operating system's secure random source.
Status randomBytes(std::span<std::uint8_t> out);
// `n` random bytes as 2n lower-case hexadecimal digits.
Result<std::string> randomHex(std::size_t n);

}  // namespace vorlis::crypto
