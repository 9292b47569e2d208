/*
 * Chooses the content type and cache header of a file from its extension alone, never from its
 * content. A table starts with the built-in entries, and system() lays the host's table over them
 * through extend. Lookups and stored extensions are both lower case with the leading dot, which is
 * what makes them meet.
 */
#include "sitefiles/media_types.hpp"

#include <array>
#include <sstream>
#include <utility>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace vorlis::sitefiles {

namespace {

constexpr std::string_view kSystemTable = "/etc/mime.types";
constexpr std::size_t kSystemTableMaxBytes = 4 << 20;
constexpr std::string_view kDefaultType = "application/octet-stream";

// Charsets are written out here because these entries do not pass through withCharset. The size
// must be raised with each new entry, or the build fails.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kBuiltin = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
}};

// "text/" types are served as UTF-8 unless the entry names a charset.
std::string withCharset(std::string_view type) {
  // "text/css" becomes "text/css; charset=utf-8", while "image/png" is unchanged. Only the tests
  // use lower case; the type keeps its own spelling.
  std::string out(type);
  if (text::lowerAscii(type).starts_with("text/") &&
      text::lowerAscii(type).find("charset=") == std::string::npos) {
    out += "; charset=utf-8";
  }
  return out;
}

}  // namespace

MediaTypes MediaTypes::builtin() {
  MediaTypes types;
  for (const auto& [ext, type] : kBuiltin)
    types.byExtension_.emplace(ext, type);
  return types;
}

MediaTypes MediaTypes::system() {
  MediaTypes types = builtin();
  // A missing, unreadable or implausibly large table leaves the built-in one in force.
  if (auto text = fs::readFile(kSystemTable, kSystemTableMaxBytes)) types.extend(*text);
  return types;
}

// Each line holds a type followed by its extensions: "text/markdown md MKD" maps ".md" and ".mkd".
// A type without extensions adds nothing.
void MediaTypes::extend(std::string_view mimeTypesText) {
  std::istringstream lines{std::string(mimeTypesText)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type;
    // Skips blank lines, where no type can be read, and comment lines.
    if (!(fields >> type) || type.front() == '#') continue;
    std::string ext;
    while (fields >> ext) {
      if (ext.front() == '#') break;
      // Assignment replaces an existing entry, so this text wins over the built-in table and a
      // later line over an earlier one.
      byExtension_[text::lowerAscii("." + ext)] = withCharset(type);
    }
  }
}

std::string MediaTypes::forName(std::string_view name) const {
  const std::string ext = extensionOf(name);
  if (ext.empty()) return std::string(kDefaultType);
  auto found = byExtension_.find(ext);
  return found == byExtension_.end() ? std::string(kDefaultType) : found->second;
}

// Looks at the last segment only and takes its last dot: "lib/app.min.JS" gives ".js",
// "v1.2/readme" gives an empty string, and ".profile" counts as an extension as a whole.
std::string extensionOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : text::lowerAscii(base.substr(dot));
}

std::string_view cacheControlFor(std::string_view name, std::string_view assetCacheControl,
                                 std::string_view htmlCacheControl) {
  const std::string ext = extensionOf(name);
  // JSON and XML files get the same cache header as HTML pages; everything else, including a name
  // without extension, gets the asset one.
  if (ext == ".html" || ext == ".htm" || ext == ".json" || ext == ".xml") return htmlCacheControl;
  return assetCacheControl;
}

}  // namespace vorlis::sitefiles
