// The wizard's configuration document and its validated, atomic installation.

#include "cli/generated_config.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "config/config.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace vorlis::cli {
namespace {

// Turns the wizard's answers into one YAML mapping and installs a finished document at its
// destination. encodeGeneratedConfig checks the texts for valid UTF-8 before it feeds a single
// emitter through the small helpers, so a refused value never yields a partial document.
// validateAndInstall takes a document as plain text, writes it to a temporary file beside the
// destination, loads that file with the configuration loader and renames it last. The two steps
// share no state, and each reports failure through its result.
constexpr std::string_view kAssetCacheControl = "public,max-age=300";
constexpr std::string_view kHTMLCacheControl = "no-cache";
constexpr std::string_view kTemporaryPrefix = ".vorlis-config-";

// A value with a control character is written double-quoted, where YAML escapes it: in plain style
// yaml-cpp leaves a trailing carriage return bare, and the line break after it swallows it.
void scalar(YAML::Emitter& out, std::string_view value) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below 0x20, and force quotes on ordinary accented text.
  const bool control = std::any_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  // The manipulator holds for the next scalar only, so later values return to the emitter's own
  // choice of style.
  if (control) out << YAML::DoubleQuoted;
  out << std::string(value);
}

// Without `omitWhenEmpty` an empty value still writes its key, with an empty string as the value.
void text(YAML::Emitter& out, std::string_view key, std::string_view value, bool omitWhenEmpty = false) {
  if (omitWhenEmpty && value.empty()) return;
  out << YAML::Key << std::string(key) << YAML::Value;
  scalar(out, value);
}

// An empty list drops the key altogether instead of writing an empty sequence.
void sequence(YAML::Emitter& out, std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  out << YAML::Key << std::string(key) << YAML::Value << YAML::BeginSeq;
  for (const std::string& value : values)
    scalar(out, value);
  out << YAML::EndSeq;
}

// yaml-cpp writes a byte that is not part of a UTF-8 character as U+FFFD: such a value would read
// back as another one, so the document refuses it instead of writing what was not answered.
Status requireUtf8(std::string_view key, std::string_view value) {
  for (std::string_view rest = value; !rest.empty();) {
    // Each pass checks one character and steps over its full length, two bytes for "é" for
    // example; an empty value passes without a check.
    const std::optional<text::Utf8Char> c = text::decodeUtf8(rest);
    if (!c) return fail("{} is not valid UTF-8 text", key);
    rest.remove_prefix(c->length);
  }
  return {};
}

// The table holds pointers, so no text is copied. A text field added to the struct needs an entry
// here too, or the emitter would silently replace its invalid bytes.
Status requireUtf8(const GeneratedConfig& generated) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"domain", &generated.domain},
      {"canonical_domain", &generated.canonicalDomain},
      {"region", &generated.region},
      {"source", &generated.source},
      {"bucket", &generated.bucket},
      {"routing", &generated.routing},
      {"index_document", &generated.indexDocument},
      {"error_document", &generated.errorDocument},
      {"price_class", &generated.priceClass},
      {"log_bucket", &generated.logBucket},
      {"log_prefix", &generated.logPrefix}};
  for (const auto& [key, value] : texts)
    VORLIS_TRY(requireUtf8(key, *value));
  for (const std::string& alias : generated.aliases)
    VORLIS_TRY(requireUtf8("aliases", alias));
  for (const std::string& pattern : generated.exclude)
    VORLIS_TRY(requireUtf8("exclude", pattern));
  return {};
}

void boolean(YAML::Emitter& out, std::string_view key, bool value) {
  out << YAML::Key << std::string(key) << YAML::Value << value;
}

}  // namespace

Result<std::string> encodeGeneratedConfig(const GeneratedConfig& generated) {
  VORLIS_TRY(requireUtf8(generated));
  try {
    YAML::Emitter out;
    // The word pair (true/false, not yes/no) and the letter case are separate emitter settings,
    // hence two calls.
    out.SetBoolFormat(YAML::TrueFalseBool);
    out.SetBoolFormat(YAML::LowerCase);
    out << YAML::BeginMap;
    text(out, "domain", generated.domain);
    sequence(out, "aliases", generated.aliases);
    text(out, "canonical_domain", generated.canonicalDomain);
    text(out, "region", generated.region);
    text(out, "source", generated.source);
    text(out, "bucket", generated.bucket, true);
    text(out, "routing", generated.routing);
    boolean(out, "security_headers", generated.securityHeaders);
    boolean(out, "atomic_deploy", generated.atomicDeploy);
    out << YAML::Key << "retain_releases" << YAML::Value << generated.retainReleases;
    boolean(out, "verify_after_deploy", generated.verifyAfterDeploy);
    boolean(out, "verify_all_files", generated.verifyAllFiles);
    text(out, "index_document", generated.indexDocument);
    text(out, "error_document", generated.errorDocument, true);
    text(out, "price_class", generated.priceClass);
    text(out, "asset_cache_control", kAssetCacheControl);
    text(out, "html_cache_control", kHTMLCacheControl);
    sequence(out, "exclude", generated.exclude);
    text(out, "log_bucket", generated.logBucket, true);
    text(out, "log_prefix", generated.logPrefix, true);
    out << YAML::EndMap;
    // The emitter records misuse, such as a value without a key, in its state instead of throwing,
    // so the state is checked before the text is taken.
    if (!out.good()) return fail("{}", out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    return fail("{}", e.what());
  }
}

Status validateAndInstall(std::string_view path, std::string_view document) {
  // The temporary file shares the destination's directory for two reasons: a rename is atomic only
  // within one file system, and a relative `source` resolves during validation as it will after
  // installation.
  const std::string directory = paths::dir(path);
  auto info = fs::stat(directory);
  if (!info) return fail("inspect output directory: {}", info.error());
  if (!info->isDir()) return fail("configuration parent is not a directory");

  auto temporary = fs::TempFile::create(directory, kTemporaryPrefix, 0644);
  if (!temporary) return fail("create temporary configuration: {}", temporary.error());
  // From here on the temporary file is closed and removed by its destructor unless renamed.
  VORLIS_TRY(temporary->chmod(0644));
  // Write, sync and close all come before the load, which reopens the file by its path, and before
  // the rename, so that the final name never refers to unflushed content.
  VORLIS_TRY(temporary->write(document));
  VORLIS_TRY(temporary->sync());
  VORLIS_TRY(temporary->close());

  if (auto loaded = config::LoadFile(temporary->path()); !loaded) {
    return fail("validate generated configuration: {}", loaded.error());
  }
  // This is the first step that touches `path`; every earlier return leaves the previous
  // configuration in place.
  if (auto installed = temporary->commit(path); !installed) {
    return fail("install configuration: {}", installed.error());
  }
  return {};
}

}  // namespace vorlis::cli
