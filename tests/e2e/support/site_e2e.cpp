/*
 * Drives the vorlis binary against an in-process emulator and inspects the result from outside. A
 * test starts the emulator, then provisions, then runs commands: starting sets the client and
 * bucket name that the bucket views need, and provisioning records the distribution that
 * originPath reads. A command's environment is built from a key, the fixture's site settings and
 * extra variables, and the same list feeds the configuration when the work is done in-process. A
 * failed ASSERT leaves only the helper it stands in, so the calling test goes on; helpers that
 * return a value record the failure and hand back an empty or partial one.
 */
#include "support/site_e2e.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "aws/cloudfront/client.hpp"
#include "aws/http.hpp"
#include "awsemu/core/accounts.hpp"
#include "bootstrap/service.hpp"
#include "build_tree.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"
#include "naming/site_names.hpp"
#include "site/api/deploy_result.hpp"
#include "site/common/classify.hpp"
#include "site/manager.hpp"

namespace vorlis::e2e {

namespace stdfs = std::filesystem;

namespace {

const stdfs::path kVorlis = build_tree::buildDir() / "src" / "vorlis";

// The value after a summary label of the deploy report ("CloudFront ID:         E1").
std::string reportValue(const std::string& report, const std::string& label) {
  // Values start 23 characters after the label does: "CloudFront ID:" takes 14 and 9 spaces
  // follow, "Active release:" takes 15 and 8 follow. A change to the report's column width must be
  // matched here. An absent label gives an empty string.
  const auto at = report.find(label + ":");
  if (at == std::string::npos || at + 23 > report.size()) return {};
  return report.substr(at + 23, report.find('\n', at) - at - 23);
}

// The variables of a command's environment as a configuration lookup.
config::Environment environmentOf(const std::vector<std::string>& env, const stdfs::path& workingDir) {
  // emplace keeps the first entry for a name, so a later duplicate in the list does not replace
  // it. The transparent comparator lets find take a string_view directly.
  std::map<std::string, std::string, std::less<>> vars;
  for (const std::string& entry : env)
    vars.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
  // The map is captured by value because the lookup outlives this function.
  return {[vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
          },
          workingDir.string()};
}

// The value of `export NAME='value'` in a credentials file (values without single quotes inside).
std::string exported(const std::string& text, const std::string& name) {
  const std::string start = "export " + name + "='";
  const auto at = text.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return text.substr(from, text.find('\'', from) - from);
}

}  // namespace

void SiteE2E::SetUp() {
  // mkdtemp replaces the six X in place, so it needs a writable string, and the finished path is
  // read back from that same buffer.
  std::string pattern = (stdfs::temp_directory_path() / "vorlis-content-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  stdfs::create_directories(root_ / "home");
  write("index.html", "<!doctype html><h1>vorlis e2e</h1>\n");
  write("404.html", "<!doctype html><h1>not here</h1>\n");
  write("css/site.css", "h1 { color: teal; }\n");
  for (int i = 0; i < 8; ++i)
    write(fmt::format("page{}.html", i), fmt::format("page {}", i));
}

void SiteE2E::TearDown() {
  // The client's kept-alive connections first, so that the emulator stops without waiting on them.
  s3_.reset();
  emulator_.reset();
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, so leftovers do not fail a
  // test that has passed.
  stdfs::remove_all(root_, ignored);
}

void SiteE2E::startEmulator(int edgePort, const awsemu::Assembly& assembly, const stdfs::path& stateDir) {
  // A client of the emulator being replaced holds connections to it.
  s3_.reset();
  // The old emulator goes before the new one starts, so that the new one can take over a fixed
  // port or a state directory.
  emulator_.reset();
  awsemu::Options options;
  options.edgePort = edgePort;
  options.stateDir = stateDir;
  options.caFile = root_ / "ca.pem";
  auto started = assembly ? awsemu::Emulator::start(options, assembly) : awsemu::startEmulator(options);
  ASSERT_TRUE(started) << started.error().message();
  emulator_ = std::move(*started);
  // Endpoint and CA file come from this emulator, so the setup and the client are rebuilt at every
  // start.
  const site::AwsSetup admin = emulatorAdminSetup(*emulator_);
  s3_ = std::make_unique<aws::s3::Client>("us-east-1", admin.clientDependencies());
  // Has to be the bucket the commands derive from VORLIS_DOMAIN, so this domain and the one in
  // environmentWith change together.
  bucket_ = naming::bucketName("", awsemu::defaults::kAccountId, "example.com");
}

RuntimeUserKey SiteE2E::adminKey() const {
  return {std::string(awsemu::defaults::kAdminAccessKeyId),
          std::string(awsemu::defaults::kAdminSecretAccessKey)};
}

std::vector<std::string> SiteE2E::environmentWith(const RuntimeUserKey& key,
                                                  const std::vector<std::string>& extra) const {
  // The list is complete in itself, and the emulator must be running because its endpoint and CA
  // file go into it. The two AWS file variables name files the fixture does not create, which
  // keeps the profiles of whoever runs the tests out of the commands.
  std::vector<std::string> env{
      "PATH=/usr/bin:/bin",
      "HOME=" + (root_ / "home").string(),
      "AWS_CONFIG_FILE=" + (root_ / "home" / "no-config").string(),
      "AWS_SHARED_CREDENTIALS_FILE=" + (root_ / "home" / "no-credentials").string(),
      "AWS_EC2_METADATA_DISABLED=true",
      "AWS_ACCESS_KEY_ID=" + key.accessKeyId,
      "AWS_SECRET_ACCESS_KEY=" + key.secretAccessKey,
      "AWS_REGION=us-east-1",
      "AWS_ENDPOINT_URL=" + emulator_->httpsEndpoint(),
      "AWS_CA_BUNDLE=" + emulator_->caFile().string(),
      "VORLIS_DOMAIN=example.com",
      "VORLIS_SOURCE_DIR=" + (root_ / "site").string(),
  };
  env.insert(env.end(), siteSettings_.begin(), siteSettings_.end());
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProcessOutcome SiteE2E::vorlis(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  return vorlis(args, adminKey(), extra);
}

ProcessOutcome SiteE2E::vorlis(const std::vector<std::string>& args, const RuntimeUserKey& key,
                               const std::vector<std::string>& extra) {
  return runProcess(kVorlis, args, environmentWith(key, extra), root_);
}

void SiteE2E::provisionSite() {
  // Only a value that is not empty counts: "VORLIS_LOG_BUCKET=" alone takes the normal path,
  // "VORLIS_LOG_BUCKET=logs" the site manager's. The choice looks at siteSettings_ alone, so the
  // setting has to be there before this call.
  const bool legacyLogging =
      std::any_of(siteSettings_.begin(), siteSettings_.end(), [](const std::string& s) {
        return s.starts_with("VORLIS_LOG_BUCKET=") &&
               s.size() > std::string_view("VORLIS_LOG_BUCKET=").size();
      });
  if (legacyLogging) {
    provisionWithSiteManager();
    return;
  }
  // The first run must stop with status 2 while the certificate is pending. The control call then
  // issues it, and the same command run again has to finish with status 0.
  const ProcessOutcome pending = vorlis({"bootstrap-user", "--deploy"});
  ASSERT_EQ(pending.status, 2) << pending.out << pending.err;
  control("acm/issue", {{"domain", "example.com"}});
  const ProcessOutcome done = vorlis({"bootstrap-user", "--deploy"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  distributionID_ = reportValue(done.out, "CloudFront ID");
  distributionDomain_ = reportValue(done.out, "CloudFront hostname");
  releaseID_ = reportValue(done.out, "Active release");
  ASSERT_FALSE(distributionID_.empty()) << done.out;
  const std::string label = "Credentials file: ";
  const auto at = done.out.find(label);
  ASSERT_NE(at, std::string::npos) << done.out;
  // The path is whatever stands between the label and the mode note, so a path with spaces comes
  // out whole.
  const auto end = done.out.find(" (mode 0600)\n", at);
  ASSERT_NE(end, std::string::npos) << done.out;
  credentialsFile_ = done.out.substr(at + label.size(), end - at - label.size());
}

void SiteE2E::provisionWithSiteManager() {
  const Context ctx = Context::background();
  auto cfg = config::Load(commandEnvironment());
  ASSERT_TRUE(cfg) << cfg.error().message();
  site::ManagerOptions options;
  // Hands the manager the emulator's administrator directly, whatever region or context it asks
  // with.
  options.loadAws = [this](const Context&, std::string_view) -> Result<site::AwsSetup> {
    return emulatorAdminSetup(*emulator_);
  };
  site::DeployResult result;
  // The first pass must fail with the pending certificate, which is then issued; the second must
  // succeed. Each pass has its own manager and a cleared result, so the ids recorded below come
  // from the completed deploy alone.
  for (bool issued : {false, true}) {
    auto manager = site::Manager::NewProvisioning(ctx, nullptr, *cfg, options);
    ASSERT_TRUE(manager) << manager.error().message();
    result = {};
    const Status deployed = (*manager)->Deploy(ctx, result);
    if (issued) {
      ASSERT_TRUE(deployed) << deployed.error().message();
    } else {
      ASSERT_FALSE(deployed);
      ASSERT_TRUE(is(deployed.error(), site::ErrCertificatePending)) << deployed.error().message();
      control("acm/issue", {{"domain", "example.com"}});
    }
  }
  // credentialsFile_ is not set on this path, which is how runtimeUser knows that it has to make a
  // user itself.
  distributionID_ = result.DistributionID;
  distributionDomain_ = result.DistributionDomain;
  releaseID_ = result.ReleaseID;
  ASSERT_FALSE(distributionID_.empty());
}

config::Environment SiteE2E::commandEnvironment(const std::vector<std::string>& extra) const {
  return environmentOf(environmentWith(adminKey(), extra), root_);
}

config::Config SiteE2E::siteConfig() {
  auto loaded = config::LoadInfrastructure(commandEnvironment());
  EXPECT_TRUE(loaded) << loaded.error().message();
  // ASSERT works only in functions returning void, so a failed load is recorded with EXPECT and a
  // default configuration is returned.
  return loaded ? *loaded : config::Config{};
}

RuntimeUserKey SiteE2E::keyInCredentialsFile(const stdfs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  RuntimeUserKey key{exported(text.str(), "AWS_ACCESS_KEY_ID"),
                     exported(text.str(), "AWS_SECRET_ACCESS_KEY")};
  // A file that cannot be opened reads as empty text and so fails here too, naming the path.
  EXPECT_FALSE(key.accessKeyId.empty() || key.secretAccessKey.empty()) << "no key in " << file;
  return key;
}

RuntimeUserKey SiteE2E::runtimeUser() {
  if (!credentialsFile_.empty()) return keyInCredentialsFile(credentialsFile_);
  // The runtime user as bootstrap-user makes it: the service's bootstrap and the proof of its key.
  const Context ctx = Context::background();
  // The key made here is not stored in the fixture, so each call on this branch runs the bootstrap
  // again. A test keeps the key it was given.
  auto svc =
      bootstrap::Service::New(ctx, nullptr, siteConfig(),
                              {.loadAws = [this](const Context&, std::string_view) -> Result<site::AwsSetup> {
                                return emulatorAdminSetup(*emulator_);
                              }});
  EXPECT_TRUE(svc) << svc.error().message();
  if (!svc) return {};
  bootstrap::BootstrapResult r;
  // Bootstrap and the wait share r: the first fills it, the second gets up to 60 seconds to prove
  // the key in it. The order cannot be swapped.
  const Status made = (*svc)->Bootstrap(ctx, "", false, r);
  EXPECT_TRUE(made) << made.error().message();
  const Status proven = (*svc)->WaitForCredentials(ctx, std::chrono::seconds(60), r);
  EXPECT_TRUE(proven) << proven.error().message();
  return {r.AccessKeyID, r.SecretAccessKey};
}

nlohmann::json SiteE2E::control(std::string_view route, const nlohmann::json& body) {
  aws::http::Client transport(aws::http::ClientOptions{});
  aws::http::Request request;
  request.method = "POST";
  // Control calls go to the plain HTTP endpoint, so this client needs no CA file, unlike the one
  // in fetch.
  request.url = emulator_->httpEndpoint() + "/_awsemu/" + std::string(route);
  request.headers.add("Content-Type", "application/json");
  request.body = aws::http::Body::bytes(body.dump());
  auto answer = transport.send(Context::background(), request);
  EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << route << ": " << answer->body;
  // Parsing with exceptions off turns an answer that is not JSON into a discarded value instead of
  // a throw.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::uint64_t SiteE2E::requests(std::string_view operation) {
  // Counts run from the last reset, so a test calls resetCounters just before the command it
  // measures.
  return emulator_->runtime().counters().get(operation);
}

void SiteE2E::resetCounters() {
  emulator_->runtime().counters().reset();
}

void SiteE2E::write(const std::string& relative, const std::string& body) {
  const stdfs::path path = root_ / "site" / relative;
  stdfs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the whole content is written
  // out before a command reads the file. An existing file is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
}

void SiteE2E::removeLocal(const std::string& relative) {
  // remove returns false for a file that does not exist, so a mistyped name fails here.
  ASSERT_TRUE(stdfs::remove(root_ / "site" / relative)) << relative;
}

bool SiteE2E::exists(const std::string& key) {
  auto head = s3().HeadObject(Context::background(), {.Bucket = bucket_, .Key = key});
  // A 404 is an ordinary answer and means false. Another error also returns false, but fails the
  // test, so that an outage is not taken for a missing object.
  EXPECT_TRUE(head || aws::httpStatus(head.error()) == 404) << head.error().message();
  return head.has_value();
}

std::string SiteE2E::body(const std::string& key) {
  auto got = s3().GetObject(Context::background(), {.Bucket = bucket_, .Key = key});
  EXPECT_TRUE(got) << key << ": " << got.error().message();
  return got ? got->Body : std::string();
}

std::size_t SiteE2E::versionsBelow(const std::string& prefix) {
  std::size_t count = 0;
  // The added slash keeps siblings out: prefix "r1" covers "r1/a" but not "r10/a".
  aws::s3::ListObjectVersionsPages pages(s3(), {.Bucket = bucket_, .Prefix = prefix + "/"});
  while (!pages.done()) {
    auto page = pages.next(Context::background());
    EXPECT_TRUE(page) << page.error().message();
    if (!page) break;
    // Delete markers count as well: a page with 3 versions and 1 marker adds 4. Zero therefore
    // means that no history is left, not merely that no object is current.
    count += page->Versions.size() + page->DeleteMarkers.size();
  }
  return count;
}

std::string SiteE2E::originPath() {
  aws::cloudfront::Client cf(emulatorAdminSetup(*emulator_).clientDependencies());
  auto got = cf.GetDistributionConfig(Context::background(), {.Id = distributionID_});
  EXPECT_TRUE(got && got->DistributionConfig) << (got ? "no configuration" : got.error().message());
  if (!got || !got->DistributionConfig) return {};
  // The origin is looked up by the id derived from the bucket name, not by position, so other
  // origins do not matter. An origin without a path gives an empty string, the same as a failed
  // read, which is recorded separately.
  auto origin = got->DistributionConfig->findOrigin(naming::ForBucket(bucket_).OriginID(bucket_));
  EXPECT_TRUE(origin.has_value());
  return origin ? origin->originPath().value_or("") : "";
}

void SiteE2E::backdateReleases(std::chrono::hours by) {
  aws::s3::ListObjectsV2Pages pages(s3(),
                                    {.Bucket = bucket_, .Prefix = naming::releasesRootFor(bucket_) + "/"});
  while (!pages.done()) {
    auto page = pages.next(Context::background());
    ASSERT_TRUE(page) << page.error().message();
    for (const aws::s3::Object& object : page->Contents) {
      // Only the manifests carry the creation time that is changed; the releases' other objects
      // stay as they are.
      if (!object.Key.ends_with("/.release.json")) continue;
      nlohmann::json manifest = nlohmann::json::parse(body(object.Key));
      auto created = parseRFC3339(manifest.at("created_at").get<std::string>());
      ASSERT_TRUE(created) << created.error().message();
      // With 48 hours, a release made 1 hour ago reads as 49 hours old. Only the text in the
      // manifest moves back; S3's own modification time is renewed by the put.
      manifest["created_at"] = formatRFC3339Nano(created->add(-by));
      // A put replaces an object's headers along with its body, so cache control and content type
      // are given again.
      auto put = s3().PutObject(Context::background(), {.Bucket = bucket_,
                                                        .Key = object.Key,
                                                        .Body = aws::http::Body::bytes(manifest.dump()),
                                                        .CacheControl = "no-store",
                                                        .ContentType = "application/json"});
      ASSERT_TRUE(put) << put.error().message();
    }
  }
}

std::pair<int, std::string> SiteE2E::fetch(const std::string& path) {
  aws::http::ClientOptions options{.caFile = emulator_->caFile().string()};
  // The two empty leading fields match any host and port, so the connection goes to the local edge
  // while the URL, and with it the host name the certificate is checked against, stays
  // example.com.
  options.connectTo = {"::127.0.0.1:" + std::to_string(emulator_->edgePort())};
  aws::http::Client edge(std::move(options));
  aws::http::Request request;
  request.url = "https://example.com" + path;
  auto answer = edge.send(Context::background(), request);
  EXPECT_TRUE(answer) << answer.error().message();
  // Status 0 cannot be an HTTP status, so it marks a request that got no answer at all.
  if (!answer) return {0, {}};
  return {answer->status, answer->body};
}

std::vector<std::string> SiteE2E::releaseRow(const std::string& table, const std::string& id) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    // For "a\tb\tr1\td" the loop stores a, b and r1, and the push after it stores d, which no tab
    // ends. Two tabs in a row give an empty cell, so columns keep their positions.
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
      cells.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    cells.push_back(line.substr(start));
    // The id is compared with the third column only. Lines with fewer than three cells, such as a
    // plain message, are skipped before the index is used.
    if (cells.size() > 2 && cells[2] == id) return cells;
  }
  return {};
}

}  // namespace vorlis::e2e
