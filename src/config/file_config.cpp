/*
 * Finds the configuration file, reads it whole and turns its YAML into a fileConfig.
 * discoverConfigFile picks the path, readConfigFile opens and reads it, and decodeFileConfig
 * parses the text. The text is parsed twice: an event parser counts documents, while YAML::Load
 * builds the tree that decodeDocument walks. Each key is looked up in kFields, whose member
 * pointer selects the Assign overload that checks the type and stores the value.
 */
#include "config/file_config.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <set>
#include <sstream>
#include <variant>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::config {
namespace {

using Member = std::variant<std::string fileConfig::*, std::vector<std::string> fileConfig::*,
                            std::optional<bool> fileConfig::*, std::int64_t fileConfig::*>;

// Ties a YAML key to the fileConfig member it fills. The variant alternative held by `member` also
// fixes which YAML type the key accepts.
struct Field {
  std::string_view key;
  Member member;
};

// A key missing from this table is refused as unknown, so a new setting needs an entry here and a
// larger array size. Too large a size would leave an entry with an empty key and a null member
// pointer.
const std::array<Field, 21> kFields = {{
    {"domain", &fileConfig::domain},
    {"aliases", &fileConfig::aliases},
    {"canonical_domain", &fileConfig::canonicalDomain},
    {"region", &fileConfig::region},
    {"source", &fileConfig::source},
    {"bucket", &fileConfig::bucket},
    {"index_document", &fileConfig::indexDocument},
    {"error_document", &fileConfig::errorDocument},
    {"price_class", &fileConfig::priceClass},
    {"asset_cache_control", &fileConfig::assetCacheControl},
    {"html_cache_control", &fileConfig::htmlCacheControl},
    {"exclude", &fileConfig::exclude},
    {"routing", &fileConfig::routing},
    {"security_headers", &fileConfig::securityHeaders},
    {"atomic_deploy", &fileConfig::atomicDeploy},
    {"retain_releases", &fileConfig::retainReleases},
    {"verify_after_deploy", &fileConfig::verifyAfterDeploy},
    {"verify_all_files", &fileConfig::verifyAllFiles},
    {"verify_mode", &fileConfig::verifyMode},
    {"log_bucket", &fileConfig::logBucket},
    {"log_prefix", &fileConfig::logPrefix},
}};

// The expanded forms of the explicit tags !!bool and !!int, as yaml-cpp reports them.
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

int lineOf(const YAML::Node& node) {
  return node.Mark().line + 1;
}

Error yamlError(const YAML::Exception& e) {
  if (e.mark.is_null()) return Error(e.msg);
  return errorf("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
}

// Booleans as YAML writes them, with the yes/no/on/off forms of YAML 1.1 that hand-written files
// still use. Quoted scalars are text, never booleans.
std::optional<bool> yamlBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                                             "on",   "On",   "ON",   "y",   "Y"};
  static constexpr std::array<std::string_view, 11> kFalse = {"false", "False", "FALSE", "no", "No", "NO",
                                                              "off",   "Off",   "OFF",   "n",  "N"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// Decimal only, and the whole text must be consumed: "010" gives 10, while "0x10" and "5.0" stop
// early and yield nullopt, as does a value beyond 64 bits. from_chars takes no leading "+", so it
// is removed first.
std::optional<std::int64_t> yamlInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// yaml-cpp tags an untagged plain scalar "?" and a quoted one "!". Thus `5` passes and `"5"` does
// not, unless it carries the explicit tag.
bool plainOrTagged(const YAML::Node& node, std::string_view tag) {
  return node.Tag() == "?" || node.Tag() == tag;
}

// The visitor for Field::member. In every overload a null value, as in `region:` with nothing
// after it, counts as not given. It holds references, so it must not outlive the entry being
// decoded.
struct Assign {
  fileConfig& out;
  const YAML::Node& value;
  std::string_view key;

  // The scalar's text is taken whatever it looks like: an unquoted 123 or true is stored as those
  // characters.
  Status operator()(std::string fileConfig::*member) const {
    if (value.IsNull()) return {};
    if (!value.IsScalar()) return fail("line {}: {} must be a string", lineOf(value), key);
    out.*member = value.Scalar();
    return {};
  }

  Status operator()(std::vector<std::string> fileConfig::*member) const {
    (out.*member).clear();
    if (value.IsNull()) return {};
    if (!value.IsSequence()) return fail("line {}: {} must be a list of strings", lineOf(value), key);
    for (const YAML::Node& item : value) {
      // A null item becomes an empty string, so the list keeps its length and later code decides
      // what an empty entry means.
      if (item.IsNull()) {
        (out.*member).emplace_back();
      } else if (item.IsScalar()) {
        (out.*member).push_back(item.Scalar());
      } else {
        return fail("line {}: {} must be a list of strings", lineOf(item), key);
      }
    }
    return {};
  }

  Status operator()(std::optional<bool> fileConfig::*member) const {
    if (value.IsNull()) return {};
    std::optional<bool> parsed;
    if (value.IsScalar() && plainOrTagged(value, kBoolTag)) parsed = yamlBoolean(value.Scalar());
    if (!parsed) return fail("line {}: {} must be true or false", lineOf(value), key);
    out.*member = parsed;
    return {};
  }

  // Null leaves the member at 0, so an absent key, an empty one and an explicit 0 look the same to
  // the caller.
  Status operator()(std::int64_t fileConfig::*member) const {
    if (value.IsNull()) return {};
    std::optional<std::int64_t> parsed;
    if (value.IsScalar() && plainOrTagged(value, kIntTag)) parsed = yamlInteger(value.Scalar());
    if (!parsed) return fail("line {}: {} must be an integer", lineOf(value), key);
    out.*member = *parsed;
    return {};
  }
};

Result<fileConfig> decodeDocument(const YAML::Node& root) {
  fileConfig out;
  // A document that exists but holds nothing, such as a lone "---", gives the default settings;
  // text without any document is refused earlier, in decodeFileConfig.
  if (root.IsNull()) return out;
  if (!root.IsMap()) return fail("line {}: the document must be a mapping of settings", lineOf(root));
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : root) {
    const YAML::Node& keyNode = entry.first;
    if (!keyNode.IsScalar()) return fail("line {}: keys must be plain names", lineOf(keyNode));
    const std::string& key = keyNode.Scalar();
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (f.key == key) field = &f;
    }
    if (field == nullptr) return fail("line {}: unknown key {}", lineOf(keyNode), quote(key));
    // Iterating a yaml-cpp map yields both pairs of a repeated key, so without this set the later
    // value would silently win. The key counts as seen even if its first value was null.
    if (!seen.insert(key).second) return fail("line {}: key {} is repeated", lineOf(keyNode), quote(key));
    VORLIS_TRY(std::visit(Assign{out, entry.second, field->key}, field->member));
  }
  return out;
}

