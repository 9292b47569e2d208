/*
 * Makes object keys by cleaning the path as a rooted one, so ".." cannot climb above the top.
 */
#include "sitefiles/key.hpp"

#include "core/paths.hpp"

namespace vorlis::sitefiles {

std::string keyOf(std::string_view relativePath) {
  std::string rooted = "/";
  rooted += relativePath;
  return paths::clean(rooted).substr(1);
}

}  // namespace vorlis::sitefiles
