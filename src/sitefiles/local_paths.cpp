/*
 * Works on paths as text by splitting them into segments and joining them again. cleanPath is the
 * base: the other path functions clean their input through it, except leavesBase, which expects a
 * relative path already cleaned. osError turns errno values into the errors reported here.
 */
#include "sitefiles/local_paths.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vorlis::sitefiles {

namespace {

// Empty segments are dropped: "/a//b/" gives "a" and "b". The views point into `path`, which must
// outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view seg : segments(path)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // "a/../../b" becomes "../b", because a ".." with nothing left to remove is kept in a
      // relative path. In "/../b" it is dropped, giving "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string cleanRelative(std::string_view relative) {
  std::string cleaned = cleanPath(fmt::format("/{}", relative));
  return cleaned.substr(1);
}

std::optional<std::string> relativePath(std::string_view base, std::string_view target) {
  if (base.empty() || base.front() != '/' || target.empty() || target.front() != '/') return std::nullopt;
  const std::string cleanBase = cleanPath(base);
  const std::string cleanTarget = cleanPath(target);
  const auto from = segments(cleanBase);
  const auto to = segments(cleanTarget);
  std::size_t common = 0;
  // Compares whole segments, so "/a/b" and "/a/bc" share only "a".
  while (common < from.size() && common < to.size() && from[common] == to[common])
    ++common;
  std::string out;
  // One ".." for each base segment beyond the common part: from "/a/b" to "/a/c/d" gives "../c/d".
  for (std::size_t i = common; i < from.size(); ++i)
    out += out.empty() ? ".." : "/..";
  for (std::size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out += to[i];
  }
  return out.empty() ? "." : out;
}

bool leavesBase(std::string_view relative) {
  // The slash matters: a name such as "..foo" stays inside the base.
  return relative == ".." || relative.starts_with("../");
}

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // ERANGE means only that the buffer is too small, so it is doubled and tried again; other
    // errors are returned.
    if (errno != ERANGE) return fail(wrap("getwd", osError(errno)));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the string at the terminator getcwd wrote, dropping the unused rest of the buffer.
  cwd.resize(std::strlen(cwd.c_str()));
  return cleanPath(fmt::format("{}/{}", cwd, path));
}

Error osError(int errnoValue) {
  const std::error_code code(errnoValue, std::generic_category());
  std::string text = code.message();
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  if (!text.empty()) text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
  return Error::withPayload(std::move(text), code);
}

}  // namespace vorlis::sitefiles
