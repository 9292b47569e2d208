#pragma once
// Content types and cache-control classes of site files. The media type comes from the file's
// extension (the base name from its last "."), lower-cased, looked up in a table that starts with
// the built-in web types and is extended by the system's mime.types file where there is one.

#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlis::sitefiles {

class MediaTypes {
 public:
  // The built-in table only.
  static MediaTypes builtin();
  // The built-in table extended by /etc/mime.types when that file is readable.
  static MediaTypes system();

  // Adds the entries of a mime.types text ("type ext1 ext2 ...", "#" comments); they replace
  // built-in entries. A "text/" type without a charset gets "; charset=utf-8".
  void extend(std::string_view mimeTypesText);

  // The media type for a file name or path; "application/octet-stream" when the extension is
  // unknown or missing.
  std::string forName(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::string> byExtension_;
};

// The lower-cased extension of a path's base name, with its dot ("" when there is none).
std::string extensionOf(std::string_view path);

// The HTML value for ".html", ".htm", ".json" and ".xml" files, the asset value for every other.
std::string_view cacheControlFor(std::string_view name, std::string_view assetCacheControl,
                                 std::string_view htmlCacheControl);

}  // namespace vorlis::sitefiles
