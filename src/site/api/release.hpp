#pragma once
// One release as the listing shows it: its id and prefix in the bucket, when it was made, its size,
// whether the distribution serves it, and why it is incomplete when it is. A release's manifest
// (site/releases/manifest.hpp) is this record with the files it holds.

#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace vorlis::site {

struct Release {
  std::string ID;
  std::string Prefix;  // without leading or trailing "/"
  Time CreatedAt;
  std::int64_t FileCount = 0;
  std::int64_t Bytes = 0;
  bool Active = false;  // set by the listing; never stored
  bool Incomplete = false;
  std::string Problem;

  friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace vorlis::site
