/*
 * Pins down how a release is identified, recorded and checked. Two sample files are turned into a
 * release ID and a manifest, and manifests are then encoded, decoded, validated, compared with an
 * older form and turned back into site files. IDs and JSON text are compared with values spelled
 * out by hand, so a change of stored format shows up as a failure. Decoding is run through the
 * streamed decoder, the whole decoder and the entry point that combines them, because their
 * agreement matters as much as each result. The last test covers the checksum form and the
 * length-checked hashing of object bodies.
 */
#include "site/releases/manifest.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "naming/site_names.hpp"
#include "sitefiles/key.hpp"

namespace vorlis::site {
namespace {

using sitefiles::File;

std::string digest(std::string_view body) {
  return crypto::sha256Hex(body);
}

// The files are deliberately out of key order, since "a/app.js" sorts before "index.html"; this
// lets the tests see whether the code sorts them. The sizes match the hashed bodies: 11 bytes for
// the heading and 1 for "x".
std::vector<File> sampleFiles() {
  return {
      {"/src/index.html", "index.html", "text/html; charset=utf-8", "no-cache", digest("<h1>hi</h1>"), 11},
      {"/src/a/app.js", "a/app.js", "text/javascript; charset=utf-8", "public,max-age=300", digest("x"), 1},
  };
}

TEST(ReleaseID, DependsOnKeysDigestsAndMetadataOnly) {
  auto files = sampleFiles();
  std::string id = releaseID(files);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(validateReleaseID(id).has_value());

  // Reversing the input, moving a file and changing its size must all leave the ID alone, so the
  // same content gets the same ID wherever it was collected.
  auto reordered = std::vector<File>{files[1], files[0]};
  reordered[0].Path = "/elsewhere/app.js";
  reordered[0].Size = 999;  // sizes and paths are not hashed
  EXPECT_EQ(releaseID(reordered), id);

  // Cache and type metadata are part of the identity: changing either one for a single file gives
  // a new release even though no body changed.
  auto recached = files;
  recached[0].CacheControl = "no-store";
  EXPECT_NE(releaseID(recached), id);
  auto retyped = files;
  retyped[1].ContentType = "text/plain";
  EXPECT_NE(releaseID(retyped), id);

  // The line format is fixed: key NUL digest NUL type NUL cache LF, in key order.
  std::string lines;
  for (const File* f : {&files[1], &files[0]}) {
    // The separators are added as char values. A "\0" string literal would be read as an empty C
    // string and add nothing, which would let neighbouring fields run together.
    lines += f->Key + '\0' + f->SHA256 + '\0' + f->ContentType + '\0' + f->CacheControl + '\n';
  }
  // The ID is the first 32 of the 64 hexadecimal digits of the SHA-256 over these lines.
  EXPECT_EQ(id, digest(lines).substr(0, 32));
}

TEST(ReleaseID, ValidationAndPrefixes) {
  struct Case {
    std::string id;
    bool valid;
  } ids[] = {{std::string(32, 'a'), true},
             {std::string(16, '0'), true},
             {std::string(31, 'a'), false},
             {std::string(33, 'a'), false},
             {std::string(32, 'A'), false},
             {std::string(32, 'g'), false},
             {"", false}};
  // Two lengths are valid, 16 and 32, with nothing in between: 31 and 33 digits fail, and so do an
  // uppercase "A" and a "g" at the right length.
  for (const auto& c : ids) {
    auto st = validateReleaseID(c.id);
    EXPECT_EQ(st.has_value(), c.valid) << c.id;
    if (!st) {
      EXPECT_EQ(st.error().message(), "must be 16 or 32 lowercase hexadecimal characters");
    }
  }

  const std::string id(32, 'b');
  // One leading and one trailing slash are tolerated, and both the _vorlis and _plovik roots are
  // recognised. A further path segment, a missing or uppercase ID, or another root yields an empty
  // string and not an error.
  struct PrefixCase {
    std::string prefix;
    std::string id;
  } prefixes[] = {
      {"/_vorlis/releases/" + id + "/", id}, {"_plovik/releases/" + id.substr(0, 16), id.substr(0, 16)},
      {"_vorlis/releases/" + id + "/x", ""}, {"_vorlis/releases/", ""},
      {"_other/releases/" + id, ""},         {"_vorlis/releases/" + std::string(32, 'B'), ""},
  };
  for (const auto& c : prefixes)
    EXPECT_EQ(releaseIDFromPrefix(c.prefix), c.id) << c.prefix;

  // An empty prefix adds no slash, and slashes at the joint collapse into one.
  EXPECT_EQ(prefixedKey("", "/a"), "a");
  EXPECT_EQ(prefixedKey("/p/", "/a"), "p/a");
  // The key is cleaned before joining: in "a//b/../c" the empty segment disappears and ".."
  // removes "b", leaving "a/c" under the prefix.
  EXPECT_EQ(prefixedKey("p", "a//b/../c"), "p/a/c");
  EXPECT_EQ(prefixedKey("p", ".release.json"), "p/.release.json");

  // Collection keeps every key short enough for the longest prefix it can be stored under.
  for (const std::string bucket : {"vorlis-123456789012-0123456789ab", "plovik-site", "my-site"}) {
    // The key "k" is one byte, so size minus one is the length of the prefix with its joining
    // slash. It has to equal the constant for each of these buckets; a longer release prefix means
    // raising the constant too.
    const std::string key = prefixedKey(naming::releasePrefixFor(bucket, std::string(32, 'c')), "k");
    EXPECT_EQ(key.size() - 1, sitefiles::kLongestKeyPrefixBytes) << bucket;
  }
}

TEST(ReleaseManifest, ExactJsonFormAndRoundTrip) {
  auto files = sampleFiles();
  files[0].Key = "a<b>&c\u2028.html";
  releaseManifest m = newReleaseManifest("0123456789abcdef0123456789abcdef",
                                         "_vorlis/releases/0123456789abcdef0123456789abcdef", files,
                                         Time::fromUnix(1700000000, 120000000));
  EXPECT_EQ(m.FileCount, 2);
  // The total is the sum of the recorded sizes, 11 + 1.
  EXPECT_EQ(m.Bytes, 12);
  ASSERT_EQ(m.Files[0].Key, "a/app.js");  // sorted by key

  auto text = encodeReleaseManifest(m);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // Field order, the absence of spaces and the escapes are all part of the expected text. The
  // fraction of 120000000 nanoseconds is written as ".12", without trailing zeros; a whole second
  // has no fraction at all, as the empty manifest below shows.
  EXPECT_EQ(
      *text,
      "{\"id\":\"0123456789abcdef0123456789abcdef\",\"prefix\":\"_vorlis/releases/"
      "0123456789abcdef0123456789abcdef\",\"created_at\":\"2023-11-14T22:13:20.12Z\",\"file_count\":2,"
      "\"bytes\":12,\"files\":[{\"key\":\"a/app.js\",\"sha256\":\"" +
          digest("x") +
          "\",\"size\":1,\"content_type\":\"text/javascript; charset=utf-8\",\"cache_control\":\"public,"
          "max-age=300\"},{\"key\":\"a\\u003cb\\u003e\\u0026c\\u2028.html\",\"sha256\":\"" +
          digest("<h1>hi</h1>") +
          "\",\"size\":11,\"content_type\":\"text/html; charset=utf-8\",\"cache_control\":\"no-cache\"}]}");
  auto back = decodeReleaseManifest(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, m);

  // A manifest without files is written with "files":null and not with an empty array, so encoders
  // have to keep that distinction.
  releaseManifest empty = newReleaseManifest(std::string(32, 'c'), "p", {}, Time::fromUnix(0));
  EXPECT_EQ(*encodeReleaseManifest(empty),
            "{\"id\":\"" + std::string(32, 'c') +
                "\",\"prefix\":\"p\",\"created_at\":\"1970-01-01T00:00:00Z\",\"file_count\":0,\"bytes\":0,"
                "\"files\":null}");
}

TEST(ReleaseManifest, StrictDecoding) {
  const std::string base =
      R"({"id":"x","prefix":"p","created_at":"2024-01-01T00:00:00Z","file_count":0,"bytes":0,"files":null})";
  // White space after the object is accepted; a second JSON value after it is not, as the base +
  // base case shows.
  EXPECT_TRUE(decodeReleaseManifest(base + " \n\t").has_value());
  // Missing fields do not fail decoding. Whether the values make sense is judged separately by
  // validateManifest.
  EXPECT_TRUE(decodeReleaseManifest(R"({"ID":"x","Files":[]})").has_value());  // case-insensitive match
  struct Case {
    std::string body;
    std::string want;  // message prefix
  } cases[] = {
      {R"({"id":"x","active":true})", "invalid release manifest: decode JSON: "},
      {base + base, "invalid release manifest: trailing JSON"},
      {"{", "invalid release manifest: decode JSON: "},
      {R"({"file_count":"2"})", "invalid release manifest: decode JSON: "},
  };
  for (const auto& c : cases) {
    auto got = decodeReleaseManifest(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_TRUE(is(got.error(), ErrInvalidManifest));
    // Only the start of the message is compared, because the JSON parser's own wording may follow
    // it. rfind with position 0 matches at the start or not at all.
    EXPECT_EQ(got.error().message().rfind(c.want, 0), 0u) << got.error().message();
  }

  // Exactly 16 MiB decodes; one byte more is too large.
  std::string padded = base + std::string(kMaxManifestBytes - base.size(), ' ');
  // The padding is white space, which decodes on its own, so the length alone decides between this
  // body and the next.
  EXPECT_TRUE(decodeReleaseManifest(padded).has_value());
  auto tooLarge = decodeReleaseManifest(padded + " ");
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_EQ(tooLarge.error().message(), "invalid release manifest: release manifest exceeds 16 MiB");
}

// The streamed decoder decides only what the whole decoder accepts, and decides it the same way;
// every other body is left to the whole decoder, whose error decodeReleaseManifest then returns.
TEST(ReleaseManifest, StreamedDecodingAgreesWithWholeDecoding) {
  const std::string sha = digest("x");
  const std::string entry = R"({"key":"a.js","sha256":")" + sha + R"(","size":1})";
  const std::string head =
      R"({"id":"x","prefix":"p","created_at":"2024-01-01T00:00:00Z","file_count":2,"bytes":2,)";
  // head ends with a comma and leaves the object open; this adds the files member and the closing
  // brace, so each case only has to spell out the list.
  auto withFiles = [&](const std::string& files) { return head + R"("files":)" + files + "}"; };
  releaseManifest sample =
      newReleaseManifest(std::string(32, 'a'), "p", sampleFiles(), Time::fromUnix(1700000000));
  // The optional fields are set and the key is given a quote, a backslash and escaped characters,
  // so that both decoders have to read these as well as the everyday form.
  sample.Incomplete = true;
  sample.Problem = "gone";
  sample.Files[1].Key = "a<b>&c\u2028\"\\.html";

  // Plain manifests: decided by the streamed decoder.
  const std::string plain[] = {
      *encodeReleaseManifest(sample),
      withFiles("[" + entry + "," + entry + "]"),
      withFiles("null"),
      withFiles(" [ ] "),
      " {\n \"files\" : [ " + entry + " ] , \"id\" : \"\\u0078\" } \n",
      R"({"files":[{"key":"a","key":"b","size":null,"SHA256":"c"}]})",  // an entry as the schema reads it
      "{}",
  };
  // Anything else is left to the whole decoder (some of these it accepts, most it refuses).
  const std::string other[] = {
      "",
      " ",
      "[]",
      "null",
      "{",
      "{,}",
      R"({"id":"x",})",
      R"({"id" "x"})",
      R"({"id":"x"}{"id":"x"})",
      R"({"id":"x"} x)",
      R"({"id":"x","id":"y"})",
      R"({"ID":"x"})",
      R"({"Files":[]})",
      R"({"files":[],"files":[]})",
      R"({"files":null,"files":[]})",
      R"({"files":[],"Files":null})",
      R"({"active":true})",
      R"({"file_count":"2"})",
      R"({"file_count":1.0})",
      R"({"file_count":99999999999999999999})",
      R"({"id":{"a":1}})",
      R"({"files":{}})",
      R"({"files":[1]})",
      R"({"files":["a"]})",
      withFiles("[" + entry + ",]"),
      withFiles("[" + entry + " " + entry + "]"),
      withFiles("[" + entry),
      withFiles(R"([{"key":"a","size":"1"}])"),
      withFiles(R"([{"key":"a","size":-0.5}])"),
      withFiles(R"([{"key":"a","extra":1}])"),
      withFiles(R"([{"key":"\ud800"}])"),
      withFiles("[{\"key\":\"\xff\"}]"),
      withFiles("[{\"key\":\"a\tb\"}]"),
      withFiles(R"([{"key":"a","size":)" + std::string(600, '[') + std::string(600, ']') + "}]"),
      "{\"id\":\"x\"}" + std::string(kMaxManifestBytes, ' '),
      "{\"\xff\":1}",
  };
  // The whole decoder serves as the reference and must accept the body first; the streamed one
  // must then decide it too and produce an equal manifest.
  for (const std::string& body : plain) {
    auto whole = decodeReleaseManifestWhole(body);
    ASSERT_TRUE(whole.has_value()) << body << ": " << whole.error().message();
    auto streamed = decodeReleaseManifestStreamed(body);
    ASSERT_TRUE(streamed.has_value()) << body;
    EXPECT_EQ(*streamed, *whole) << body;
  }
  // An empty streamed result means "undecided" and not "invalid": some of these bodies are good
  // manifests. What counts is that the combined decoder ends with the same verdict as the whole
  // decoder.
  for (const std::string& body : other) {
    // The body is cut to 200 bytes in messages because one of the cases is longer than 16 MiB.
    EXPECT_FALSE(decodeReleaseManifestStreamed(body).has_value()) << body.substr(0, 200);
    auto whole = decodeReleaseManifestWhole(body);
    auto got = decodeReleaseManifest(body);
    ASSERT_EQ(got.has_value(), whole.has_value()) << body.substr(0, 200);
    if (!whole) {
      // On refusal the text must match as well, so callers cannot tell which decoder looked at the
      // body first.
      EXPECT_EQ(got.error().message(), whole.error().message());
      EXPECT_TRUE(is(got.error(), ErrInvalidManifest));
    }
  }
}

TEST(ReleaseManifest, Validation) {
  const std::string id(32, 'a');
  // Both totals are computed from the entries, so a manifest built here is consistent and a
  // failing case fails for the one fault put into it.
  auto make = [&](std::vector<releaseFile> files) {
    releaseManifest m;
    m.ID = id;
    m.Prefix = "p";
    m.Files = std::move(files);
    m.FileCount = static_cast<std::int64_t>(m.Files.size());
    for (const auto& f : m.Files)
      m.Bytes += f.Size;
    return m;
  };
  const std::string sha = digest("x");
  EXPECT_TRUE(validateManifest(id, "p", true, make({{"a/b", sha, 1, "t", "c"}})).has_value());

  // Keys must already be in clean relative form: no empty, "." or ".." segments and no slash at
  // either end. The name ".release.json" is refused as well, although it is clean.
  for (std::string key : {"", "/a", "a//b", "a/./b", "a/", ".release.json", "..", "../a", "../../p/a"}) {
    auto st = validateManifest(id, "p", false, make({{key, sha, 1, "", ""}}));
    ASSERT_FALSE(st.has_value()) << key;
    EXPECT_EQ(st.error().message(), "manifest contains unsafe object key \"" + key + "\"");
  }

  // Disorder and duplicates share one error, because keys must strictly increase. Empty type or
  // cache values matter only when requireMetadata is true, as in the last case.
  struct Case {
    releaseManifest m;
    bool requireMetadata;
    std::string want;
  } cases[] = {
      {make({{"b", sha, 1, "", ""}, {"a", sha, 1, "", ""}}), false,
       "manifest file keys must be unique and sorted"},
      {make({{"a", sha, 1, "", ""}, {"a", sha, 1, "", ""}}), false,
       "manifest file keys must be unique and sorted"},
      {make({{"a", "zz", 1, "", ""}}), false, "manifest contains invalid SHA-256 for \"a\""},
      {make({{"a", sha, -1, "", ""}}), false, "manifest contains a negative size for \"a\""},
      {make({{"a", sha, 1, "t", ""}}), true, "manifest contains incomplete metadata for \"a\""},
  };
  for (const auto& c : cases) {
    auto st = validateManifest(id, "p", c.requireMetadata, c.m);
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
  }

  // One consistent manifest is reused below, first against wrong expectations and then with one
  // total altered at a time.
  auto m = make({{"a", sha, 1, "", ""}});
  // "bad" also differs from the manifest's ID, but the error is about its form: the expected ID is
  // checked for validity before it is compared.
  EXPECT_EQ(validateManifest("bad", "p", false, m).error().message(),
            "must be 16 or 32 lowercase hexadecimal characters");
  EXPECT_EQ(validateManifest(std::string(32, 'b'), "p", false, m).error().message(),
            "manifest ID \"" + id + "\" does not match \"" + std::string(32, 'b') + "\"");
  EXPECT_EQ(validateManifest(id, "q", false, m).error().message(),
            "manifest prefix \"p\" does not match \"q\"");
  auto miscounted = m;
  miscounted.FileCount = 2;
  EXPECT_EQ(validateManifest(id, "p", false, miscounted).error().message(),
            "manifest file count is 2, but it contains 1 entries");
  auto misbytes = m;
  misbytes.Bytes = 5;
  EXPECT_EQ(validateManifest(id, "p", false, misbytes).error().message(),
            "manifest byte count is 5, but entries total 1");
}

TEST(ReleaseManifest, LegacyNormalisationAndComparison) {
  auto files = sampleFiles();
  releaseManifest reference = newReleaseManifest(std::string(32, 'a'), "p", files, Time::fromUnix(100));
  // A legacy manifest is modelled as one whose entries lack a content type and which was created
  // earlier. Normalising fills the gaps from the reference.
  releaseManifest legacy = reference;
  legacy.CreatedAt = Time::fromUnix(50);
  for (auto& f : legacy.Files)
    f.ContentType.clear();

  auto normalized = normalizeLegacyManifest(legacy, reference);
  EXPECT_TRUE(normalized.changed);
  EXPECT_EQ(normalized.manifest.CreatedAt, Time::fromUnix(50));  // keeps its own time
  EXPECT_TRUE(manifestsDescribeSameContent(normalized.manifest, reference));
  // With nothing to fill in, changed stays false, so a caller can tell whether the manifest
  // differs from what it passed.
  EXPECT_FALSE(normalizeLegacyManifest(reference, reference).changed);

  // A differing digest means the reference describes other content, so its metadata must not be
  // borrowed: the manifest comes back exactly as given, with its content types still empty.
  auto changedDigest = legacy;
  changedDigest.Files[0].SHA256 = digest("other");
  auto untouched = normalizeLegacyManifest(changedDigest, reference);
  EXPECT_FALSE(untouched.changed);
  EXPECT_EQ(untouched.manifest, changedDigest);
  EXPECT_FALSE(manifestsDescribeSameContent(untouched.manifest, reference));

  // A manifest does not record where files came from, so Path is empty. The ID computed from these
  // entries still equals the original one, since paths are not hashed.
  auto siteFiles = manifestSiteFiles(reference);
  ASSERT_EQ(siteFiles.size(), 2u);
  EXPECT_EQ(siteFiles[0].Path, "");
  EXPECT_EQ(releaseID(siteFiles), releaseID(files));
  std::string computed = releaseID(files);
  // A 16-digit ID matches when it is the first half of the computed one. A 15-digit prefix is
  // refused although its digits agree, because that is not a valid ID length.
  EXPECT_TRUE(releaseIDMatches(computed, computed.substr(0, 16)));
  EXPECT_FALSE(releaseIDMatches(computed, computed.substr(0, 15)));
  EXPECT_FALSE(releaseIDMatches(computed, std::string(32, '0')));
}

TEST(ReleaseObject, ChecksumFormAndBoundedHashing) {
  // S3 expects the 32 raw digest bytes in Base64 and not the hexadecimal text, so the input is
  // decoded first. Wrong lengths and characters that are not hexadecimal give an error.
  EXPECT_EQ(*s3SHA256Checksum(digest("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_FALSE(s3SHA256Checksum("abcd").has_value());
  EXPECT_FALSE(s3SHA256Checksum(std::string(64, 'z')).has_value());

  auto readerOf = [](std::string body) {
    // The position sits behind a shared pointer because the lambda's call operator is const, and
    // so that copies of the reader continue from the same place. At the end of the body n is 0,
    // which signals the end.
    auto pos = std::make_shared<std::size_t>(0);
    return [body, pos](std::span<char> buf) -> Result<std::size_t> {
      std::size_t n = std::min(buf.size(), body.size() - *pos);
      std::copy_n(body.data() + *pos, n, buf.data());
      *pos += n;
      return n;
    };
  };
  auto ok = hashReleaseObjectExact(readerOf("hello"), 5);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->sha256, digest("hello"));
  // A body that is too long is an error just like one that is too short; hashing only the first
  // five bytes of "hello!" would otherwise give a matching digest.
  EXPECT_EQ(hashReleaseObjectExact(readerOf("hello!"), 5).error().message(),
            "release object body length is 6, want 5");
  EXPECT_EQ(hashReleaseObjectExact(readerOf("hell"), 5).error().message(),
            "release object body length is 4, want 5");
  EXPECT_EQ(hashReleaseObjectExact(readerOf(""), -1).error().message(),
            "release object expected size is negative");
  // The largest 64-bit size is refused before any reading: one byte more than it cannot be
  // represented in the same type.
  EXPECT_EQ(hashReleaseObjectExact(readerOf(""), std::numeric_limits<std::int64_t>::max()).error().message(),
            "release object expected size is too large to verify safely");
}

}  // namespace
}  // namespace vorlis::site
