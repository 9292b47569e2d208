/*
 * Checks that captured progress can be read back both as one text and as separate lines, that
 * concurrent writes do not mix, and that a null writer is replaced by a usable one.
 */
#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorlis {
namespace {

TEST(Progress, CapturesLinesAndFormattedText) {
  CapturingProgress progress;
  progress.line("Ensuring S3 bucket exists...");
  progress.print("Warning: release mutation lease cleanup failed: {}\n", "boom");
  // Without a newline this shows up in text() but is not yet an entry of lines().
  progress.write("partial");
  EXPECT_EQ(progress.lines(),
            (std::vector<std::string>{"Ensuring S3 bucket exists...",
                                      "Warning: release mutation lease cleanup failed: boom"}));
  EXPECT_EQ(progress.text(),
            "Ensuring S3 bucket exists...\nWarning: release mutation lease cleanup failed: boom\npartial");
}

TEST(Progress, ConcurrentWritesLandWhole) {
  CapturingProgress progress;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The counter t is copied because the loop changes it while the thread runs; progress can be a
    // reference because the threads are joined before it goes away.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        progress.print("writer {} line {} with some words\n", t, i);
    });
  }
  for (auto& w : writers)
    w.join();
  // Four writers of 200 lines make 800. The order between writers is left open.
  const auto lines = progress.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& l : lines) {
    EXPECT_TRUE(l.starts_with("writer ") && l.ends_with(" with some words")) << l;
  }
}

TEST(Progress, MissingWriterDiscards) {
  auto discard = progressOrDiscard(nullptr);
  ASSERT_NE(discard, nullptr);
  discard->line("nothing to see");
  auto mine = std::make_shared<CapturingProgress>();
  EXPECT_EQ(progressOrDiscard(mine), mine);
}

}  // namespace
}  // namespace vorlis
