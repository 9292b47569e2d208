/*
 * Computes S3 checksums as text. A hash runs through OpenSSL into raw digest bytes, while a CRC is
 * calculated here as an integer and laid out big-endian, and both are then hex or base64 encoded.
 * Nothing is kept between calls.
 */
#include "awsemu/services/s3/checksums.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/crypto.hpp"

namespace awsemu::s3 {

namespace {

std::vector<std::uint8_t> digest(const EVP_MD* md, std::string_view bytes) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  // The buffer starts at OpenSSL's maximum digest size and is cut to the length reported, e.g. 16
  // bytes for MD5 and 32 for SHA-256.
  out.resize(len);
  return out;
}

// Reflected CRC of `Width` bits with the given reflected polynomial, initial value all ones and
// final inversion (CRC-32, CRC-32C and CRC-64/NVME all have this shape).
template <class T>
T reflectedCrc(T poly, std::string_view bytes) {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = static_cast<T>(i);
    // Eight shifts give the remainder of one byte: 128 moves down to 1 in seven steps, and the
    // eighth leaves exactly poly.
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? static_cast<T>((c >> 1) ^ poly) : static_cast<T>(c >> 1);
    table[i] = c;
  }
  T crc = static_cast<T>(~T{0});
  for (unsigned char b : bytes)
    crc = static_cast<T>(table[(crc ^ b) & 0xFF] ^ (crc >> 8));
  // Empty input skips the loop, so all ones invert to 0.
  return static_cast<T>(~crc);
}

template <class T>
std::string bigEndianBase64(T value) {
  std::array<std::uint8_t, sizeof(T)> out{};
  // The highest byte goes first whatever the host's byte order: 0x01020304 gives 01 02 03 04,
  // encoded as "AQIDBA==".
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  return vorlis::crypto::base64Encode(out);
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  return vorlis::crypto::hexEncode(digest(EVP_md5(), bytes));
}

std::string md5Base64(std::string_view bytes) {
  return vorlis::crypto::base64Encode(digest(EVP_md5(), bytes));
}

std::optional<std::string> checksumBase64(std::string_view algorithm, std::string_view bytes) {
  if (algorithm == "SHA256") return vorlis::crypto::base64Encode(digest(EVP_sha256(), bytes));
  if (algorithm == "SHA1") return vorlis::crypto::base64Encode(digest(EVP_sha1(), bytes));
  if (algorithm == "CRC32") return bigEndianBase64(reflectedCrc<std::uint32_t>(0xEDB88320u, bytes));
  if (algorithm == "CRC32C") return bigEndianBase64(reflectedCrc<std::uint32_t>(0x82F63B78u, bytes));
  if (algorithm == "CRC64NVME")
    return bigEndianBase64(reflectedCrc<std::uint64_t>(0x9A6C9329AC4BC9B5ull, bytes));
  return std::nullopt;
}

}  // namespace awsemu::s3
