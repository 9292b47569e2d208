// Site file collection, measured against a peer by bench/collect.sh.
//
//   collect_bench generate DIR FILES TOTAL_BYTES   writes a deterministic site tree below DIR
//   collect_bench collect DIR [--list]              collects DIR once and reports on one line:
//                                                   files, bytes, wall seconds, peak resident KiB;
//                                                   with --list, "<sha256>  <path>" lines as well
//
// The tree has mixed sizes (a few large files, many small ones) and a fixed layout, so that two
// runs on different days hash the same bytes. Everything here is single-threaded.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sitefiles/sitefiles.hpp"

namespace {

// splitmix64: small, fast and fully determined by its seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53); }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 8> kExtensions = {".html", ".css", ".js",    ".png",
                                                         ".json", ".svg", ".woff2", ".jpg"};

// File sizes: four large files of 32 MiB, the rest log-uniform between 100 bytes and 2 MiB,
// scaled so that the whole tree holds `total` bytes.
std::vector<std::uint64_t> plannedSizes(std::size_t count, std::uint64_t total) {
  constexpr std::uint64_t kLarge = 32ULL << 20;
  const std::size_t large = count >= 100 && total > 8 * kLarge ? 4 : 0;
  std::vector<std::uint64_t> sizes(count, kLarge);
  Random random(20240601);
  std::vector<double> raw(count - large);
  double rawTotal = 0;
  for (double& r : raw) {
    r = 100.0 * std::exp(random.unit() * std::log(2.0 * 1024 * 1024 / 100.0));
    rawTotal += r;
  }
  const double scale = static_cast<double>(total - large * kLarge) / rawTotal;
  std::uint64_t placed = large * kLarge;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    sizes[large + i] = static_cast<std::uint64_t>(raw[i] * scale);
    placed += sizes[large + i];
  }
  if (!raw.empty() && placed < total) sizes.back() += total - placed;
  return sizes;
}

int writeFile(const std::string& path, std::uint64_t size, std::uint64_t seed, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  Random random(seed);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t word = random.next();
      std::memcpy(buffer.data() + i, &word, std::min<std::size_t>(8, n - i));
    }
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::perror(path.c_str());
      ::close(fd);
      return 1;
    }
    left -= n;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

int generate(const std::string& dir, std::size_t count, std::uint64_t total) {
  const std::vector<std::uint64_t> sizes = plannedSizes(count, total);
  std::vector<char> buffer(1 << 20);
  // 20 top-level directories of 10 subdirectories each; files spread round-robin over them, a
  // few at the top.
  for (std::size_t i = 0; i < count; ++i) {
    std::string sub;
    if (i % 50 != 0) {
      const std::size_t bucket = i % 200;
      char name[32];
      std::snprintf(name, sizeof name, "d%02zu/e%02zu", bucket / 10, bucket % 10);
      sub = name;
      ::mkdir((dir + "/" + sub.substr(0, 3)).c_str(), 0755);
      ::mkdir((dir + "/" + sub).c_str(), 0755);
    }
    char base[48];
    std::snprintf(base, sizeof base, "file-%05zu%s", i, kExtensions[i % kExtensions.size()].data());
    const std::string path = sub.empty() ? dir + "/" + base : dir + "/" + sub + "/" + base;
    if (writeFile(path, sizes[i], 0x5eed0000ULL + i, buffer) != 0) return 1;
  }
  return 0;
}

int collect(const std::string& dir, bool list) {
  const auto start = std::chrono::steady_clock::now();
  auto files = vorlis::sitefiles::Collect(dir, "", "public, max-age=31536000, immutable", "no-cache", {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!files) {
    std::fprintf(stderr, "collect failed: %s\n", files.error().message().c_str());
    return 1;
  }
  std::int64_t bytes = 0;
  for (const auto& f : *files) {
    bytes += f.Size;
    if (list) std::printf("%s  %s\n", f.SHA256.c_str(), f.Path.c_str());
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(list ? stderr : stdout, "files=%zu bytes=%lld seconds=%.3f maxrss_kib=%ld\n", files->size(),
               static_cast<long long>(bytes), seconds, usage.ru_maxrss);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "Usage: collect_bench generate DIR FILES TOTAL_BYTES\n"
               "       collect_bench collect DIR [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "generate") {
    return generate(args[1], std::strtoull(args[2].c_str(), nullptr, 10),
                    std::strtoull(args[3].c_str(), nullptr, 10));
  }
  if ((args.size() == 2 || (args.size() == 3 && args[2] == "--list")) && args[0] == "collect") {
    return collect(args[1], args.size() == 3);
  }
  return usage();
}
