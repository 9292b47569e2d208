/*
 * Checks the JSON layer in three parts: parsing and encoding between text and Value, the
 * operations on a Value, and schemas that map text to structs and back. Many tests are tables of
 * inputs with the expected text or error, and several feed the output of one direction into the
 * other. A parsed Value keeps number spellings and member order, which the exact comparisons
 * depend on. Header, Entry and Manifest, with their schema functions, are the sample record for
 * the JsonSchema tests.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_schema.hpp"

namespace vorlis::json {
namespace {

// The output must equal the input byte for byte, so numbers are kept as their text: 1.0 keeps its
// zero and -0 its sign, and neither the 30-digit integer nor 1E+400 would survive a trip through a
// double.
TEST(JsonParse, KeepsNumbersAndMemberOrderExactly) {
  const std::string doc =
      R"({"z":1.0,"a":-0,"big":123456789012345678901234567890,"e":1E+400,"s":"x","l":[true,false,null],"o":{}})";
  auto v = parse(doc);
  ASSERT_TRUE(v) << v.error().message();
  auto out = encode(*v);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, doc);
  EXPECT_EQ(v->find("big")->numberText(), "123456789012345678901234567890");
}

TEST(JsonParse, RejectsMalformedDocuments) {
  // Beside broken structure, the list covers bad string content: c0 af is an overlong slash, ed a0
  // 80 an encoded surrogate, and f4 90 80 80 would be U+110000, one past the last code point. An
  // escaped high surrogate needs a low one right after it. A leading zero such as 01 is absent
  // because it fails as trailing data, which is a different error.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a" 1})",
      R"({"a":1,})",
      "-a",
      "1.",
      "-",
      "1e",
      ".5",
      "+1",
      "tru",
      "nul",
      R"("\x")",
      "\"a\x01\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      R"("\ud800")",
      R"("\udc00x")",
      R"("\ud800\u0041")",
      "\"abc",
      R"({1:2})",
      "[1 2]",
      "NaN",
      "\"\xf4\x90\x80\x80\"",
  };
  for (const std::string& text : cases) {
    auto v = parse(text);
    ASSERT_FALSE(v) << "accepted: " << text;
    EXPECT_TRUE(is(v.error(), ErrSyntax)) << text << ": " << v.error().message();
  }
}

TEST(JsonParse, DecodesEscapesAndUtf8) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->asString(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9");
}

TEST(JsonParse, BoundsDepth) {
  // 600 nested arrays exceed the default depth but fit a limit of exactly 600, so the limit is
  // inclusive.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_FALSE(parse(deep));
  EXPECT_TRUE(parse(deep, {.maxDepth = 600}));
}

TEST(JsonParse, TrailingDataAndSizeBound) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    const Error* want;  // nullptr: success
  };
  // White space may follow the value; anything else is trailing data, and 01 reads as 0 with a 1
  // left over. The document {"a":1} is 7 bytes long, so it passes at 7 and fails at 6.
  const std::vector<Case> cases = {
      {"{} \n\t\r", 100, nullptr},     {"{} x", 100, &ErrTrailingData}, {"{}{}", 100, &ErrTrailingData},
      {"1 2", 100, &ErrTrailingData},  {"01", 100, &ErrTrailingData},   {R"({"a":1})", 7, nullptr},
      {R"({"a":1})", 6, &ErrTooLarge},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text, {.maxBytes = c.maxBytes});
    if (c.want == nullptr) {
      EXPECT_TRUE(v) << c.text << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_TRUE(is(v.error(), *c.want)) << c.text << ": " << v.error().message();
    }
  }
}

TEST(JsonValue, ExactIntegers) {
  struct Case {
    std::string literal;
    bool signedOk;
    std::int64_t signedValue;
    bool unsignedOk;
    std::uint64_t unsignedValue;
  };
  // The spelling decides, not the numeric value: 1.0 and 1e2 are refused although both are whole
  // numbers. -0 converts to signed 0 but not to unsigned. The large values sit on both sides of
  // the limits: 9223372036854775807 fits both types, one more fits unsigned alone, and
  // 18446744073709551616 fits neither.
  const std::vector<Case> cases = {
      {"0", true, 0, true, 0},
      {"-0", true, 0, false, 0},
      {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807ULL},
      {"-9223372036854775808", true, INT64_MIN, false, 0},
      {"9223372036854775808", false, 0, true, 9223372036854775808ULL},
      {"18446744073709551615", false, 0, true, UINT64_MAX},
      {"18446744073709551616", false, 0, false, 0},
      {"-9223372036854775809", false, 0, false, 0},
      {"1.0", false, 0, false, 0},
      {"1e2", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    auto v = Value::number(c.literal);
    ASSERT_TRUE(v) << c.literal;
    auto s = v->toInt64();
    EXPECT_EQ(bool(s), c.signedOk) << c.literal;
    // An expected failure has no value to compare, and an unexpected one must not be dereferenced.
    if (s && c.signedOk) {
      EXPECT_EQ(*s, c.signedValue) << c.literal;
    }
    auto u = v->toUint64();
    EXPECT_EQ(bool(u), c.unsignedOk) << c.literal;
    if (u && c.unsignedOk) {
      EXPECT_EQ(*u, c.unsignedValue) << c.literal;
    }
  }
  // A string of digits is not a number, and Value::number checks the JSON grammar before it
  // accepts a literal.
  EXPECT_FALSE(Value::string("1").toInt64());
  EXPECT_FALSE(Value::number("01"));
}

TEST(JsonEncode, EscapesLikeTheStoredRecords) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"back\\slash/slash", R"("back\\slash/slash")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(appendQuoted(out, c.in));
    EXPECT_EQ(out, c.out);
    // Reading the result back proves that escaping changes the spelling and not the string.
    auto back = parse(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->asString(), c.in);
  }
  std::string out;
  // Bytes that are not valid UTF-8 are an error; they are not replaced.
  EXPECT_FALSE(appendQuoted(out, "bad \xff byte"));
  EXPECT_FALSE(appendQuoted(out, "\xed\xa0\x80"));
}

TEST(JsonEncode, SortedEncodingForPolicies) {
  // Sorting reaches objects inside arrays while the arrays keep their order, and of the two b
  // members the last is written.
  auto v = parse(R"({"b":1,"a":{"d":[1,{"z":1,"y":"<"}],"c":"x"},"b":2})");
  ASSERT_TRUE(v);
  auto out = encodeSorted(*v);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"a":{"c":"x","d":[1,{"y":"\u003c","z":1}]},"b":2})");
}

TEST(JsonValue, EqualityFollowsDecodedMaps) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Member order and earlier duplicates do not count, but array order does. Numbers differ when
  // their text does, so 1 and 1.0 are unequal. A null member is not the same as an absent one, nor
  // a string the same as a list holding it.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"Action":"s3:GetObject"})", R"({"Action":["s3:GetObject"]})", false},
      {R"([1,2])", R"([2,1])", false},
      {R"({"a":null})", R"({})", false},
  };
  for (const Case& c : cases) {
    auto a = parse(c.a);
    auto b = parse(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.equal) << c.a << " vs " << c.b;
  }
}

TEST(JsonValue, PrintsAsText) {
  // Strings lose their quotes even inside lists, numbers keep their text (12.50), and objects
  // print sorted by key with the last duplicate.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("AllowRead")", "AllowRead"},
      {"12.50", "12.50"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"(["a",1])", "[a 1]"},
      {R"({"b":[],"a":{"c":null},"b":"x"})", "map[a:map[c:<nil>] b:x]"},
  };
  for (const auto& [doc, want] : cases)
    EXPECT_EQ(toText(*parse(doc)), want) << doc;
}

TEST(JsonValue, SetReplacesAndCollapsesDuplicates) {
  auto v = parse(R"({"Version":"x","Statement":[],"Version":"y","Id":"k"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("Version")->asString(), "y");
  // find above saw the last Version, but set writes into the place of the first and drops the
  // other. A key that is new, as in the next call, goes to the end.
  v->set("Version", Value::string("2012-10-17"));
  v->set("New", Value::boolean(true));
  EXPECT_EQ(*encode(*v), R"({"Version":"2012-10-17","Statement":[],"Id":"k","New":true})");
  // erase tells whether there was a member to remove.
  EXPECT_TRUE(v->erase("Id"));
  EXPECT_FALSE(v->erase("Id"));
}

// A record shaped like a release manifest: an embedded header, a list of nested entries, omitted
// empty fields, an RFC 3339 time.
struct Header {
  std::string id;
  Time createdAt;
  std::int64_t bytes = 0;
  bool incomplete = false;
};
struct Entry {
  std::string key;
  std::int64_t size = 0;
  std::string contentType;
};
// The header is a nested struct here but not in the JSON, where its members stand at the top level
// before files.
struct Manifest {
  Header header;
  std::vector<Entry> files;
  std::vector<std::string> tags;
};

// The order of the field calls is the order of the output. incomplete is left out when false, but
// id and bytes are written even when empty or zero.
Schema<Header> headerSchema() {
  return Schema<Header>()
      .field("id", &Header::id)
      .field("created_at", &Header::createdAt)
      .field("bytes", &Header::bytes)
      .field("incomplete", &Header::incomplete, kOmitEmpty);
}
// kRequired makes decoding fail when key is absent, while an absent size leaves the 0 from the
// struct.
Schema<Entry> entrySchema() {
  return Schema<Entry>()
      .field("key", &Entry::key, kRequired)
      .field("size", &Entry::size)
      .field("content_type", &Entry::contentType, kOmitEmpty);
}
// The two lists differ when empty: files is written as null, tags is left out.
Schema<Manifest> manifestSchema() {
  return Schema<Manifest>()
      .embed(&Manifest::header, headerSchema())
      .field("files", &Manifest::files, entrySchema(), kNullWhenEmpty)
      .field("tags", &Manifest::tags, kOmitEmpty);
}

TEST(JsonSchema, EncodesFieldsInDeclaredOrder) {
  Manifest m;
  // The second argument is nanoseconds: 120000000 prints as .12, with the trailing zeros of the
  // fraction cut.
  m.header = {"r1", Time::fromUnix(1714558830, 120000000), 3, false};
  m.files = {{"a<b.html", 3, "text/html"}, {"x", 0, ""}};
  auto out = encode(m, manifestSchema());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(
      *out,
      R"({"id":"r1","created_at":"2024-05-01T10:20:30.12Z","bytes":3,"files":[{"key":"a\u003cb.html","size":3,)"
      R"("content_type":"text/html"},{"key":"x","size":0}]})");

  // A default Time is written as the first moment of year 1 instead of being omitted.
  Manifest empty;
  empty.header.incomplete = true;
  empty.tags = {"t"};
  EXPECT_EQ(
      *encode(empty, manifestSchema()),
      R"({"id":"","created_at":"0001-01-01T00:00:00Z","bytes":0,"incomplete":true,"files":null,"tags":["t"]})");

  // This byte is not valid UTF-8, so encoding fails, and the message has to name the field that
  // holds it.
  Entry bad{"\xff", 0, ""};
  auto failed = encode(bad, entrySchema());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("\"key\""), std::string::npos) << failed.error().message();
}

TEST(JsonSchema, DecodesRoundTrip) {
  Manifest m;
  // With 5 ns the text must carry nine fraction digits for the decoded time to compare equal.
  m.header = {"r1", Time::fromUnix(1714558830, 5), 3, true};
  m.files = {{"a", 3, "text/plain"}};
  m.tags = {"x", "y"};
  auto text = encode(m, manifestSchema());
  ASSERT_TRUE(text);
  auto back = decode(*text, manifestSchema());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->header.id, "r1");
  EXPECT_EQ(back->header.createdAt, m.header.createdAt);
  EXPECT_TRUE(back->header.incomplete);
  ASSERT_EQ(back->files.size(), 1u);
  EXPECT_EQ(back->files[0].contentType, "text/plain");
  EXPECT_EQ(back->tags, m.tags);
}

TEST(JsonSchema, MatchesKeysExactlyThenCaseInsensitively) {
  struct Case {
    std::string doc;
    std::string wantKey;
    std::int64_t wantSize;
  };
  // Keys that differ in case still name one field, so the later of key and KEY overwrites the
  // earlier. Where size is absent, the struct's 0 remains. The Kelvin literal is split because C++
  // would read the e after \xaa as one more hex digit.
  const std::vector<Case> cases = {
      {R"({"KEY":"a","Size":1})", "a", 1},
      {R"({"key":"a","KEY":"b"})", "b", 0},  // both name one field: the last wins
      {R"({"key":"a","size":1,"size":2})", "a", 2},
      {"{\"\xe2\x84\xaa"
       "ey\":\"kelvin\"}",
       "kelvin", 0},  // U+212A KELVIN SIGN folds to K
      {"{\"key\":\"a\",\"\xc5\xbf"
       "ize\":7}",
       "a", 7},                                // U+017F LONG S folds to S
      {R"({"key":"a","size":null})", "a", 0},  // null leaves the field unchanged
  };
  for (const Case& c : cases) {
    auto e = decode(c.doc, entrySchema());
    ASSERT_TRUE(e) << c.doc << ": " << e.error().message();
    EXPECT_EQ(e->key, c.wantKey) << c.doc;
    EXPECT_EQ(e->size, c.wantSize) << c.doc;
  }
}

TEST(JsonSchema, ErrorsNameTheField) {
  struct Case {
    std::string doc;
    std::string message;
  };
  // The path in a message counts list elements from 0, so files[1] is the second. A fraction such
  // as 1.5 and an integer one past INT64_MAX each get a message of their own, apart from the one
  // for a wrong type. When the document itself has the wrong type there is no field to name.
  const std::vector<Case> cases = {
      {R"({"id":"r","Active":true})", R"(unknown field "Active")"},
      {R"({"files":[{"key":"a"},{"key":"b","bogus":1}]})", R"(unknown field "files[1].bogus")"},
      {R"({"files":[{"key":"a"},{"key":"b","size":"3"}]})",
       R"(field "files[1].size": expected integer, found string)"},
      {R"({"files":[{"key":"a","size":1.5}]})", R"(field "files[0].size": number 1.5 is not an integer)"},
      {R"({"files":[{"key":"a","size":9223372036854775808}]})",
       R"(field "files[0].size": number 9223372036854775808 overflows a 64-bit integer)"},
      {R"({"files":[{"size":1}]})", R"(missing field "files[0].key")"},
      {R"({"files":{}})", R"(field "files": expected array, found object)"},
      {R"({"tags":"one"})", R"(field "tags": expected array of strings, found string)"},
      {R"({"tags":["a",2]})", R"(field "tags[1]": expected string, found number 2)"},
      {R"({"incomplete":"yes"})", R"(field "incomplete": expected bool, found string)"},
      {R"([])", "expected object, found array"},
  };
  for (const Case& c : cases) {
    auto m = decode(c.doc, manifestSchema());
    ASSERT_FALSE(m) << c.doc;
    EXPECT_EQ(m.error().message(), c.message) << c.doc;
  }
  // A space stands where the time needs a T. The test pins just the start of this message, which
  // names the field.
  auto t = decode(R"({"created_at":"2024-05-01 10:20:30Z"})", manifestSchema());
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().message().starts_with(R"(field "created_at": parse RFC 3339 time)"))
      << t.error().message();
}

TEST(JsonSchema, NullAndDuplicateListsReplace) {
  // A repeated list replaces the earlier one instead of adding to it. Null empties the list here,
  // unlike a null for size, which leaves that field as it was.
  auto m = decode(R"({"files":[{"key":"a"}],"files":null,"tags":["a"],"tags":["b","c"]})", manifestSchema());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->files.empty());
  EXPECT_EQ(m->tags, (std::vector<std::string>{"b", "c"}));
}

TEST(JsonSchema, UnknownKeysCanBeIgnored) {
  // With Ignore the unknown value is skipped whole, nested content included; the schemas above
  // report it as an error.
  const auto lenient = Schema<Entry>(UnknownKeys::Ignore).field("key", &Entry::key);
  auto e = decode(R"({"key":"a","extra":{"deep":[1]}})", lenient);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->key, "a");
}

TEST(JsonSchema, ReportsFieldErrorsBeforeTrailingData) {
  // An unknown field and trailing text are both present, and the field error is the one reported.
  auto bad = decode(R"({"key":"a","bogus":1} trailing)", entrySchema());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(unknown field "bogus")");
  auto trailing = decode(R"({"key":"a"} {"key":"b"})", entrySchema());
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(is(trailing.error(), ErrTrailingData));
  // The document is 11 bytes long, over the bound of 5.
  auto large = decode(R"({"key":"a"})", entrySchema(), {.maxBytes = 5});
  ASSERT_FALSE(large);
  EXPECT_TRUE(is(large.error(), ErrTooLarge));
}

TEST(JsonSchema, DecodesALargeManifest) {
  // Megabytes of entries in one pass (the site's manifests are bounded at 16 MiB).
  std::string doc = R"({"id":"r","files":[)";
  const std::string entry = R"({"key":"assets/some/fairly/long/path/file-000000.js","size":123456},)";
  // An entry with its comma is 68 bytes, which gives 61680 entries in 4 MiB. The 64 bytes added to
  // the reservation cover the opening text and the closing brace, so the loop does not reallocate.
  const std::size_t count = (4u << 20) / entry.size();
  doc.reserve(count * entry.size() + 64);
  for (std::size_t i = 0; i < count; ++i)
    doc += entry;
  // The comma after the last entry becomes the closing bracket of the list.
  doc.back() = ']';
  doc += '}';
  auto m = decode(doc, manifestSchema(), {.maxBytes = 16u << 20});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->files.size(), count);
  EXPECT_EQ(m->files.back().size, 123456);
}

}  // namespace
}  // namespace vorlis::json
