#pragma once
// The AWS region named by the S3 URL of the bootstrap stack template, used to launch the stack in
// the template's own region: "//s3.eu-west-1.amazonaws.com/...", "//bucket.s3-eu-west-1.amazonaws.com/...".

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace vorlis::cli {

// "//" or ".", then "s3", then "." or "-", the region (the only capture group), then
// ".amazonaws.com", anywhere in the text. Compiled once; read-only afterwards.
const std::regex& bootstrapTemplatePattern();

// The region captured from the first match in `url`, or nullopt.
std::optional<std::string> templateRegion(std::string_view url);

}  // namespace vorlis::cli
