#pragma once
// Small text helpers of configuration values.

#include <string>
#include <string_view>
#include <vector>

namespace vorlis::config {

// Surrounding white space (space, tab, line ends, vertical tab, form feed) removed.
std::string_view trimSpace(std::string_view text);
// A view into a temporary would dangle: trim temporaries with `trimmed`.
std::string_view trimSpace(std::string&& text) = delete;
// An owned copy of the trimmed text.
std::string trimmed(std::string_view text);

// The pieces between the commas, untouched ("a,,b," gives "a", "", "b", "").
std::vector<std::string_view> splitCommas(std::string_view text);

}  // namespace vorlis::config
