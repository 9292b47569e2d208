// Progress on a terminal (see live_progress.hpp).

#include "cli/live_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>

#include "cli/safe_output.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Draws the progress of a batch of file writes as one line that is redrawn in place, and passes
// other lines through above it. beginFiles decides whether the batch is live, fileWritten counts
// and redraws at a limited rate, and endFiles erases the line and ends the live state.
// liveFileLine builds the text from the counts alone, using the width helpers to keep it on one
// row. The calls may come from several threads, so the state and the terminal writes share one
// mutex.
constexpr int kDefaultColumns = 80;
// A redraw at most this often, besides the first and the last file of the batch.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::string_view kEllipsis = "...";

// Uses steps of 1000, not 1024: 12345678 is divided twice and gives "12.3 MB".
std::string byteCount(double bytes) {
  constexpr std::string_view kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1000) return fmt::format("{} B", static_cast<std::int64_t>(bytes));
  double value = bytes / 1000;
  std::size_t unit = 0;
  // Stops at the last unit, so very large counts stay in TB with more digits.
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them and
// something else for the first byte of a character.
bool leadByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Columns of escaped (valid UTF-8) text, counting every character beyond ASCII as two, so that a
// wide character never makes the line wrap.
std::size_t widthOf(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    // Counting only first bytes makes a character of two, three or four bytes count once: "aé" has
    // width 1 + 2 = 3.
    if (!leadByte(c)) continue;
    width += static_cast<unsigned char>(c) < 0x80 ? 1 : 2;
  }
  return width;
}

// The longest start of `text` that fits in `width` columns.
std::string_view fittingStart(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!leadByte(text[at])) continue;
    const std::size_t next = used + (static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 2);
    // The cut falls on the first byte of the character that does not fit, so no character is
    // split: "aéb" in 2 columns gives "a".
    if (next > width) return text.substr(0, at);
    used = next;
  }
  return text;
}

// The longest end of `text` that fits in `width` columns.
std::string_view fittingEnd(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t start = text.size();
  // Testing before the decrement lets the unsigned index reach 0 and stop there. Going backwards,
  // the first byte of a character comes last, so start moves only once the whole character is
  // known to fit.
  for (std::size_t at = text.size(); at-- > 0;) {
    if (!leadByte(text[at])) continue;
    const std::size_t next = used + (static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 2);
    if (next > width) break;
    used = next;
    start = at;
  }
  return text.substr(start);
}

class LiveProgress final : public Progress {
 public:
  LiveProgress(std::ostream& out, std::function<int()> columns) : out_(out), columns_(std::move(columns)) {}

  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // The live line is erased, the text takes its place and the line is drawn again below. The
    // text should end its line, because draw() begins by clearing the one the cursor is on.
    if (drawn_) writeTerminalControl(out_, TerminalControl::kRedrawLine);
    out_ << text;
    out_.flush();
    if (drawn_) draw();
  }

  void beginFiles(std::size_t files, std::int64_t bytes) override {
    std::lock_guard lock(mutex_);
    // A batch of 20 files keeps its per-file lines; 21 files are drawn live.
    live_ = files > kLiveFileThreshold;
    counts_ = LiveFileCounts{};
    counts_.files = files;
    counts_.bytes = bytes;
    started_ = Clock::now();
    lastDraw_ = started_;
    if (live_) draw();
  }

  void fileWritten(std::string_view key, std::int64_t bytes) override {
    std::lock_guard lock(mutex_);
    if (!live_) return;
    ++counts_.filesDone;
    counts_.bytesDone += bytes;
    counts_.lastKey = std::string(key);
    const Clock::time_point now = Clock::now();
    // The file is counted before this test, so a skipped redraw loses nothing: the next one shows
    // the full totals. The last file is drawn regardless of the interval.
    if (drawn_ && counts_.filesDone < counts_.files && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    draw();
  }

  // The lock must be released before line() is called, since write() takes the same mutex and
  // std::mutex is not recursive.
  void fileLine(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      if (live_) return;
    }
    line(text);
  }

  void endFiles() override {
    std::lock_guard lock(mutex_);
    if (drawn_) {
      writeTerminalControl(out_, TerminalControl::kRedrawLine);
      out_.flush();
    }
    // Cleared even when nothing was drawn, so that later lines are not suppressed or followed by a
    // stale redraw.
    live_ = false;
    drawn_ = false;
  }

 private:
  // Under the lock.
  void draw() {
    // Asked again on each draw, so a resized terminal is followed; a missing function or a width
    // of 0 or less falls back to 80.
    const int reported = columns_ ? columns_() : 0;
    const auto columns = static_cast<std::size_t>(reported > 0 ? reported : kDefaultColumns);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    writeTerminalControl(out_, TerminalControl::kRedrawLine);
    out_ << liveFileLine(counts_, elapsed, columns);
    out_.flush();
    drawn_ = true;
  }

  std::mutex mutex_;
  // Held by reference, so the stream must outlive this object.
  std::ostream& out_;
  std::function<int()> columns_;
  bool live_ = false;   // the batch under way is drawn live
  bool drawn_ = false;  // the live line is on the terminal now
  LiveFileCounts counts_;
  Clock::time_point started_{};
  Clock::time_point lastDraw_{};
};

}  // namespace

std::string liveFileLine(const LiveFileCounts& counts, double elapsedSeconds, std::size_t columns) {
  // The lower bound avoids a division by zero for the first draw, when almost no time has passed.
  const double rate = static_cast<double>(counts.bytesDone) / std::max(elapsedSeconds, 0.001);
  std::string line = fmt::format("  uploading {}/{} files, {}/{}, {}/s, {} left", counts.filesDone,
                                 counts.files, byteCount(static_cast<double>(counts.bytesDone)),
                                 byteCount(static_cast<double>(counts.bytes)), byteCount(rate),
                                 counts.files - std::min(counts.filesDone, counts.files));
  // One column stays free so that the cursor does not wrap; widths of 0 and 1 leave no room and
  // give an empty line.
  const std::size_t width = columns > 1 ? columns - 1 : 0;
  const std::size_t fixed = widthOf(line);
  if (fixed >= width) return std::string(fittingStart(line, width));
  if (counts.lastKey.empty()) return line;
  // Escaping can lengthen the key, so it must come before the measuring.
  const std::string key = visible(counts.lastKey);
  constexpr std::string_view kSeparator = ": ";
  // With 80 columns and a fixed part of 60, room is 79 - 60 = 19; a longer key then shows its last
  // 19 - 2 - 3 = 14 columns after the separator and the dots.
  const std::size_t room = width - fixed;
  if (kSeparator.size() + widthOf(key) <= room) return line.append(kSeparator).append(key);
  // The end of a long key says most: which file it is.
  if (room <= kSeparator.size() + kEllipsis.size()) return line;
  line.append(kSeparator).append(kEllipsis);
  return line.append(fittingEnd(key, room - kSeparator.size() - kEllipsis.size()));
}

std::shared_ptr<Progress> liveProgress(std::ostream& out, std::function<int()> columns) {
  return std::make_shared<LiveProgress>(out, std::move(columns));
}

}  // namespace vorlis::cli
