/*
 * Checks the registry that replaces registered secrets in text with a fixed marker. Values go in
 * through add, which trims them and ignores short ones, and redact then covers each occurrence,
 * including escaped spellings and overlaps. A Reveal exempts one value from redaction while it is
 * in scope. Apart from that exemption, the tests use a registry of their own, so none depends on
 * what another has added.
 */
#include "core/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorlis {
namespace {

constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kToken = "IQoJb3JpZ2luX2VjEXAMPLETOKEN+abc/def==";

TEST(SecretRegistry, EveryOccurrenceBecomesTheSameMarker) {
  SecretRegistry secrets;
  secrets.add(kSecret);
  secrets.add(kToken);
  const std::string s(kSecret);
  const std::string t(kToken);
  // Two secrets back to back become a single marker, so the output does not tell how many there
  // were, while a newline between them keeps two. The first twenty characters alone are not a
  // registered value and pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nothing secret here", "nothing secret here"},
      {"secret " + s + " token " + t + ".", "secret [redacted] token [redacted]."},
      {s + s, "[redacted]"},
      {"a" + s + "\n" + s, "a[redacted]\n[redacted]"},
      // The short one and its neighbours: no prefix, suffix or length survives.
      {s.substr(0, 20), s.substr(0, 20)},
  };
  for (const auto& [input, want] : cases)
    EXPECT_EQ(secrets.redact(input), want) << input;
}

TEST(SecretRegistry, OverlappingSecretsLeaveNoPartBehind) {
  SecretRegistry secrets;
  // The two values share klmnopqrst. Replacing the first match alone would leave uvwxyz0123
  // readable, so overlapping matches are joined and covered by one marker.
  secrets.add("abcdefghijklmnopqrst");
  secrets.add("klmnopqrstuvwxyz0123");
  EXPECT_EQ(secrets.redact("<abcdefghijklmnopqrstuvwxyz0123>"), "<[redacted]>");
  EXPECT_EQ(secrets.redact("<klmnopqrstuvwxyz0123>"), "<[redacted]>");
}

TEST(SecretRegistry, ShortOrBlankValuesAreNeverSecrets) {
  SecretRegistry secrets;
  // Length counts after trimming: the padded value has 18 characters but only 12 without its
  // spaces, below the minimum of 16.
  for (std::string_view value : {"", " ", "x", "secret", "fifteen-chars15", "   padded-short   "})
    secrets.add(value);
  const std::string text = "x secret fifteen-chars15 padded-short";
  EXPECT_EQ(secrets.redact(text), text);
  // Sixteen characters, surrounded by white space, are a secret without the white space.
  secrets.add("  sixteen-chars-16\n");
  EXPECT_EQ(secrets.redact("[sixteen-chars-16]"), "[[redacted]]");
}

TEST(SecretRegistry, EscapedFormsOfASecretAreRedactedToo) {
  SecretRegistry secrets;
  // The literal is split so that the c of controls is not read as a further digit of the hex
  // escape.
  secrets.add(
      "odd\"secret\\with\x1b"
      "controls");
  EXPECT_EQ(secrets.redact(R"(quoted "odd\"secret\\with\x1bcontrols")"), R"(quoted "[redacted]")");
  EXPECT_EQ(secrets.redact(R"(bare odd"secret\with\x1bcontrols)"), "bare [redacted]");
}

TEST(SecretRegistry, ARevealShowsOneSecretForItsLifetime) {
  SecretRegistry secrets;
  secrets.add(kSecret);
  secrets.add(kToken);
  const std::string text = std::string(kSecret) + " " + std::string(kToken);
  {
    // The exemption lasts until the block closes, and the token stays redacted meanwhile.
    const SecretRegistry::Reveal reveal(secrets, kSecret);
    EXPECT_EQ(secrets.redact(text), std::string(kSecret) + " [redacted]");
  }
  EXPECT_EQ(secrets.redact(text), "[redacted] [redacted]");
}

}  // namespace
}  // namespace vorlis
