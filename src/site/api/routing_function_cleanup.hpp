#pragma once
// What a cleanup of the site's superseded routing functions did.

#include <string>
#include <vector>

namespace vorlis::site {

// The names of the functions deleted and of those kept because a distribution uses them, in the
// order the functions were handled.
struct RoutingFunctionCleanup {
  std::vector<std::string> deleted;
  std::vector<std::string> retained;
};

}  // namespace vorlis::site
