// A small change does not move the whole site again: after ten small files of a site that is mostly
// large unchanged files change, `vorlis deploy`, `vorlis upload` and `vorlis sync` (a runtime IAM
// user's own keys, atomic layout) each copy every unchanged file inside S3 and upload only the ten,
// so that the object bodies sent stay under 1% of the site's bytes; the new release is served.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "naming/site_names.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

constexpr int kLargeFiles = 12;
constexpr std::size_t kLargeBytes = 128 * 1024;
constexpr int kChangedFiles = 10;
// The lock object's body (an owner token and an expiry time) stays far below this.
constexpr std::int64_t kLockBodyBound = 256;

class SmallChangeE2E : public SiteE2E {
 protected:
  // Writes the site: the fixture's eleven small files, the large ones and the ones that change.
  void writeSite() {
    for (int i = 0; i < kLargeFiles; ++i)
      writeCounted(fmt::format("media/large{:02}.bin", i),
                   std::string(kLargeBytes, static_cast<char>('a' + i)));
    for (const char* fixed : {"index.html", "404.html", "css/site.css"})
      sizes_[fixed] = std::filesystem::file_size(root_ / "site" / fixed);
    for (int i = 0; i < 8; ++i) {
      const std::string page = fmt::format("page{}.html", i);
      sizes_[page] = std::filesystem::file_size(root_ / "site" / page);
    }
    changeSmallFiles("v1");
  }

  void changeSmallFiles(std::string_view round) {
    for (int i = 0; i < kChangedFiles; ++i)
      writeCounted(changedKey(i), fmt::format("<p>note {} of round {}</p>", i, round));
  }

  static std::string changedKey(int i) { return fmt::format("notes/note{}.html", i); }

  std::int64_t siteBytes() const {
    std::int64_t total = 0;
    for (const auto& [key, size] : sizes_)
      total += static_cast<std::int64_t>(size);
    return total;
  }
  std::int64_t changedBytes() const {
    std::int64_t total = 0;
    for (int i = 0; i < kChangedFiles; ++i)
      total += static_cast<std::int64_t>(sizes_.at(changedKey(i)));
    return total;
  }

  // The size of the active release's manifest: sent as an object body too.
  std::int64_t manifestBytes() {
    const std::string path = originPath();
    return static_cast<std::int64_t>(body(path.substr(1) + "/.release.json").size());
  }

  std::map<std::string, std::uintmax_t> sizes_;

 private:
  void writeCounted(const std::string& key, const std::string& content) {
    write(key, content);
    sizes_[key] = content.size();
  }
};

// The site keys of the deploy's "  uploaded <release prefix>/<key>" lines.
std::vector<std::string> deployUploads(const std::string& out) {
  std::vector<std::string> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  uploaded ")) continue;
    const std::string key = line.substr(11);
    const std::string root = "_vorlis/releases/";
    if (!key.starts_with(root)) continue;
    keys.push_back(key.substr(key.find('/', root.size()) + 1));
  }
  return keys;
}

TEST_F(SmallChangeE2E, TenChangedFilesSendUnderOnePercentOfTheSiteInDeployUploadAndSync) {
  writeSite();
  startEmulator();
  provisionSite();
  const RuntimeUserKey key = runtimeUser();
  const std::uint64_t files = sizes_.size();

  std::vector<std::string> changed;
  for (int i = 0; i < kChangedFiles; ++i)
    changed.push_back(changedKey(i));

  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"deploy", {"deploy"}}, Case{"upload", {"upload"}},
                        Case{"sync", {"sync", "--delete", "--yes"}}}) {
    SCOPED_TRACE(c.name);
    changeSmallFiles(c.name);
    const std::string before = originPath();
    resetCounters();
    const ProcessOutcome run = vorlis(c.args, key);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Every unchanged file is copied inside S3; the ten changed ones, the manifest and the lock are
    // the only bodies sent.
    EXPECT_EQ(requests("CopyObject"), files - kChangedFiles);
    EXPECT_EQ(requests("PutObject"), kChangedFiles + 2u);
    if (c.name == "deploy") {
      EXPECT_EQ(deployUploads(run.out), changed) << run.out;
    } else if (c.name == "upload") {
      EXPECT_NE(run.out.find(fmt::format("Upload complete: {} uploaded, {} unchanged, {} bytes written",
                                         kChangedFiles, files - kChangedFiles, changedBytes())),
                std::string::npos)
          << run.out;
    } else {
      for (const std::string& k : changed)
        EXPECT_NE(run.out.find(fmt::format("update\t{}\t{}\n", sizes_.at(k), k)), std::string::npos)
            << run.out;
    }
    EXPECT_NE(originPath(), before);
    const std::int64_t sent = changedBytes() + manifestBytes() + kLockBodyBound;
    EXPECT_LT(sent * 100, siteBytes()) << sent << " of " << siteBytes() << " bytes";
    EXPECT_EQ(fetch("/notes/note3.html").second, fmt::format("<p>note 3 of round {}</p>", c.name));
  }
}

}  // namespace
}  // namespace vorlis::e2e
