#pragma once
// What a destroy removed and what it left in place.

#include <string>
#include <vector>

namespace vorlis::site {

// The texts of the resources a destroy handled, in the order it handled them ("CloudFront E2ABC",
// "CloudFront Function <name>", "CloudFront OAC <id>", a certificate ARN, "s3://<bucket>"); kept ones
// say why in parentheses. Filled as far as the run got, also when it fails.
struct DestroyResult {
  std::vector<std::string> Deleted;
  std::vector<std::string> Retained;
};

}  // namespace vorlis::site
