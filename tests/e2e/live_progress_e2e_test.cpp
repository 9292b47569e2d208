// The per-file lines of upload, sync and deploy through the vorlis binary, on a pseudo-terminal and
// through a pipe: on a terminal (TERM set and not "dumb") a batch of more than twenty files is one
// line redrawn in place, with the file names escaped and no control sequence but the product's own,
// erased before the command's summary; through a pipe, on a "dumb" terminal and for a small batch,
// the output is exactly the per-file lines.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "build_tree.hpp"
#include "support/site_e2e.hpp"
#include "support/terminal_session.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::filesystem::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

constexpr std::string_view kRedraw = "\r\x1b[K";
constexpr int kBulkFiles = 30;
// Sorts after every other site file, so that in the root layout (one upload at a time, in key
// order) it is the last file the live line names.
const std::string kHostileLast = "z\x1b[2J.html";
const std::string kHostileShown = R"(z\x1b[2J.html)";

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The transcript without the product's redraws and the terminal's line ends; what a terminal
// would act on in the rest, as its offset (npos: nothing).
std::size_t foreignControl(std::string text) {
  for (std::string_view own : {kRedraw, std::string_view("\r\n")}) {
    for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at))
      text.erase(at, own.size());
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
  }
  return std::string::npos;
}

class LiveProgressE2E : public SiteE2E {
 protected:
  // New content for `files` bulk files (and the hostile one), so that the next command writes each.
  void change(int files, bool hostile = true) {
    ++round_;
    for (int i = 0; i < files; ++i)
      write(fmt::format("bulk/f{:02}.html", i), fmt::format("round {} file {}\n", round_, i));
    if (hostile) write(kHostileLast, fmt::format("round {} hostile\n", round_));
  }

  struct OnTerminal {
    int status = -1;
    std::string transcript;
  };
  // Runs vorlis on a pseudo-terminal until it prints `last` and ends.
  OnTerminal onTerminal(const std::vector<std::string>& args, const RuntimeUserKey& key,
                        std::string_view last, const std::string& term = "xterm-256color") {
    TerminalSession session(kVorlis, args, environmentWith(key, {"TERM=" + term}), root_);
    EXPECT_TRUE(session.waitFor(last)) << session.transcript();
    OnTerminal run;
    run.status = session.wait();
    run.transcript = session.transcript();
    return run;
  }

  int round_ = 0;
};

// Root layout: the writes go one at a time in key order, so the last one drawn is known.
TEST_F(LiveProgressE2E, OnATerminalManyFilesAreOneLiveLineEndingWithTheSummary) {
  siteSettings_ = {"VORLIS_ATOMIC_DEPLOY=false"};
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::string done = fmt::format("  uploading {0}/{0} files, ", kBulkFiles + 1);

  struct Command {
    std::vector<std::string> args;
    std::string summary;  // what follows the erased live line, in the order shown
  };
  const std::vector<Command> commands = {
      {{"upload"}, fmt::format("Upload complete: {} uploaded, ", kBulkFiles + 1)},
      {{"sync"}, fmt::format("Sync: {} uploaded, 0 deleted, ", kBulkFiles + 1)},
      {{"deploy"}, "Deployment configured successfully."},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.args.front());
    change(kBulkFiles);
    const OnTerminal run = onTerminal(command.args, key, command.summary);
    EXPECT_EQ(run.status, 0) << run.transcript;
    const std::string& shown = run.transcript;
    EXPECT_THAT(shown, HasSubstr(std::string(kRedraw) + done)) << shown;
    EXPECT_GE(count(shown, kRedraw), 3u) << shown;  // drawn at the start, at the end, then erased
    EXPECT_THAT(shown, Not(HasSubstr("  uploaded "))) << shown;
    EXPECT_THAT(shown, HasSubstr("0 left: " + kHostileShown + std::string(kRedraw))) << shown;
    EXPECT_EQ(foreignControl(shown), std::string::npos) << shown;
    // The live line is erased, and the summary comes after the last redraw.
    const std::string afterLive = shown.substr(shown.rfind(kRedraw));
    EXPECT_THAT(afterLive, Not(HasSubstr("  uploading "))) << shown;
    EXPECT_THAT(afterLive, HasSubstr(command.summary)) << shown;
  }
}

// Atomic layout: the uploads of a release run side by side.
TEST_F(LiveProgressE2E, WithoutALiveTerminalTheOutputIsExactlyThePerFileLines) {
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::regex perFile(R"(  uploaded _vorlis/releases/[0-9a-f]{32}/bulk/f\d\d\.html)");

  // Through a pipe: one line per file in key order, then the summary, and nothing a terminal acts on.
  change(kBulkFiles, /*hostile=*/false);
  const ProcessOutcome piped = vorlis({"upload"}, key);
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = piped.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(piped.out.substr(start, nl - start));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBulkFiles) + 2) << piped.out;
  for (int i = 0; i < kBulkFiles; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], perFile)) << lines[i];
    EXPECT_THAT(lines[i], ::testing::EndsWith(fmt::format("/bulk/f{:02}.html", i)));
  }
  EXPECT_THAT(lines[kBulkFiles], StartsWith(fmt::format("Upload complete: {} uploaded, ", kBulkFiles)));
  EXPECT_THAT(piped.out, Not(HasSubstr("\r")));
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b")));

  // A terminal that cannot redraw, and a batch too small to be drawn live, keep the per-file lines.
  struct Case {
    std::string term;
    int files;
  };
  for (const Case& c : {Case{"dumb", kBulkFiles}, Case{"xterm", 20}}) {
    SCOPED_TRACE(c.term + " " + std::to_string(c.files));
    change(c.files, /*hostile=*/false);
    const OnTerminal run = onTerminal({"upload"}, key, "Upload complete: ", c.term);
    EXPECT_EQ(run.status, 0) << run.transcript;
    EXPECT_EQ(count(run.transcript, "  uploaded _vorlis/releases/"), static_cast<std::size_t>(c.files))
        << run.transcript;
    EXPECT_THAT(run.transcript, Not(HasSubstr("\x1b"))) << run.transcript;
  }

  // The same release upload on a live terminal: its side-by-side writes make one line.
  change(kBulkFiles, /*hostile=*/false);
  const OnTerminal live = onTerminal({"upload"}, key, "Upload complete: ");
  EXPECT_EQ(live.status, 0) << live.transcript;
  EXPECT_THAT(live.transcript, HasSubstr(fmt::format("{0}  uploading {1}/{1} files, ", kRedraw, kBulkFiles)));
  EXPECT_THAT(live.transcript, Not(HasSubstr("  uploaded "))) << live.transcript;
}

}  // namespace
}  // namespace vorlis::e2e