// Consumes parser events without building anything: used to find where documents end.
class DiscardEvents : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
  }
  void OnMapEnd() override {}
};

Result<std::string> readAll(const fs::UniqueFd& fd, std::string_view path) {
  std::string text;
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    VORLIS_ASSIGN(const std::size_t n, fs::readSome(fd, buffer, path));
    // Zero bytes read means the end of the file. Only the first n bytes of the buffer are fresh
    // after a short read.
    if (n == 0) return text;
    text.append(buffer.data(), n);
  }
}

}  // namespace

Result<fileConfig> decodeFileConfig(std::string_view text) {
  const std::string source(text);
  std::istringstream stream(source);
  // The parser reads from `stream` and keeps its position between calls, so the stream must
  // outlive it and the second HandleNextDocument resumes after the first document.
  YAML::Parser parser(stream);
  DiscardEvents discard;
  try {
    // YAML::Load returns a null node for empty text, which would pass as default settings; this
    // call tells the two apart.
    if (!parser.HandleNextDocument(discard)) {
      return fail("decode VORLIS_CONFIG: {}", Error("unexpected end of input: no YAML document"));
    }
  } catch (const YAML::Exception& e) {
    return fail("decode VORLIS_CONFIG: {}", yamlError(e));
  }

  fileConfig values;
  try {
    // YAML::Load stops after the first document and ignores the rest, hence the separate check
    // below.
    auto decoded = decodeDocument(YAML::Load(source));
    if (!decoded) return fail("decode VORLIS_CONFIG: {}", decoded.error());
    values = std::move(*decoded);
  } catch (const YAML::Exception& e) {
    return fail("decode VORLIS_CONFIG: {}", yamlError(e));
  }

  try {
    // Runs after decoding, so a bad setting in the first document is reported before any trouble
    // behind it.
    if (parser.HandleNextDocument(discard)) {
      return fail("decode VORLIS_CONFIG: multiple YAML documents are not allowed");
    }
  } catch (const YAML::Exception& e) {
    return fail("decode trailing VORLIS_CONFIG content: {}", yamlError(e));
  }
  return values;
}

Result<LoadedFile> readConfigFile(const Environment& env, std::string_view path, bool required) {
  auto absolute = env.absolute(path);
  if (!absolute) return fail("resolve VORLIS_CONFIG: {}", absolute.error());

  auto fd = fs::openRead(*absolute);
  if (!fd) {
    // Only absence is forgiven: an optional file that exists but cannot be opened is still an
    // error.
    if (!required && fs::isNotExist(fd.error())) return LoadedFile{};
    return fail("open VORLIS_CONFIG: {}", fd.error());
  }
  auto text = readAll(*fd, *absolute);
  if (!text) return fail("decode VORLIS_CONFIG: {}", text.error());
  VORLIS_ASSIGN(fileConfig values, decodeFileConfig(*text));
  return LoadedFile{std::move(values), std::move(*absolute)};
}

Result<LoadedFile> discoverConfigFile(const Environment& env) {
  const std::string named = text::trimmed(Getenv(env.lookup, "VORLIS_CONFIG"));
  // A blank VORLIS_CONFIG counts as unset. A named file that is missing fails here, without
  // falling back to the defaults.
  if (!named.empty()) return readConfigFile(env, named, true);

  std::string path = ".vorlis.yaml";
  if (auto absolute = env.absolute(path)) {
    auto info = fs::stat(*absolute);
    // The legacy name is tried only when .vorlis.yaml is absent, so the newer file wins if both
    // exist. After any other failure the path stays, and readConfigFile meets and reports the
    // problem.
    if (!info && fs::isNotExist(info.error())) path = ".plovik.yaml";
  }
  return readConfigFile(env, path, false);
}

}  // namespace vorlis::config
