#pragma once
// One line of a plan: what would be done to which resource, and why. The deployment plan and the
// destroy plan both print their rows as "<action>\t<resource>\t<detail>".

#include <string>

namespace vorlis::site {

struct PlanAction {
  std::string Action{};    // "create", "inspect", "reuse", "reconcile", "upload", "update", "delete", ...
  std::string Resource{};  // an S3 URL, an ARN, a CloudFront id with a noun, or an object key
  std::string Detail{};    // a short explanation, a status, a size or a problem

  friend bool operator==(const PlanAction&, const PlanAction&) = default;
};

}  // namespace vorlis::site
