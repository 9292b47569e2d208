/*
 * Encodes a GeneratedConfig and either decodes the document again to compare the fields, or
 * expects an error that names the key whose text isn't UTF-8. answered() returns a filled, valid
 * config, and each test changes only the fields it is about.
 */
#include "cli/generated_config.hpp"

#include <gtest/gtest.h>

#include "config/file_config.hpp"

namespace vorlis::cli {
namespace {

GeneratedConfig answered() {
  GeneratedConfig g;
  g.domain = "example.com";
  g.aliases = {"www.example.com"};
  g.canonicalDomain = "example.com";
  g.region = "eu-west-1";
  g.source = "site";
  g.routing = "files";
  g.indexDocument = "index.html";
  g.priceClass = "PriceClass_100";
  g.exclude = {"*.map"};
  return g;
}

TEST(GeneratedConfig, EveryTextReadsBackAsAnswered) {
  GeneratedConfig generated = answered();
  // These texts would change or break if written as plain YAML: a byte order mark, quotes, a
  // leading "#", control characters, a colon followed by a space, a trailing space and a final
  // carriage return.
  generated.source = "s\xc3\xa9te \xe2\x80\xa8 \xef\xbb\xbf";
  generated.exclude = {"\"*.map\"", "# not a comment", "a\tb\x01"};
  generated.logPrefix = "no: #yes ";
  generated.domain = "example.com\r";
  generated.aliases = {"www.example.com\r", "\r\n", "\x7f"};
  auto document = encodeGeneratedConfig(generated);
  ASSERT_TRUE(document) << document.error().message();
  auto decoded = config::decodeFileConfig(*document);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->source, generated.source);
  EXPECT_EQ(decoded->exclude, generated.exclude);
  EXPECT_EQ(decoded->logPrefix, generated.logPrefix);
  EXPECT_EQ(decoded->domain, generated.domain);
  EXPECT_EQ(decoded->aliases, generated.aliases);
}

// yaml-cpp would write U+FFFD for these bytes, and the file would name another directory or pattern.
TEST(GeneratedConfig, TextThatIsNotUtf8IsRefusedByItsKey) {
  // Each setter spoils one field of a valid config, so the key in the message can come only from
  // that field. The bytes cover a cut-off sequence, stray bytes, an encoded surrogate and an
  // overlong form.
  const struct {
    const char* key;
    void (*set)(GeneratedConfig&);
  } cases[] = {
      {"source", [](GeneratedConfig& g) { g.source = "caf\xe9"; }},
      {"exclude", [](GeneratedConfig& g) { g.exclude.push_back("*.ma\xac\xacp"); }},
      {"aliases", [](GeneratedConfig& g) { g.aliases.push_back("www.\xc3"); }},
      {"log_prefix", [](GeneratedConfig& g) { g.logPrefix = "\xed\xa0\x80"; }},
      {"index_document", [](GeneratedConfig& g) { g.indexDocument = "\xc0\xaf.html"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    GeneratedConfig generated = answered();
    c.set(generated);
    auto document = encodeGeneratedConfig(generated);
    ASSERT_FALSE(document) << *document;
    EXPECT_EQ(document.error().message(), std::string(c.key) + " is not valid UTF-8 text");
  }
}

}  // namespace
}  // namespace vorlis::cli
