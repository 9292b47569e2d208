#pragma once
// Double-quoted, escaped rendering of a text for messages: `unknown command "Deploy"`. Printable
// characters stay as they are; the quote and the backslash are escaped; control characters and
// other non-printing code points become \n-style, \xHH, \uHHHH or \UHHHHHHHH escapes, and bytes that
// are not valid UTF-8 become \xHH, so that whatever the input holds, the message stays one line.
//
// `visible` is the same escaping without the quotes, for report fields that print a key, a path or
// a value from outside as it stands ("upload\t12\tcss/site.css"): printable text, the quote and the
// backslash included, is unchanged, and nothing else can break the line or reach the terminal as a
// control sequence.
//
// An echoed value is bounded: past `kEchoLimit` bytes the text is cut (at a character boundary) and
// followed by "…(N bytes)" with the whole size, after any registered secret was redacted, so that a
// cut never leaves part of a secret behind (core/secrets.hpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlis {

// The longest S3 key, so that no key is ever cut.
inline constexpr std::size_t kEchoLimit = 1024;
// The longest path the system accepts, for the paths of file-system errors.
inline constexpr std::size_t kPathEchoLimit = 4096;

// Whether a code point prints as itself: false for C0 and C1 controls, DEL, the soft hyphen,
// zero-width and direction marks, line and paragraph separators, the byte-order mark, private use
// and non-characters, which the escaping below shows as escapes.
bool printable(char32_t codePoint);

// "text", bounded.
std::string quote(std::string_view text);

// The escaped text without quotes, not bounded (report fields: keys, paths, ids).
std::string visible(std::string_view text);

// The escaped text without quotes, bounded at `limit` bytes (messages supplied by a service).
std::string visibleBounded(std::string_view text, std::size_t limit = kEchoLimit);

// Only what a terminal would act on is escaped, in the same forms: C0 controls other than the line
// feed and the tab, DEL, C1 controls and bytes that are not UTF-8. Line ends and every other
// character stay. The last guard of the command layer's output.
std::string escapeControls(std::string_view text);

}  // namespace vorlis
