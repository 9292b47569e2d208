#pragma once
// The library parts of CloudFront's JavaScript runtime that duktape lacks, written in ES5.1 and
// evaluated into every heap before the function's own code.

#include <string_view>

namespace awsemu::js {

std::string_view preludeSource();

}  // namespace awsemu::js
