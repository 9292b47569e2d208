#pragma once
// Progress on a terminal (a live standard output, streams.hpp). Lines are written as they come,
// except that a batch of more than kLiveFileThreshold file writes is drawn as one line redrawn in
// place instead of a line per file:
//
//   "  uploading 1234/5000 files, 12.3 MB/48.0 MB, 2.1 MB/s, 3766 left: css/site.css"
//
// (files and bytes stored of the batch's total, the rate since the batch began, the files still to
// store and the last one stored). The line is erased when the batch ends, so that what follows, the
// command's summary, starts on a clean line; a line written during the batch (a warning) appears
// above it. A smaller batch keeps its per-file lines, as without a terminal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/progress.hpp"

namespace vorlis::cli {

// Batches of up to this many files keep their per-file lines on a terminal too.
inline constexpr std::size_t kLiveFileThreshold = 20;

struct LiveFileCounts {
  std::size_t files = 0;  // of the batch
  std::size_t filesDone = 0;
  std::int64_t bytes = 0;  // of the batch
  std::int64_t bytesDone = 0;
  std::string lastKey;  // as stored, unescaped
};

// The live line after `elapsedSeconds`, escaped like every outside text, and cut to fit in
// `columns` - 1 columns (the key first, from its start) so that it never wraps.
std::string liveFileLine(const LiveFileCounts& counts, double elapsedSeconds, std::size_t columns);

// Progress written to `out`, live as above; `columns` tells the terminal's width when asked (0:
// unknown, taken as 80).
std::shared_ptr<Progress> liveProgress(std::ostream& out, std::function<int()> columns);

}  // namespace vorlis::cli
