#pragma once
// Where the site manager reports what it is doing: one sentence per line, steps under way ending in
// "...". Commands write to standard output; a manager constructed without a writer discards its
// progress; tests capture it. Every writer is thread-safe: a background task (the lease heartbeat)
// may report while the main flow does, and each `write` lands whole.
//
// A batch of file writes (the object writer's uploads) is reported in four calls, so that a writer
// that draws on a terminal can show the batch as one line redrawn in place instead of a line per
// file: `beginFiles` with the number of files and their bytes; `fileWritten` as each file is
// stored (from any thread, in any order); `fileLine` with each stored file's own line, in file
// order; and `endFiles`, also after a failure. By default only the file lines are written.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlis {

class Progress {
 public:
  virtual ~Progress() = default;
  // Writes the text as given (a caller ends its lines with "\n").
  virtual void write(std::string_view text) = 0;

  // `text` followed by a line feed.
  void line(std::string_view text);
  // Formatted text, written in one piece: print("Warning: cleanup failed: {}\n", err).
  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }

  virtual void beginFiles(std::size_t /*files*/, std::int64_t /*bytes*/) {}
  virtual void fileWritten(std::string_view /*key*/, std::int64_t /*bytes*/) {}
  // The line of one stored file ("  uploaded <key>"), without its line feed.
  virtual void fileLine(std::string_view text) { line(text); }
  virtual void endFiles() {}
};

// Discards everything.
class DiscardProgress final : public Progress {
 public:
  void write(std::string_view) override {}
};

// Keeps everything written, for tests.
class CapturingProgress final : public Progress {
 public:
  void write(std::string_view text) override;
  std::string text() const;
  // The complete lines written so far, without their line feeds.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// `progress` when given, else a writer that discards.
std::shared_ptr<Progress> progressOrDiscard(std::shared_ptr<Progress> progress);

}  // namespace vorlis
