// The chain: which source wins when several are configured, the configuration errors it refuses,
// refresh before expiry under an injected clock, and secrets kept out of every error text.

#include "aws/credentials/chain.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/credentials_fixture.hpp"
#include "support/credentials_replies.hpp"
#include "support/responder.hpp"

namespace vorlis::aws {
namespace {

using testing::credentialDocument;
using testing::credentialReply;
using testing::ReceivedRequest;
using testing::Responder;
using testing::rfc3339;

// Planted in config text, endpoint replies and the container authorization token. It has nothing
// in common with the expected messages, so finding it in an error text means credential data got
// through.
constexpr std::string_view kSecret = "chainSecretNeverPrinted/0123456789";

// Base for both the injected clock and the expiries the fake endpoint hands out. Deriving both
// from one instant keeps the minute arithmetic exact whatever the real time is.
const Time kNow = Time::fromUnix(1'900'000'000);

// One set of competing sources and the winner expected. The source name is compared in full; an
// empty key id skips resolving, so rows such as web identity, single sign-on and assume role are
// judged by name alone and contact no service.
struct OrderCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::string config;
  std::string credentials;
  std::string wantSource;
  std::string wantKeyId;  // checked when the source is static
};

// Doubled braces are fmt escapes, so the command prints
// {"Version":1,"AccessKeyId":"AKIDPROC","SecretAccessKey":"x"}. The JSON is also printf's format
// string inside single quotes, so an id must hold no quote, percent sign or backslash.
std::string processCommand(std::string_view id) {
  return fmt::format(R"(printf '{{"Version":1,"AccessKeyId":"{}","SecretAccessKey":"x"}}')", id);
}

// Rows overlap pairwise to pin the order: AWS_PROFILE beats environment keys, those beat web
// identity, and that beats the default profile. The container row enables instance metadata as
// well, so its result also shows which of those two comes first.
TEST(CredentialsChainOrder, TheFirstConfiguredSourceWins) {
  const std::string envKeys = "AKIDENV";
  // Key ids differ by origin because the source name can't always separate them: keys from the
  // config file and from the credentials file both report profile "default", and only AKIDFILE
  // against AKIDCONFIG tells which file won.
  const std::vector<OrderCase> cases = {
      {"environment keys before the default profile",
       {{"AWS_ACCESS_KEY_ID", envKeys}, {"AWS_SECRET_ACCESS_KEY", "s"}},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "environment",
       envKeys},
      {"AWS_PROFILE before environment keys",
       {{"AWS_ACCESS_KEY_ID", envKeys}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_PROFILE", "dev"}},
       "",
       "[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = s\n",
       "profile \"dev\"",
       "AKIDDEV"},
      {"environment keys before web identity",
       {{"AWS_ACCESS_KEY_ID", envKeys},
        {"AWS_SECRET_ACCESS_KEY", "s"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"},
        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/W"}},
       "",
       "",
       "environment",
       envKeys},
      {"web identity before the default profile",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/W"}},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "web identity of environment (role arn:aws:iam::1:role/W)",
       ""},
      {"a key id alone in the environment is not a source",
       {{"AWS_ACCESS_KEY_ID", envKeys}},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "profile \"default\"",
       "AKIDFILE"},
      {"credentials file keys over the config file's",
       {},
       "[default]\naws_access_key_id = AKIDCONFIG\naws_secret_access_key = s\n",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "profile \"default\"",
       "AKIDFILE"},
      {"static keys before credential_process in one profile",
       {},
       "[default]\ncredential_process = " + processCommand("AKIDPROC") + "\n",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "profile \"default\"",
       "AKIDFILE"},
      {"credential_process",
       {},
       "[default]\ncredential_process = " + processCommand("AKIDPROC") + "\n",
       "",
       "profile \"default\" (credential_process)",
       "AKIDPROC"},
      {"single sign-on before credential_process",
       {},
       "[default]\nsso_start_url = https://x/start\nsso_region = eu-west-1\nsso_account_id = "
       "1\nsso_role_name = R\n"
       "credential_process = " +
           processCommand("AKIDPROC") + "\n",
       "",
       "profile \"default\" (single sign-on)",
       ""},
      {"role before the profile's own keys",
       {},
       "[default]\nrole_arn = arn:aws:iam::1:role/R\nsource_profile = default\n",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       "profile \"default\" (assume role arn:aws:iam::1:role/R with profile \"default\")",
       ""},
      {"role with credential_source Environment",
       {{"AWS_PROFILE", "r"}, {"AWS_ACCESS_KEY_ID", envKeys}, {"AWS_SECRET_ACCESS_KEY", "s"}},
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\ncredential_source = Environment\n",
       "",
       "profile \"r\" (assume role arn:aws:iam::1:role/R with environment)",
       ""},
      {"container when no profile has credentials",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds"}, {"AWS_EC2_METADATA_DISABLED", "false"}},
       "[default]\nregion = eu-west-1\n",
       "",
       "container credentials",
       ""},
      {"instance metadata last", {{"AWS_EC2_METADATA_DISABLED", "false"}}, "", "", "instance metadata", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row keeps one row's variables and files from deciding the next.
    testing::CredentialsHome home;
    for (const auto& [k, v] : c.env)
      home.env[k] = v;
    // An empty text means the file isn't written at all, so those rows run without that file
    // instead of with an empty one.
    if (!c.config.empty()) home.config(c.config);
    if (!c.credentials.empty()) home.credentials(c.credentials);
    CredentialsChainOptions options;
    // Taken after the row's variables are set, so it covers them whether or not the lookup copies
    // the map.
    options.env = home.lookup();
    auto chain = buildCredentialsChain(options);
    ASSERT_TRUE(chain) << chain.error().message();
    EXPECT_EQ(chain->source, c.wantSource);
    // The credential_process row resolves too, and its AKIDPROC can only come from the command's
    // output.
    if (!c.wantKeyId.empty()) {
      auto creds = chain->provider->resolve(Context::background());
      ASSERT_TRUE(creds) << creds.error().message();
      EXPECT_EQ(creds->accessKeyId, c.wantKeyId);
    }
  }
}

// Each error must come from building the chain, before anything is resolved, so a bad
// configuration shows up at startup and not at the first request.
TEST(CredentialsChainConfig, RefusesInvalidConfigurations) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string config;
    // A fragment searched for in the message, so the wording around it can change without breaking
    // the row.
    std::string wantText;
  };
  // Ends with a newline so that a section header can follow directly. The keys are complete on
  // purpose: a role profile holding them is still refused when its sources loop or when it names
  // no source.
  const std::string secretLine =
      "aws_access_key_id = AKIDA\naws_secret_access_key = " + std::string(kSecret) + "\n";
  // A profile's own keys serve its role only when source_profile names that same profile, as the
  // order test's default row does. Here a names itself but has no keys, and in the loop a leads to
  // b and back to a, so both are refused. The 60 second duration lies below the 900 that
  // AssumeRole accepts.
  const std::vector<Case> cases = {
      {"missing AWS_PROFILE", {{"AWS_PROFILE", "nope"}}, "", "AWS_PROFILE names profile \"nope\""},
      {"source_profile loop",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = b\n" + secretLine +
           "[profile b]\nrole_arn = arn:aws:iam::1:role/B\nsource_profile = a\n",
       "leads back"},
      {"self reference without keys",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = a\n",
       "names itself"},
      {"missing source profile",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = gone\n",
       "source_profile \"gone\""},
      {"source profile without credentials",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = b\n[profile b]\nregion = x\n",
       "profile \"b\" has no credentials"},
      {"role without any source",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\n" + secretLine,
       "without source_profile"},
      {"half a key pair",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\naws_secret_access_key = " + std::string(kSecret) + "\n",
       "only one of aws_access_key_id"},
      {"duration out of range",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\ncredential_source = Environment\nduration_seconds = "
       "60\n",
       "duration_seconds"},
      {"unknown credential_source",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\ncredential_source = Moon\n",
       "unknown credential_source"},
      {"sso session without section",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = R\n",
       "no [sso-session] section"},
      {"web identity without role", {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}, "", "AWS_ROLE_ARN"},
      {"disallowed container URI",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://203.0.113.9/creds"}},
       "",
       "AWS_CONTAINER_CREDENTIALS_FULL_URI"},
      {"nothing at all", {}, "", "no AWS credentials found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CredentialsHome home;
    for (const auto& [k, v] : c.env)
      home.env[k] = v;
    // Written even when empty, and no credentials file is created, so every profile in these rows
    // comes from the config text.
    home.config(c.config);
    CredentialsChainOptions options;
    options.env = home.lookup();
    auto chain = buildCredentialsChain(options);
    // Fatal because error() is read next; an unexpected success prints the source that was chosen.
    ASSERT_FALSE(chain) << chain->source;
    EXPECT_NE(chain.error().message().find(c.wantText), std::string::npos) << chain.error().message();
    EXPECT_EQ(chain.error().message().find(kSecret), std::string::npos) << "the error text leaks the secret";
  }
}

// Serves container credentials from a local endpoint whose nth reply carries key id AKIDn and
// expires n hours after kNow. The key id a caller sees therefore tells which fetch produced it.
class ChainRefresh : public ::testing::Test {
 protected:
  ChainRefresh()
      : endpoint([this](const ReceivedRequest&) {
          // The incremented value is kept in a local so that key id and expiry agree even if
          // another request raises the counter meanwhile.
          int n = ++fetches;
          return credentialReply(200, credentialDocument(fmt::format("AKID{}", n), kSecret,
                                                         rfc3339(kNow.add(std::chrono::hours(n)))));
        }) {}

  // The clock reads minutesLater on each call, so a test can move time after building. It captures
  // the fixture, so the chain must not outlive it; the tests hold the chain as a local.
  Result<CredentialsChain> build() {
    home.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/creds";
    CredentialsChainOptions options;
    options.env = home.lookup();
    options.containerBase = endpoint.url();
    options.now = [this] { return kNow.add(std::chrono::minutes(minutesLater.load())); };
    return buildCredentialsChain(options);
  }

  testing::CredentialsHome home;
  // Atomic because the endpoint's handler counts while the test reads, and several resolving
  // threads may call the clock.
  std::atomic<int> fetches{0};
  std::atomic<std::chrono::minutes::rep> minutesLater{0};
  // Declared last so that the counter exists before a request can arrive, and destroyed first so
  // that the handler never touches a dead counter.
  Responder endpoint;
};

// The first credentials expire at minute 60. At minute 54 six minutes remain and the cached ones
// are returned; at minute 55 exactly five remain and a fetch happens, so the margin includes its
// boundary.
TEST_F(ChainRefresh, FetchesAgainFiveMinutesBeforeExpiry) {
  auto chain = build();
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(fetches.load(), 0) << "the chain fetches only when resolved";
  auto first = chain->provider->resolve(Context::background());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->accessKeyId, "AKID1");

  minutesLater = 54;
  EXPECT_EQ(chain->provider->resolve(Context::background())->accessKeyId, "AKID1");
  EXPECT_EQ(fetches.load(), 1);

  minutesLater = 55;
  EXPECT_EQ(chain->provider->resolve(Context::background())->accessKeyId, "AKID2");
  EXPECT_EQ(fetches.load(), 2);
}

// Eight threads make 160 calls, the earliest racing on an empty cache. The clock stays at kNow, an
// hour before expiry, so a second fetch could only mean that callers failed to share the first.
TEST_F(ChainRefresh, ConcurrentCallersShareOneFetch) {
  auto chain = build();
  ASSERT_TRUE(chain) << chain.error().message();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto creds = chain->provider->resolve(Context::background());
        // Counted instead of asserted, since a fatal assertion would only leave the lambda. The
        // failed result is tested first, so the key id is read only on success.
        if (!creds || creds->accessKeyId != "AKID1") ++failures;
      }
    });
  }
  // The threads hold references to locals here, so they must end before the counts are read and
  // the locals go away.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fetches.load(), 1);
}

