/*
 * Builds a scratch directory and fills it with files, directories, links and pipes for the tests.
 * The constructor fixes the base that every later path is joined to, and the destructor deletes
 * the tree. Failures while filling it are reported as test failures, not thrown.
 */
#include "support/site_tree.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vorlis::sitefiles::testing {

namespace fsys = std::filesystem;

SiteTree::SiteTree() {
  std::error_code ec;
  std::string tmpl = (fsys::temp_directory_path(ec) / "vorlis-sitefiles-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << tmpl;
  // Resolving links here lets tests compare these paths with resolved ones even where the
  // temporary directory is itself a link.
  base_ = fsys::canonical(tmpl, ec).string();
}

SiteTree::~SiteTree() {
  std::error_code ec;
  fsys::remove_all(base_, ec);
}

std::string SiteTree::path(std::string_view relative) const {
  return base_ + "/" + std::string(relative);
}

void SiteTree::write(std::string_view relative, std::string_view content) const {
  const fsys::path target = path(relative);
  std::error_code ec;
  fsys::create_directories(target.parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "write " << target;
}

void SiteTree::mkdir(std::string_view relative) const {
  std::error_code ec;
  fsys::create_directories(path(relative), ec);
  if (ec) ADD_FAILURE() << "mkdir " << relative << ": " << ec.message();
}

void SiteTree::symlink(std::string_view relative, std::string_view target) const {
  const fsys::path link = path(relative);
  std::error_code ec;
  fsys::create_directories(link.parent_path(), ec);
  // The leading :: reaches the POSIX function, which the member of the same name hides. The target
  // is stored as given, so a relative one resolves from the link's directory.
  if (::symlink(std::string(target).c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink " << link;
}

void SiteTree::fifo(std::string_view relative) const {
  // Parents aren't created here, and an existing name makes mkfifo fail.
  if (::mkfifo(path(relative).c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << relative;
}

}  // namespace vorlis::sitefiles::testing
