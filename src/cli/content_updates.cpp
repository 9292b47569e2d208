// The content update commands upload, sync, releases and rollback: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runUpload(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("upload", io);
}

int runSync(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("sync", io);
}

int runReleases(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("releases", io);
}

int runRollback(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("rollback", io);
}

}  // namespace vorlis::cli