// The path picks the failure: an expiry that is no timestamp, a document without a key id, or a
// status 500. The configuration itself is valid, so building succeeds and only resolving fails.
TEST(CredentialsChainSecrets, FetchFailuresNameTheSourceButNoSecret) {
  // Each endpoint answers with a document that carries the secret but is unusable.
  Responder endpoint([](const ReceivedRequest& r) {
    if (r.target == "/bad-expiry") return credentialReply(200, credentialDocument("AKID", kSecret, "soon"));
    if (r.target == "/no-key")
      return credentialReply(200, fmt::format(R"({{"SecretAccessKey":"{}"}})", kSecret));
    return credentialReply(500, fmt::format(R"({{"SecretAccessKey":"{}"}})", kSecret));
  });
  for (std::string path : {"/bad-expiry", "/no-key", "/server-error"}) {
    SCOPED_TRACE(path);
    testing::CredentialsHome home;
    home.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = path;
    // Makes the request carry the secret too, so the check also covers an error that echoes the
    // authorization token.
    home.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = std::string(kSecret);
    CredentialsChainOptions options;
    options.env = home.lookup();
    options.containerBase = endpoint.url();
    auto chain = buildCredentialsChain(options);
    ASSERT_TRUE(chain) << chain.error().message();
    auto creds = chain->provider->resolve(Context::background());
    ASSERT_FALSE(creds);
    const std::string& text = creds.error().message();
    EXPECT_TRUE(text.starts_with("load AWS credentials from container credentials: ")) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << "the error text leaks the secret";
  }
}

}  // namespace
}  // namespace vorlis::aws
