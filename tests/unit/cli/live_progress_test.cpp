// Progress on a terminal: a batch of many file writes becomes one line redrawn in place that always
// fits the terminal's width and shows outside text escaped, and is erased before what follows; a
// small batch keeps its per-file lines.

#include "cli/live_progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorlis::cli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kRedraw = "\r\x1b[K";

LiveFileCounts counts(std::size_t done, std::string key) {
  LiveFileCounts c;
  c.files = 5000;
  c.filesDone = done;
  c.bytes = 48'000'000;
  c.bytesDone = 12'300'000;
  c.lastKey = std::move(key);
  return c;
}

// Columns as a terminal shows them, taking every character beyond ASCII as two.
std::size_t columnsOf(const std::string& text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    width += c < 0x80 ? 1 : 2;
  }
  return width;
}

TEST(LiveFileLine, ShowsFilesAndBytesOfTheTotalTheRateAndWhatIsLeft) {
  EXPECT_EQ(liveFileLine(counts(1234, "css/site.css"), 5.0, 120),
            "  uploading 1234/5000 files, 12.3 MB/48.0 MB, 2.5 MB/s, 3766 left: css/site.css");
}

TEST(LiveFileLine, NeverWrapsAndKeepsTheEndOfALongKey) {
  const std::string key = std::string(200, 'd') + "/\xe6\x97\xa5\xe6\x9c\xac/index.html";
  for (std::size_t columns : {200u, 80u, 60u, 40u, 10u, 1u}) {
    const std::string line = liveFileLine(counts(1, key), 1.0, columns);
    EXPECT_LT(columnsOf(line), std::max<std::size_t>(columns, 1)) << columns << ": " << line;
  }
  EXPECT_THAT(liveFileLine(counts(1, key), 1.0, 80), EndsWith("/index.html"));
  EXPECT_THAT(liveFileLine(counts(1, key), 1.0, 80), HasSubstr(": ..."));
}

TEST(LiveFileLine, OutsideTextIsEscaped) {
  const std::string line = liveFileLine(counts(1, "evil\r\x1b[2J\x07.html"), 1.0, 120);
  EXPECT_THAT(line, EndsWith(": evil\\r\\x1b[2J\\a.html"));
}

TEST(LiveProgress, ManyFilesAreOneRedrawnLineErasedAtTheEnd) {
  std::ostringstream out;
  const auto progress = liveProgress(out, [] { return 100; });
  progress->line("Uploading 25 site file(s)...");
  progress->beginFiles(25, 2500);
  for (int i = 0; i < 25; ++i)
    progress->fileWritten("page" + std::to_string(i) + ".html", 100);
  progress->line("Warning: something to say");
  for (int i = 0; i < 25; ++i)
    progress->fileLine("  uploaded page" + std::to_string(i) + ".html");
  progress->endFiles();
  progress->line("Verifying complete release 0123...");

  const std::string text = out.str();
  EXPECT_THAT(text, StartsWith("Uploading 25 site file(s)...\n" + std::string(kRedraw) +
                               "  uploading 0/25 files, 0 B/2.5 kB, "));
  EXPECT_THAT(text, HasSubstr(std::string(kRedraw) + "  uploading 25/25 files, 2.5 kB/2.5 kB, "));
  // A line during the batch goes above the live line, which is drawn again below it.
  EXPECT_THAT(text, HasSubstr("0 left: page24.html" + std::string(kRedraw) + "Warning: something to say\n" +
                              std::string(kRedraw) + "  uploading 25/25 files"));
  EXPECT_THAT(text, Not(HasSubstr("  uploaded ")));
  EXPECT_THAT(
      text, EndsWith("0 left: page24.html" + std::string(kRedraw) + "Verifying complete release 0123...\n"));
}

TEST(LiveProgress, ASmallBatchKeepsItsPerFileLines) {
  std::ostringstream out;
  const auto progress = liveProgress(out, [] { return 100; });
  progress->beginFiles(kLiveFileThreshold, 100);
  for (std::size_t i = 0; i < kLiveFileThreshold; ++i)
    progress->fileWritten("a.html", 5);
  progress->fileLine("  uploaded a.html");
  progress->endFiles();
  EXPECT_EQ(out.str(), "  uploaded a.html\n");
}

}  // namespace
}  // namespace vorlis::cli
