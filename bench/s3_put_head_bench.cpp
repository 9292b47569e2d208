// PUTs every file of a directory into a bucket, then HEADs each object, with a pool of workers
// sharing one S3 client (and its pooled connections), and prints the request rate of each phase and
// of the whole run as one line of key=value pairs. bench/s3.sh runs it against the `awsemu` binary
// next to awscli and rclone doing the same upload.
//
//   s3_put_head_bench --endpoint URL --ca FILE --bucket NAME --prefix P --dir DIR [--workers 16]
//
// Credentials come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "core/worker_pool.hpp"

namespace {

using namespace vorlis;

// Filled by parse and then only read, also by the workers through references. The endpoint, bucket
// and directory have no default and must be given; an empty ca passes parse and goes to the
// transport as it is.
struct Options {
  std::string endpoint;
  std::string ca;
  std::string bucket;
  std::string prefix = "bench";
  std::string dir;
  std::size_t workers = 16;
};

// Takes the arguments as name and value pairs, two per step, so argv[i + 1] exists wherever the
// loop body runs. A repeated option keeps its last value and an unknown name ends the parse with
// false. Whether the required options were given is decided only at the end, which lets them come
// in any order.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--endpoint") {
      o.endpoint = value;
    } else if (name == "--ca") {
      o.ca = value;
    } else if (name == "--bucket") {
      o.bucket = value;
    } else if (name == "--prefix") {
      o.prefix = value;
    } else if (name == "--dir") {
      o.dir = value;
    } else if (name == "--workers") {
      o.workers = static_cast<std::size_t>(std::stoul(value));
    } else {
      return false;
    }
  }
  return !o.endpoint.empty() && !o.bucket.empty() && !o.dir.empty() && o.workers > 0;
}

std::string env(const char* name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null, so
  // unset reads as empty.
  const char* v = std::getenv(name);
  return v ? v : "";
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    fmt::print(stderr,
               "Usage: s3_put_head_bench --endpoint URL --ca FILE --bucket NAME --prefix P --dir DIR "
               "[--workers N]\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  // The iterator does not descend into subdirectories, so the file names are distinct and each
  // makes a distinct object key.
  for (const auto& entry : std::filesystem::directory_iterator(o.dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory order is unspecified; sorting fixes which file each index stands for. Both phases
  // address files by index, so the list must not change from here on.
  std::sort(files.begin(), files.end());

  aws::ClientDependencies deps;
  deps.credentials = aws::staticCredentials(
      {env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"), std::nullopt});
  deps.transport = std::make_shared<aws::http::Client>(aws::http::ClientOptions{.caFile = o.ca});
  std::string endpoint = o.endpoint;
  // The lambda owns a copy of the endpoint, so the resolver does not depend on the local variable.
  // Every name but AWS_ENDPOINT_URL is reported as unset.
  deps.endpoints = aws::EndpointResolver([endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return endpoint;
    return std::nullopt;
  });
  aws::s3::Client s3("us-east-1", std::move(deps));
  Context ctx = Context::background();

  // Any HeadBucket failure leads to a create attempt, not just a missing bucket; if that fails
  // too, only the create error is printed.
  if (auto head = s3.HeadBucket(ctx, {o.bucket, ""}); !head) {
    if (auto created = s3.CreateBucket(ctx, {o.bucket}); !created) {
      fmt::print(stderr, "s3_put_head_bench: create bucket: {}\n", created.error().message());
      return 1;
    }
  }

  PoolOptions pool{.workers = o.workers, .stopOnError = true};
  // With prefix "bench", the file site/a.css becomes "bench/a.css". Both phases build their keys
  // here, so a HEAD asks for exactly what the PUT stored.
  auto key = [&](std::size_t i) { return o.prefix + "/" + files[i].filename().string(); };

  auto putStart = std::chrono::steady_clock::now();
  Status puts = forEachIndexed(
      ctx, files.size(),
      [&](const Context& c, std::size_t i) -> Status {
        auto size = std::filesystem::file_size(files[i]);
        VORLIS_TRY(s3.PutObject(c, {.Bucket = o.bucket,
                                    .Key = key(i),
                                    .Body = aws::http::Body::file(files[i], 0, size),
                                    .ContentType = "application/octet-stream"}));
        return {};
      },
      pool);
  // Read before the result is checked, so error handling stays outside the measured time.
  auto putTime = std::chrono::steady_clock::now() - putStart;
  if (!puts) {
    fmt::print(stderr, "s3_put_head_bench: put: {}\n", puts.error().message());
    return 1;
  }

  auto headStart = std::chrono::steady_clock::now();
  Status heads = forEachIndexed(
      ctx, files.size(),
      [&](const Context& c, std::size_t i) -> Status {
        VORLIS_ASSIGN(auto head, s3.HeadObject(c, {.Bucket = o.bucket, .Key = key(i)}));
        // The local size is read again here, so a file that changes between its upload and this
        // check fails the run.
        if (head.ContentLength != static_cast<std::int64_t>(std::filesystem::file_size(files[i])))
          return fail("HEAD {}: unexpected length", key(i));
        return {};
      },
      pool);
  auto headTime = std::chrono::steady_clock::now() - headStart;
  if (!heads) {
    fmt::print(stderr, "s3_put_head_bench: head: {}\n", heads.error().message());
    return 1;
  }

  double n = static_cast<double>(files.size());
  // The total counts two requests per file over the sum of both phases, leaving out bucket setup.
  // For 100 files, 2 s of PUTs and 0.5 s of HEADs give 50, 200 and 200 / 2.5 = 80 requests per
  // second.
  fmt::print(
      "objects={} workers={} put_seconds={:.3f} put_rps={:.1f} head_seconds={:.3f} head_rps={:.1f} "
      "total_rps={:.1f}\n",
      files.size(), o.workers, seconds(putTime), n / seconds(putTime), seconds(headTime),
      n / seconds(headTime), 2 * n / seconds(putTime + headTime));
  return 0;
}
