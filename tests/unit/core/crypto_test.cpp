/*
 * Compares the hash, the HMAC and the text codecs with known answers, and checks that the decoders
 * refuse malformed text. Encoders return plain strings, while the decoders and randomHex return
 * results that can fail.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

namespace vorlis::crypto {
namespace {

TEST(Crypto, Sha256KnownAnswersOneShotAndStreaming) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Uneven pieces, one of them empty, must give the digest of the whole "abc".
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view(""));
  h.update(std::string_view("bc"));
  EXPECT_EQ(hexEncode(h.finish()), sha256Hex("abc"));
}

TEST(Crypto, HmacSha256Rfc4231Case2) {
  EXPECT_EQ(hexEncode(hmacSha256(std::string_view("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HexAndBase64RoundTripAndRejectMalformed) {
  struct Case {
    std::string raw, b64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.raw), c.b64);
    auto decoded = base64Decode(c.b64);
    ASSERT_TRUE(decoded.has_value()) << c.b64;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.raw);
  }
  // Zh== fails although its length and padding are right: h is 33, and its low four bits, which
  // carry no data, are not zero.
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v!A==", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(hexEncode(std::string_view("\x01\xab")), "01ab");
  EXPECT_EQ(*hexDecode("01AB"), (std::vector<std::uint8_t>{0x01, 0xab}));
  EXPECT_FALSE(hexDecode("0").has_value());
  EXPECT_FALSE(hexDecode("0g").has_value());
}

TEST(Crypto, RandomHexHasRequestedLengthAndVaries) {
  auto a = randomHex(16);
  auto b = randomHex(16);
  ASSERT_TRUE(a && b);
  // Two hex digits per byte, so 16 bytes give 32.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vorlis::crypto
