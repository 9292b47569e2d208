#pragma once
// Double-quoted, escaped rendering of a text for messages: `unknown command "Deploy"`. Printable
// characters stay as they are; the quote and the backslash are escaped; control characters and
// other non-printing code points become \n-style, \xHH, \uHHHH or \UHHHHHHHH escapes, and bytes that
// are not valid UTF-8 become \xHH, so that whatever the input holds, the message stays one line.

#include <string>
#include <string_view>

namespace vorlis {

std::string quote(std::string_view text);

}  // namespace vorlis
