// awsemu: the local AWS emulator as a server process.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "awsemu/core/emulator.hpp"
#include "core/context.hpp"
#include "core/quote.hpp"

namespace {

// Written out as it stands by -h. The option names and default ports are repeated by hand in main,
// so a change there needs the same change here.
constexpr std::string_view kUsage = R"(Usage: awsemu [options]

A local emulator of the AWS services vorlis uses (S3, STS, CloudFront, ACM, IAM, CloudWatch)
and of the Namecheap XML API, for tests, scripts/try and the benchmarks. It listens on loopback
only and runs until interrupted (SIGINT or SIGTERM).

Listeners:
  HTTPS  every AWS service, routed by the service of each request's SigV4 credential scope;
         S3 with path-style addressing. The certificate is issued by a test CA generated at
         start-up; clients trust it through AWS_CA_BUNDLE.
  HTTP   the same services without TLS (aws:SecureTransport is false there), the control API
         and the Namecheap API at /xml.response.
  edge   the CDN edge over HTTPS, serving each distribution by the Host header of its aliases
         (only when the CloudFront service is built in).
Each listener also answers the control API: JSON under /_awsemu/ (health, info, clock/advance,
faults, counters, sessions, settings, s3/objects, ...).

Options:
  --host ADDR         loopback address to listen on (default 127.0.0.1)
  --https-port N      HTTPS port (default 4566; 0 picks a free port)
  --http-port N       plain HTTP port (default 4567; 0 picks a free port)
  --edge-port N       edge HTTPS port (default 4568; 0 picks a free port)
  --state-dir DIR     keep state in DIR: loaded at start, saved on every change and at exit
                      (default: state in memory only)
  --ca-file FILE      where to write the CA certificate (default DIR/ca.pem with --state-dir,
                      else a file in the temporary directory)
  --info-file FILE    write the endpoints, ports, CA file and keys as JSON to FILE once listening
  --region NAME       the region of requests that name none (default us-east-1)
  --partition NAME    the partition of ARNs handed out: aws, aws-cn, aws-us-gov (default aws)
  --function-runner FILE
                      the executable that runs the edge's CloudFront Functions (default:
                      awsemu-function-runner beside this binary)
  --realism           answer as the real services do where the emulator otherwise keeps things
                      simple: CloudFront returns distribution configurations with the defaults it
                      fills in and its own order of method and alias lists, instead of an echo of
                      what was sent (also AWSEMU_REALISM=1)
  -h, --help          show this text

Switchable behaviour (POST JSON to the control API; the state directory keeps it):
  /_awsemu/cloudfront/settings  deploy_seconds, invalidation_seconds (negative: on command);
      service_defaults (what --realism turns on); malformed_if_match: PreconditionFailed (default)
      or InvalidIfMatchVersion, the answer to an If-Match that is no ETag at all;
      describe_function_default_stage: DEVELOPMENT (default) or LIVE, for DescribeFunction without
      a Stage; function_tags: true (default), false for API revisions without function tagging;
      create_function_tags: what CreateFunction does with a Tags element, which AWS's model of
      the request lacks: apply (default), ignore, or refuse (400 MalformedInput)
  /_awsemu/s3/settings  new_bucket_defaults (the private defaults of buckets created since 2023),
      normalize_policy (store bucket policies re-serialised instead of verbatim),
      bucket_visible_seconds (a new bucket answers 404 NoSuchBucket this long after its creation)

Once listening, awsemu prints shell assignments for scripts on standard output:
  AWS_ENDPOINT_URL, AWSEMU_HTTP_ENDPOINT, AWSEMU_EDGE_ENDPOINT, AWS_CA_BUNDLE, the administrator
  key (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY) and the account root keys
  (AWSEMU_ROOT_ACCESS_KEY_ID, ...). The keys are fixed test keys, the same on every start:
  account 123456789012 (administrator and root) and account 210987654321 (administrator and root).
)";

