/*
 * Hashes, authenticates, encodes and decodes bytes, with OpenSSL doing the SHA-256, HMAC and
 * random work. The one-shot hash functions each run a fresh `Sha256` through update and finish,
 * and the hex and Base64 text overloads only view their characters as unsigned bytes before
 * calling the span overload. Decoders return nullopt for the whole input at the first fault, while
 * the random functions report failure through `Status` or `Result`, so partial output does not
 * reach the caller.
 */
#include "core/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "core/text.hpp"

namespace vorlis::crypto {

// Defined here so that OpenSSL types stay out of the header. It owns the context, and
// EVP_MD_CTX_free accepts null, so destruction works even when allocation failed.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // If this throws, `impl_` is already constructed and its destructor still frees the context.
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();  // only when the process is out of memory
  }
}

// Defaulted here because unique_ptr can delete Impl only where that type is complete. A moved-from
// hasher has no Impl and must be assigned a new one before it hashes again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// Empty input leaves the digest unchanged and may carry a null data pointer, so it never reaches
// OpenSSL.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  // SHA-256 writes exactly the 32 bytes that a Digest holds, so `len` is not needed afterwards.
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  return out;
}

Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256Hex(std::string_view bytes) {
  return hexEncode(sha256(bytes));
}

Digest hmacSha256(std::span<const std::uint8_t> key, std::string_view message) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
  return out;
}

Digest hmacSha256(std::string_view key, std::string_view message) {
  // The explicit span of bytes selects the other overload, so this does not call itself.
  return hmacSha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), message);
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first: 0xa7 becomes 'a' then '7'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string hexEncode(std::string_view bytes) {
  return hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text) {
  // An even length guarantees that text[i + 1] exists below. Empty text is valid and gives an
  // empty vector.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = text::hexValue(text[i]);
    int lo = text::hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indices: 01 02 03 gives 0, 16,
    // 8, 3, hence "AQID".
    std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes may remain. The missing ones count as zero bits: 01 gives "AQ==", 01 02 gives
  // "AQI=".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {
// Inverse of the encoder's alphabet. '=' yields -1, so padding is rejected wherever the decoder
// has not counted it as such.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the final group. In "A=Q=" only the last sign counts, and
    // the earlier '=' then fails the lookup.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int d = 0;
      if (j >= 4 - static_cast<std::size_t>(pad)) {
        // Padding adds six zero bits, which keeps the real digits at their places in the 24-bit
        // group.
        d = 0;
      } else {
        d = base64Value(text[i + j]);
        if (d < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    // "AQ==" gives v = 0x010000 and one byte, 01. "AR==" gives 0x011000, whose leftover bits make
    // the check below reject it.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    // Non-canonical encodings leave bits set in the padding position.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

Status randomBytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return fail("read secure random bytes: the random source failed");
  }
  return {};
}

Result<std::string> randomHex(std::size_t n) {
  std::vector<std::uint8_t> buf(n);
  // Returns before encoding if the source fails, so a partly filled buffer never becomes a string.
  VORLIS_TRY(randomBytes(buf));
  return hexEncode(buf);
}

}  // namespace vorlis::crypto
