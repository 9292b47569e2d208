// The filter in front of the standard streams: secrets become the marker even when written in
// pieces, what a terminal would act on becomes a visible escape, and a flushed prompt appears at
// once without splitting a character.

#include "cli/safe_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace vorlis::cli {
namespace {

// Sends text through the filter into in-memory buffers and compares the exact bytes that come out,
// at moments chosen to show what is still held back. Text waits in the filter until a line feed, a
// flush, a terminal control or the end of the filter releases it, and that wait is what lets a
// secret split over several writes be recognized. The last tests put the filter on the real
// standard streams and fill the registry from environment variables.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

class SafeOutput : public ::testing::Test {
 protected:
  // The registry and the sink belong to the fixture, so they outlive the filter each test creates
  // on its stack.
  SafeOutput() { secrets_.add(kSecret); }
  SecretRegistry secrets_;
  std::stringbuf sink_;
};

TEST_F(SafeOutput, ASecretWrittenInPiecesIsStillRedacted) {
  {
    SafeOutputBuffer buffer(sink_, secrets_);
    std::ostream out(&buffer);
    const std::string secret(kSecret);
    // The secret is cut after 7 and after 27 characters, so no single write contains it whole.
    out << "upload failed: S3 PutObject: AccessDenied (HTTP 403): key " << secret.substr(0, 7);
    out << secret.substr(7, 20);
    out << secret.substr(27) << " is wrong\n";
    EXPECT_EQ(sink_.str(), "upload failed: S3 PutObject: AccessDenied (HTTP 403): key [redacted] is wrong\n");
    // No line feed follows, so this text is checked only after the scope has destroyed the filter.
    out << "tail " << secret;
  }
  // What is left is written when the buffer ends.
  EXPECT_TRUE(sink_.str().ends_with("\ntail [redacted]")) << sink_.str();
}

TEST_F(SafeOutput, ControlsBecomeEscapesWhileLineEndsAndTabsPass) {
  SafeOutputBuffer buffer(sink_, secrets_);
  std::ostream out(&buffer);
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and "31" would become part of it.
  out << "upload\t12\tx\x1b[2J\x1b[H.html\n"
      << "over\rwrite\x7f \xc2\x9b"
         "31m \xff\n";
  EXPECT_EQ(sink_.str(),
            "upload\t12\tx\\x1b[2J\\x1b[H.html\n"
            "over\\rwrite\\x7f \\u009b31m \\xff\n");
}

TEST_F(SafeOutput, AFlushWritesThePartialLineButNotHalfACharacter) {
  SafeOutputBuffer buffer(sink_, secrets_);
  std::ostream out(&buffer);
  out << "Secret access key: " << std::flush;
  EXPECT_EQ(sink_.str(), "Secret access key: ");
  // \xc3 is the first byte of a two-byte character. The flush releases "caf" and holds that byte
  // until \xa9 completes it.
  out << "caf\xc3" << std::flush;
  EXPECT_EQ(sink_.str(), "Secret access key: caf");
  out << "\xa9\n";
  EXPECT_EQ(sink_.str(), "Secret access key: caf\xc3\xa9\n");
}

// The product's own redraw passes as it is, after the text held before it, while the same bytes in
// text stay escaped.
TEST_F(SafeOutput, OnlyTheProductsOwnTerminalControlsPassUnescaped) {
  SafeOutputBuffer buffer(sink_, secrets_);
  std::ostream out(&buffer);
  // Neither ended nor flushed, so it is still held when the control arrives and must be written
  // out first to keep the order.
  out << "held ";
  writeTerminalControl(out, TerminalControl::kRedrawLine);
  out << "  uploading 1/2 files: a\r\x1b[Kb " << kSecret << std::flush;
  writeTerminalControl(out, TerminalControl::kRedrawLine);
  EXPECT_EQ(sink_.str(), "held \r\x1b[K  uploading 1/2 files: a\\r\\x1b[Kb [redacted]\r\x1b[K");

  std::ostringstream unfiltered;
  writeTerminalControl(unfiltered, TerminalControl::kRedrawLine);
  EXPECT_EQ(unfiltered.str(), "\r\x1b[K");
}

TEST_F(SafeOutput, TheStandardStreamsPassTheFilterWhileItLasts) {
  std::ostringstream capturedOut;
  std::ostringstream capturedErr;
  // The original buffers are kept and put back before the captured streams are destroyed;
  // otherwise the global streams would point at dead buffers.
  std::streambuf* const realOut = std::cout.rdbuf(capturedOut.rdbuf());
  std::streambuf* const realErr = std::cerr.rdbuf(capturedErr.rdbuf());
  {
    const SafeStandardOutput output(secrets_);
    std::cout << "out " << kSecret << "\n";
    // cerr flushes after each insertion by default, which could let the first nine characters out
    // before the rest arrives.
    std::cerr << "err " << kSecret.substr(0, 9) << kSecret.substr(9) << "\x1b\n";
  }
  // The raw secret comes through here, which shows that the filter is gone and the earlier buffer
  // is back.
  std::cout << "after " << kSecret << "\n";
  std::cout.rdbuf(realOut);
  std::cerr.rdbuf(realErr);
  EXPECT_EQ(capturedOut.str(), "out [redacted]\nafter " + std::string(kSecret) + "\n");
  EXPECT_EQ(capturedErr.str(), "err [redacted]\\x1b\n");
  EXPECT_TRUE(std::cerr.flags() & std::ios_base::unitbuf);
}

TEST(EnvironmentSecrets, TheRunsKeysTokenAndNamecheapKeyAreRegistered) {
  SecretRegistry secrets;
  const config::Lookup lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ACCESS_KEY_ID") return "AKIAEXAMPLEKEYID0001";
    if (name == "AWS_SECRET_ACCESS_KEY") return "secret-access-key-0000000000";
    if (name == "AWS_SESSION_TOKEN") return "session-token-0000000000000000";
    if (name == "NAMECHEAP_API_KEY") return "namecheap-api-key-000000000000";
    return std::nullopt;
  };
  registerEnvironmentSecrets(secrets, lookup);
  // The access key ID is looked up like the others but stays readable; just the other three values
  // turn into the marker.
  EXPECT_EQ(secrets.redact("AKIAEXAMPLEKEYID0001 secret-access-key-0000000000 session-token-0000000000000000 "
                           "namecheap-api-key-000000000000"),
            "AKIAEXAMPLEKEYID0001 [redacted] [redacted] [redacted]");
}

}  // namespace
}  // namespace vorlis::cli
