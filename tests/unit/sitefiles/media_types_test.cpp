/*
 * Checks how a file name leads to a Content-Type and a Cache-Control value. Both depend on the
 * extension of the base name, compared without regard to case. The type table starts from built-in
 * entries and can be extended with text in the mime.types format, where later entries replace
 * earlier ones.
 */
#include "sitefiles/media_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlis::sitefiles {
namespace {

struct TypeCase {
  std::string name;
  std::string type;
};

TEST(MediaTypes, BuiltinTableByLowerCasedExtension) {
  const MediaTypes types = MediaTypes::builtin();
  // Only the last extension counts, so "app.js.map" is looked up as ".map", not ".js", and falls
  // back to the binary type like a name with no extension.
  const TypeCase cases[] = {
      {"a.avif", "image/avif"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.gif", "image/gif"},
      {"a.htm", "text/html; charset=utf-8"},
      {"a.html", "text/html; charset=utf-8"},
      {"INDEX.HTML", "text/html; charset=utf-8"},
      {"a.jpeg", "image/jpeg"},
      {"a.JPG", "image/jpeg"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.pdf", "application/pdf"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.wasm", "application/wasm"},
      {"a.webp", "image/webp"},
      {"a.xml", "text/xml; charset=utf-8"},
      {"Makefile", "application/octet-stream"},
      {"archive.unknownext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      // Only the base name has an extension.
      {"v1.2/README", "application/octet-stream"},
      {"docs.d/page.html", "text/html; charset=utf-8"},
      {"app.js.map", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(types.forName(c.name), c.type) << c.name;
}

TEST(MediaTypes, SystemTableExtendsAndReplacesBuiltinEntries) {
  MediaTypes types = MediaTypes::builtin();
  // Each line gives a type, then its extensions, separated by any run of blanks or tabs. Text from
  // "#" on is dropped, so "ext" never becomes an extension, and a type with no extensions adds
  // nothing. Extensions are matched in lower case, and text/markdown gains a UTF-8 charset while
  // application/xml stays bare.
  types.extend(
      "# comment line\n"
      "application/xml\t\txml xsd\n"
      "text/markdown   md MARKDOWN # trailing comment ext\n"
      "font/woff2 woff2\n"
      "lonelytype\n"
      "\n");
  const TypeCase cases[] = {
      {"feed.xml", "application/xml"},
      {"schema.xsd", "application/xml"},
      {"README.md", "text/markdown; charset=utf-8"},
      {"notes.markdown", "text/markdown; charset=utf-8"},
      {"comment", "application/octet-stream"},
      {"x.ext", "application/octet-stream"},
      {"font.WOFF2", "font/woff2"},
      {"page.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(types.forName(c.name), c.type) << c.name;
}

TEST(MediaTypes, SystemTableKeepsTheWebTypesUsable) {
  // Whatever the machine's table says, HTML stays HTML served as UTF-8 and unknown stays binary.
  const MediaTypes types = MediaTypes::system();
  // The table differs between machines, so only results that must hold on every host are checked
  // here.
  EXPECT_EQ(types.forName("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(types.forName("Makefile"), "application/octet-stream");
}

TEST(CacheControl, HtmlClassByExtensionElseAsset) {
  // JSON and XML share the HTML value. The extension must match in full, so "x.xhtml" is an asset,
  // as are "html" and "json/x", which have no extension at all.
  struct Case {
    std::string name;
    bool html;
  } cases[] = {
      {"index.html", true}, {"INDEX.HTML", true}, {"old.htm", true},           {"data.json", true},
      {"feed.XML", true},   {"app.js", false},    {"Makefile", false},         {"html", false},
      {"x.xhtml", false},   {"json/x", false},    {"site.webmanifest", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cacheControlFor(c.name, "asset-value", "html-value"), c.html ? "html-value" : "asset-value")
        << c.name;
  }
}

TEST(MediaTypes, ExtensionOfBaseName) {
  // The result keeps its dot and is lower-cased. A leading dot counts too, so ".htaccess" is all
  // extension, while "x." yields just the dot.
  EXPECT_EQ(extensionOf("a/b.c/Makefile"), "");
  EXPECT_EQ(extensionOf("a/b.TAR.GZ"), ".gz");
  EXPECT_EQ(extensionOf(".htaccess"), ".htaccess");
  EXPECT_EQ(extensionOf("x."), ".");
}

}  // namespace
}  // namespace vorlis::sitefiles
