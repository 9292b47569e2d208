#pragma once
// A real temporary directory for collector tests, removed with everything below it (links are
// removed, never followed) when the fixture goes away.

#include <string>
#include <string_view>

namespace vorlis::sitefiles::testing {

class SiteTree {
 public:
  SiteTree();
  ~SiteTree();
  SiteTree(const SiteTree&) = delete;
  SiteTree& operator=(const SiteTree&) = delete;

  // The temporary directory itself, link-resolved.
  const std::string& base() const { return base_; }
  // `relative` below the base.
  std::string path(std::string_view relative) const;

  // Writes a file, creating its parent directories.
  void write(std::string_view relative, std::string_view content) const;
  void mkdir(std::string_view relative) const;
  // A symbolic link at `relative` whose content is `target` (relative or absolute).
  void symlink(std::string_view relative, std::string_view target) const;
  void fifo(std::string_view relative) const;

 private:
  std::string base_;
};

}  // namespace vorlis::sitefiles::testing
