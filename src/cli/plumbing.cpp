// What the command handlers share (see plumbing.hpp).

#include "cli/plumbing.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "cli/live_progress.hpp"
#include "cli/repair_hints.hpp"
#include "core/paths.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

// Holds the stream by reference, so the stream must outlive every shared owner of this object. The
// mutex belongs to the object: two instances over one stream do not exclude each other, nor does
// it hold back code that writes to the stream directly.
class OstreamProgress final : public Progress {
 public:
  explicit OstreamProgress(std::ostream& out) : out_(out) {}
  void write(std::string_view text) override {
    // Held across both the insertion and the flush, so texts from concurrent callers of this
    // object come out whole, one after the other.
    std::lock_guard lock(mutex_);
    out_ << text;
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace

std::shared_ptr<Progress> streamProgress(std::ostream& out) {
  return std::make_shared<OstreamProgress>(out);
}

std::shared_ptr<Progress> commandProgress(const Streams& io) {
  if (!io.liveOutput) return streamProgress(io.out);
  return liveProgress(io.out, [] { return terminal::columns(STDOUT_FILENO); });
}

std::optional<LoadedManager> loadManagerWith(const Context& ctx, const ConfigLoader& loader,
                                             const Streams& io, const config::Environment& env,
                                             site::ManagerOptions options) {
  auto cfg = loader(env);
  if (!cfg) {
    io.err << "configuration error: " << cfg.error().message() << "\n";
    return std::nullopt;
  }
  auto manager = site::Manager::New(ctx, commandProgress(io), *cfg, std::move(options));
  if (!manager) {
    io.err << "AWS initialization failed: " << manager.error().message() << "\n";
    // No manager exists at this point, so no provisioning probe is passed and the hint can come
    // only from the cause that the error itself carries.
    printRepairHint(io.err, ctx, manager.error(), kRuntimeCommand);
    return std::nullopt;
  }
  // Reached only when both steps succeeded, so an empty result means that a failure line has
  // already been written to `io.err`.
  return LoadedManager{std::move(*manager), std::move(*cfg)};
}

std::optional<LoadedManager> loadManager(const Context& ctx, const Streams& io,
                                         const config::Environment& env, site::ManagerOptions options) {
  return loadManagerWith(
      ctx, [](const config::Environment& e) { return config::Load(e); }, io, env, std::move(options));
}

std::optional<LoadedManager> loadInfrastructureManager(const Context& ctx, const Streams& io,
                                                       const config::Environment& env,
                                                       site::ManagerOptions options) {
  return loadManagerWith(
      ctx, [](const config::Environment& e) { return config::LoadInfrastructure(e); }, io, env,
      std::move(options));
}

Result<config::Config> loadBootstrapConfig(bool validateContent, const config::Environment& env) {
  return validateContent ? config::Load(env) : config::LoadInfrastructure(env);
}

Result<std::string> resolvePathAllowMissing(std::string_view path) {
  return paths::resolveAllowMissing(path);
}

// A path that cannot be resolved or compared gives an error, not false, so a caller must handle
// that case apart from "outside". Both sides are resolved before the relative path is taken, since
// a link left in either one would distort the comparison.
Result<bool> pathWithinDirectory(std::string_view directory, std::string_view target) {
  auto dir = resolvePathAllowMissing(directory);
  if (!dir) return fail(wrap("resolve source directory", dir.error()));
  auto resolved = resolvePathAllowMissing(target);
  if (!resolved) return fail(wrap("resolve target path", resolved.error()));
  auto relative = paths::rel(*dir, *resolved);
  if (!relative) return fail(wrap("compare source and target paths", relative.error()));
  return paths::relStaysInside(*relative);
}

bool awsCredentialsAvailable(const config::Lookup& lookup) {
  auto present = [&](std::string_view name) {
    // An unset variable and one holding only blanks both count as absent, so a key of "  " gives
    // false even when the other is set.
    std::optional<std::string> value = lookup(name);
    return value && !text::trimSpace(*value).empty();
  };
  return present("AWS_ACCESS_KEY_ID") && present("AWS_SECRET_ACCESS_KEY");
}

}  // namespace vorlis::cli
