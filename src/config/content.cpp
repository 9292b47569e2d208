// The local content checks for commands that publish: the site directory, the index and error
// documents, the files that a rewriting routing mode would make unreachable, and names that could
// not be S3 keys.

#include "config/config.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::config {
namespace {

// The document must be a regular file at the top of the source directory that collection accepts.
Status requireUploadableDocument(const Config& cfg, std::string_view setting, const std::string& name) {
  auto files = sitefiles::Collect(cfg.SourceDir, name, cfg.AssetCacheControl, cfg.HTMLCacheControl,
                                  cfg.ExcludePatterns);
  if (!files) return fail("{} {} is not an uploadable file: {}", setting, quote(name), files.error());
  if (files->size() != 1 || files->front().Key != name) {
    return fail("{} {} is not an uploadable file", setting, quote(name));
  }
  return {};
}

bool hasExtension(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

}  // namespace

Result<Config> ValidateContent(Config cfg) {
  auto info = fs::stat(cfg.SourceDir);
  if (!info) return fail("VORLIS_SOURCE_DIR: {}", info.error());
  if (!info->isDir()) return fail("VORLIS_SOURCE_DIR must be a directory");

  bool errorDocumentDetected = false;
  if (cfg.ErrorDocument.empty() && fs::lstat(paths::join(cfg.SourceDir, "404.html"))) {
    cfg.ErrorDocument = "404.html";
    errorDocumentDetected = true;
  }

  VORLIS_TRY(requireUploadableDocument(cfg, "VORLIS_INDEX_DOCUMENT", cfg.IndexDocument));

  if (!cfg.ErrorDocument.empty()) {
    if (Status usable = requireUploadableDocument(cfg, "VORLIS_ERROR_DOCUMENT", cfg.ErrorDocument); !usable) {
      if (!errorDocumentDetected) return fail(usable.error());
      cfg.ErrorDocument.clear();
    }
  }

  // Every file must be publishable before any command reaches AWS: the full collection refuses what
  // cannot be, and without it the names alone are checked.
  if (cfg.RoutingMode == "files") {
    VORLIS_TRY(sitefiles::ValidatePublishableNames(cfg.SourceDir, cfg.ExcludePatterns));
  } else {
    VORLIS_ASSIGN(const std::vector<sitefiles::File> files,
                  sitefiles::Collect(cfg.SourceDir, "", cfg.AssetCacheControl, cfg.HTMLCacheControl,
                                     cfg.ExcludePatterns));
    for (const sitefiles::File& file : files) {
      if (!hasExtension(file.Key)) {
        return fail(
            "VORLIS_ROUTING={} makes extensionless file {} unreachable because viewer requests are "
            "rewritten; "
            "rename or exclude the file, or use routing=files",
            cfg.RoutingMode, quote(file.Key));
      }
    }
  }
  return cfg;
}

}  // namespace vorlis::config