// Accepts a decimal number from 0 to 65535 that fills the whole text, and leaves out untouched
// otherwise. "4566x" fails because parsing stops at the x, an empty text because nothing was read.
// A number too large for long is clamped by strtol and then fails the range test.
bool parsePort(std::string_view text, int& out) {
  char* end = nullptr;
  // strtol needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  long v = std::strtol(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0' || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Reads the options, starts the emulator, publishes its endpoints and then waits for a signal.
// Exit status is 0 after help or a normal stop, 1 when the emulator cannot start and 2 for a bad
// command line.
int main(int argc, char** argv) {
  // Installed before the emulator starts; the wait at the end of main sleeps on this context.
  vorlis::Context root = vorlis::installSignalWatch();
  awsemu::Options options;
  // These are the defaults the help text names; a port option overwrites them.
  options.httpsPort = 4566;
  options.httpPort = 4567;
  options.edgePort = 4568;
  std::string infoFile;
  // Read before the arguments, so --realism still turns it on when the variable says otherwise.
  // Values other than 1 and true leave it off.
  if (const char* realism = std::getenv("AWSEMU_REALISM")) {
    options.realism = std::string_view(realism) == "1" || std::string_view(realism) == "true";
  }
  // Options are handled from left to right, so a repeated one takes its last value and an error
  // ends the program before later arguments, --help included, are seen.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "-help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    // Handled before the value is fetched, because this flag takes none and would otherwise
    // swallow the next argument. Written as --realism=1 it does not match here and ends as an
    // unknown option.
    if (arg == "--realism") {
      options.realism = true;
      continue;
    }
    std::string_view name = arg;
    std::string value;
    // Splits at the first equals sign only, so --state-dir=/tmp/a=b gives the value /tmp/a=b.
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc) {
      // The next argument is consumed as the value whatever it looks like, even if it starts with
      // dashes.
      value = argv[++i];
    } else {
      fmt::print(stderr, "awsemu: option {} needs a value\n", arg);
      return 2;
    }
    // Only the port options can clear this, which is why the message below speaks of a port
    // number.
    bool ok = true;
    if (name == "--host") {
      options.host = value;
    } else if (name == "--https-port") {
      ok = parsePort(value, options.httpsPort);
    } else if (name == "--http-port") {
      ok = parsePort(value, options.httpPort);
    } else if (name == "--edge-port") {
      ok = parsePort(value, options.edgePort);
    } else if (name == "--state-dir") {
      options.stateDir = value;
    } else if (name == "--ca-file") {
      options.caFile = value;
    } else if (name == "--info-file") {
      infoFile = value;
    } else if (name == "--region") {
      options.region = value;
    } else if (name == "--partition") {
      options.partition = value;
    } else if (name == "--function-runner") {
      options.functionRunner = value;
    } else {
      fmt::print(stderr, "awsemu: unknown option {}\nUsage: awsemu [options] (see awsemu --help)\n", name);
      return 2;
    }
    if (!ok) {
      fmt::print(stderr, "awsemu: {} needs a port number, got {}\n", name, vorlis::quote(value));
      return 2;
    }
  }
  if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost") {
    fmt::print(stderr, "awsemu: --host must be a loopback address\n");
    return 2;
  }

  auto emulator = awsemu::startEmulator(options);
  if (!emulator) {
    fmt::print(stderr, "awsemu: {}\n", emulator.error().message());
    return 1;
  }
  // One star unwraps the result, the other the pointer inside it; emu is valid only as long as
  // emulator lives.
  awsemu::Emulator& emu = **emulator;
  namespace d = awsemu::defaults;
  // An edge port of 0 here means there is no edge listener. The text then stays empty: the shell
  // line is left out, while the info file still has the key with an empty value.
  std::string edge = emu.edgePort() != 0 ? fmt::format("https://{}:{}", options.host, emu.edgePort()) : "";
  // Endpoints come from the running emulator, not from the options, because a requested port of 0
  // is replaced by a free one. Standard output carries only assignments, with errors on standard
  // error, so a script can evaluate it.
  fmt::print("AWS_ENDPOINT_URL={}\n", emu.httpsEndpoint());
  fmt::print("AWSEMU_HTTP_ENDPOINT={}\n", emu.httpEndpoint());
  if (!edge.empty()) fmt::print("AWSEMU_EDGE_ENDPOINT={}\n", edge);
  fmt::print("AWS_CA_BUNDLE={}\n", emu.caFile().string());
  fmt::print("AWS_REGION={}\n", options.region);
  fmt::print("AWS_ACCESS_KEY_ID={}\nAWS_SECRET_ACCESS_KEY={}\n", d::kAdminAccessKeyId,
             d::kAdminSecretAccessKey);
  fmt::print("AWSEMU_ACCOUNT_ID={}\n", d::kAccountId);
  fmt::print("AWSEMU_ROOT_ACCESS_KEY_ID={}\nAWSEMU_ROOT_SECRET_ACCESS_KEY={}\n", d::kRootAccessKeyId,
             d::kRootSecretAccessKey);
  fmt::print("AWSEMU_OTHER_ACCOUNT_ID={}\n", d::kOtherAccountId);
  fmt::print("AWSEMU_OTHER_ACCESS_KEY_ID={}\nAWSEMU_OTHER_SECRET_ACCESS_KEY={}\n", d::kOtherAdminAccessKeyId,
             d::kOtherAdminSecretAccessKey);
  fmt::print("AWSEMU_OTHER_ROOT_ACCESS_KEY_ID={}\nAWSEMU_OTHER_ROOT_SECRET_ACCESS_KEY={}\n",
             d::kOtherRootAccessKeyId, d::kOtherRootSecretAccessKey);
  // Output to a pipe or file is buffered, and the process now stays up; without the flush a
  // waiting script would not see these lines.
  std::fflush(stdout);
  if (!infoFile.empty()) {
    // Written only after a successful start, so a script can take the file's appearance as the
    // sign that the ports are known.
    nlohmann::json info = {
        {"https_endpoint", emu.httpsEndpoint()},
        {"http_endpoint", emu.httpEndpoint()},
        {"edge_endpoint", edge},
        {"https_port", emu.httpsPort()},
        {"http_port", emu.httpPort()},
        {"edge_port", emu.edgePort()},
        {"ca_file", emu.caFile().string()},
        {"region", options.region},
        {"account_id", d::kAccountId},
        {"other_account_id", d::kOtherAccountId},
        {"admin", {{"access_key_id", d::kAdminAccessKeyId}, {"secret_access_key", d::kAdminSecretAccessKey}}},
        {"root", {{"access_key_id", d::kRootAccessKeyId}, {"secret_access_key", d::kRootSecretAccessKey}}},
        {"other_admin",
         {{"access_key_id", d::kOtherAdminAccessKeyId},
          {"secret_access_key", d::kOtherAdminSecretAccessKey}}},
        {"other_root",
         {{"access_key_id", d::kOtherRootAccessKeyId}, {"secret_access_key", d::kOtherRootSecretAccessKey}}}};
    // The temporary file sits beside the target, hence on the same file system, which rename
    // needs.
    std::string temp = infoFile + ".tmp";
    {
      // The inner scope closes the stream, and so flushes it, before the rename.
      std::ofstream out(temp, std::ios::trunc);
      out << info.dump(2) << "\n";
    }
    // Renaming replaces an older file in one step, so a reader polling for it does not meet
    // half-written JSON.
    std::rename(temp.c_str(), infoFile.c_str());
  }
  // Sleeping ends early, with an error, once a signal cancels the context.
  while (root.sleepFor(std::chrono::hours(1))) {
  }
  // Reached once the wait has ended; the emulator is stopped explicitly while it and the context
  // still exist.
  emu.stop();
  return 0;
}
