/*
 * Decides from a relative path whether a directory or file is kept out of the site. Both public
 * checks first turn the path into its key form with keyOf, then share one directory test that
 * looks for internal roots at the front and tool directories at any level. The file check applies
 * that test to the parent directory and adds rules for the whole path and the base name.
 */
#include "sitefiles/protected_names.hpp"

#include <array>
#include <string>

#include "sitefiles/key.hpp"

namespace vorlis::sitefiles {

namespace {

// Internal roots of the bucket, current and legacy; protected only at the top of the site.
constexpr std::array<std::string_view, 2> kInternalRoots = {"_vorlis", "_plovik"};

// Working directories of version control and other tools; protected at any depth.
constexpr std::array<std::string_view, 5> kToolDirs = {".git", ".tw", ".tw-skills", "tarnwell", ".tarnwell"};

// A .git can also be a plain file, as in Git worktrees and submodules; kToolDirs is matched
// against parent directories only.
constexpr std::array<std::string_view, 2> kExactBaseNames = {".git", ".DS_Store"};
constexpr std::array<std::string_view, 3> kEnvPrefixes = {".env", ".vorlis.env", ".plovik.env"};
constexpr std::array<std::string_view, 4> kConfigNames = {".vorlis.yaml", ".vorlis.yml", ".plovik.yaml",
                                                          ".plovik.yml"};
constexpr std::array<std::string_view, 4> kProgramNames = {"vorlis", "vorlis.exe", "plovik", "plovik.exe"};

template <std::size_t N>
bool oneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

bool protectedCleanDir(std::string_view dir) {
  if (dir.empty()) return false;
  for (std::string_view root : kInternalRoots) {
    // The slash after the root is required: _vorlis/state matches, _vorlis2 does not.
    if (dir == root || (dir.starts_with(root) && dir.size() > root.size() && dir[root.size()] == '/')) {
      return true;
    }
  }
  std::size_t pos = 0;
  // For a/b the segments start at 0 and 2; then pos becomes 4, past the size 3, and the loop ends.
  while (pos <= dir.size()) {
    std::size_t end = dir.find('/', pos);
    if (end == std::string_view::npos) end = dir.size();
    if (oneOf(dir.substr(pos, end - pos), kToolDirs)) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool isProtectedDir(std::string_view relativeDir) {
  return protectedCleanDir(keyOf(relativeDir));
}

bool isProtectedFile(std::string_view relativePath) {
  const std::string rel = keyOf(relativePath);
  const std::size_t slash = rel.rfind('/');
  const std::string_view dir =
      slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
  const std::string_view base =
      slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
  if (protectedCleanDir(dir)) return true;
  // Compared with the whole path, so docs/.release.json does not match here.
  if (rel == ".release.json") return true;
  if (oneOf(base, kExactBaseNames) || oneOf(base, kConfigNames) || oneOf(base, kProgramNames)) return true;
  // A prefix match also covers longer names such as .env.local.
  for (std::string_view prefix : kEnvPrefixes) {
    if (base.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vorlis::sitefiles
