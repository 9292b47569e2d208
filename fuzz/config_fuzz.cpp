// The configuration file: any text decodes or is refused; what decodes, written again by the
// wizard's encoder, reads back as the same settings; and a file that resolves into a configuration
// yields one routing function, byte-identical on every call, with a name CloudFront accepts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/generated_config.hpp"
#include "config/config.hpp"
#include "config/file_config.hpp"
#include "fuzz_check.hpp"
#include "model/routing_function_code.hpp"

namespace {

// Set once by LLVMFuzzerInitialize and shared by all inputs, each of which overwrites the same
// config.yaml in it.
std::filesystem::path scratch;

// Runs as an exit handler, where an escaping exception would terminate the process, hence the
// error_code overload. A failed FUZZ_REQUIRE aborts, which skips exit handlers and leaves the
// directory behind.
void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// Brings a decoded file into the form the encoder takes, with a default for each optional switch.
// An absent atomicDeploy and an explicit true both become true, so the round trip compares
// effective settings and not whether a key was written.
vorlis::cli::GeneratedConfig generated(const vorlis::config::fileConfig& file) {
  return {.domain = file.domain,
          .aliases = file.aliases,
          .canonicalDomain = file.canonicalDomain,
          .region = file.region,
          .source = file.source,
          .bucket = file.bucket,
          .routing = file.routing,
          .securityHeaders = file.securityHeaders.value_or(true),
          .atomicDeploy = file.atomicDeploy.value_or(true),
          .retainReleases = file.retainReleases,
          .verifyAfterDeploy = file.verifyAfterDeploy.value_or(false),
          .verifyAllFiles = file.verifyAllFiles.value_or(false),
          .indexDocument = file.indexDocument,
          .errorDocument = file.errorDocument,
          .priceClass = file.priceClass,
          .exclude = file.exclude,
          .logBucket = file.logBucket,
          .logPrefix = file.logPrefix};
}

// Accepts 1 to 64 characters out of letters, digits, hyphen and underscore. The cast is needed
// because isalnum is undefined for negative char values, which bytes from 0x80 up can be.
bool functionName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlis-config-fuzz-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and the
  // pattern holds the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit(removeScratch);
  return 0;
}

// Puts one text through two checks: the round trip through the encoder, then loading it from disk
// as a configuration. Refusal by the decoder or the loader is a valid outcome and ends the input
// with 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis;
  const std::string_view text = fuzz::text(data, size);
  const Result<config::fileConfig> decoded = config::decodeFileConfig(text);
  if (!decoded) return 0;

  const cli::GeneratedConfig wizard = generated(*decoded);
  // The encoder may refuse settings that the decoder took; that skips the comparison but not the
  // loading below. Text it does produce has to decode.
  if (const Result<std::string> written = cli::encodeGeneratedConfig(wizard)) {
    const Result<config::fileConfig> back = config::decodeFileConfig(*written);
    FUZZ_REQUIRE(back.has_value());
    // The same mapping is applied to both sides, so defaults filled in by generated cannot show up
    // as differences.
    const cli::GeneratedConfig reread = generated(*back);
    FUZZ_REQUIRE(reread.domain == wizard.domain);
    FUZZ_REQUIRE(reread.aliases == wizard.aliases);
    FUZZ_REQUIRE(reread.canonicalDomain == wizard.canonicalDomain);
    FUZZ_REQUIRE(reread.region == wizard.region);
    FUZZ_REQUIRE(reread.source == wizard.source);
    FUZZ_REQUIRE(reread.bucket == wizard.bucket);
    FUZZ_REQUIRE(reread.routing == wizard.routing);
    FUZZ_REQUIRE(reread.securityHeaders == wizard.securityHeaders);
    FUZZ_REQUIRE(reread.atomicDeploy == wizard.atomicDeploy);
    FUZZ_REQUIRE(reread.retainReleases == wizard.retainReleases);
    FUZZ_REQUIRE(reread.verifyAfterDeploy == wizard.verifyAfterDeploy);
    FUZZ_REQUIRE(reread.verifyAllFiles == wizard.verifyAllFiles);
    FUZZ_REQUIRE(reread.indexDocument == wizard.indexDocument);
    FUZZ_REQUIRE(reread.errorDocument == wizard.errorDocument);
    FUZZ_REQUIRE(reread.priceClass == wizard.priceClass);
    FUZZ_REQUIRE(reread.exclude == wizard.exclude);
    FUZZ_REQUIRE(reread.logBucket == wizard.logBucket);
    FUZZ_REQUIRE(reread.logPrefix == wizard.logPrefix);
  }

  const std::filesystem::path file = scratch / "config.yaml";
  {
    // Truncation keeps the tail of a longer earlier input out of this one, and binary mode keeps
    // the bytes as given. The enclosing block closes the stream, so everything is flushed before
    // the file is loaded.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The lookup answers for VORLIS_CONFIG alone, so variables of the host process do not reach the
  // loader through it. It holds file by reference, which outlives env.
  config::Environment env{.lookup = [&file](std::string_view name) -> std::optional<std::string> {
                            if (name == "VORLIS_CONFIG") return file.string();
                            return std::nullopt;
                          },
                          .workingDir = scratch.string()};
  const Result<config::Config> cfg = config::LoadInfrastructure(env);
  if (!cfg) return 0;
  const auto function = site::ExpectedRoutingFunction(*cfg);
  const auto again = site::ExpectedRoutingFunction(*cfg);
  // Both calls may fail, but only together; this also makes it valid to dereference again once
  // function is known to hold a value.
  FUZZ_REQUIRE(function.has_value() == again.has_value());
  if (function) {
    FUZZ_REQUIRE(function->name == again->name && function->code == again->code);
    FUZZ_REQUIRE(functionName(function->name));
  }
  return 0;
}
