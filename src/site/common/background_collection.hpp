#pragma once
// The local site files, collected on a thread of their own while the checks before the step that
// uses them run: collection reads and hashes every file, the checks wait on the network, and neither
// needs the other. The command takes the files at the step where it used to collect them, so that
// its checks and their errors come in the same order as when it collected there.
//
//   BackgroundCollection collection(cfg, "");   // starts at once
//   ... network checks (an early return joins the thread) ...
//   VORLIS_ASSIGN(auto files, collection.take());

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class BackgroundCollection {
 public:
  // `uploadFile` as for sitefiles::Collect: empty for the whole site, else the one file. `cfg` must
  // outlive the collection.
  BackgroundCollection(const config::Config& cfg, std::string_view uploadFile)
      : cfg_(cfg), uploadFile_(uploadFile) {
    try {
      thread_ = std::thread([this] { files_ = collect(); });
    } catch (const std::system_error&) {
      files_ = collect();  // no thread to be had: collect here
    }
  }
  BackgroundCollection(const BackgroundCollection&) = delete;
  BackgroundCollection& operator=(const BackgroundCollection&) = delete;
  ~BackgroundCollection() {
    if (thread_.joinable()) thread_.join();
  }

  // The collection's outcome, once it has finished; call once.
  Result<std::vector<sitefiles::File>> take() {
    if (thread_.joinable()) thread_.join();
    return std::move(*files_);
  }

 private:
  Result<std::vector<sitefiles::File>> collect() const {
    return sitefiles::Collect(cfg_.SourceDir, uploadFile_, cfg_.AssetCacheControl, cfg_.HTMLCacheControl,
                              cfg_.ExcludePatterns);
  }

  const config::Config& cfg_;
  const std::string uploadFile_;
  std::optional<Result<std::vector<sitefiles::File>>> files_;
  std::thread thread_;
};

}  // namespace vorlis::site
