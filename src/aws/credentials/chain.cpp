#include "aws/credentials/chain.hpp"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "aws/credentials/files.hpp"
#include "aws/credentials/process.hpp"
#include "aws/credentials/region.hpp"
#include "aws/credentials/sso.hpp"
#include "aws/credentials/sts.hpp"
#include "aws/sts.hpp"
#include "core/quote.hpp"

namespace vorlis::aws {
namespace {

using Now = std::function<Time()>;

// Names the source in every error of the provider it wraps.
class NamedProvider final : public CredentialsProvider {
 public:
  NamedProvider(std::shared_ptr<CredentialsProvider> inner, std::string source)
      : inner_(std::move(inner)), source_(std::move(source)) {}
  Result<Credentials> resolve(const Context& ctx) override {
    auto creds = inner_->resolve(ctx);
    if (!creds) return fail(wrap("load AWS credentials from " + source_, creds.error()));
    return creds;
  }

 private:
  std::shared_ptr<CredentialsProvider> inner_;
  std::string source_;
};

struct Source {
  std::shared_ptr<CredentialsProvider> provider;
  std::string description;
};

std::string quoteName(std::string_view text) {
  return quote(text);
}

Result<std::string> readWebIdentityToken(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read the web identity token file {}", path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
    token.pop_back();
  if (token.empty()) return fail("the web identity token file {} is empty", path);
  return token;
}

Result<std::optional<int>> parseDuration(const IniSection* section, std::string_view profile) {
  auto text = sectionValue(section, "duration_seconds");
  if (!text) return std::optional<int>();
  int value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < 900 || value > 43200)
    return fail("profile {}: duration_seconds must be a whole number of seconds from 900 to 43200",
                quote(profile));
  return std::optional<int>(value);
}

class ChainBuilder {
 public:
  ChainBuilder(const CredentialsChainOptions& options, EnvLookup env, SharedConfig config)
      : options_(options), env_(std::move(env)), config_(std::move(config)) {
    now_ = options.now ? options.now : Now([] { return SystemClock().now(); });
    transport_ = options.transport;
  }

  Result<CredentialsChain> build() {
    if (profileExplicitlySelected(env_)) {
      std::string name = selectedProfileName(env_);
      if (config_.profile(name) == nullptr)
        return fail(
            "AWS_PROFILE names profile {}, which is in neither the shared config nor the credentials file",
            quote(name));
      return finish(fromProfile(name, {}, true));
    }
    if (auto id = env_("AWS_ACCESS_KEY_ID"), secret = env_("AWS_SECRET_ACCESS_KEY");
        id && secret && !id->empty() && !secret->empty()) {
      return finish(
          Result<Source>(Source{staticCredentials({.accessKeyId = *id,
                                                   .secretAccessKey = *secret,
                                                   .sessionToken = env_("AWS_SESSION_TOKEN").value_or(""),
                                                   .expiration = std::nullopt}),
                                "environment"}));
    }
    if (auto file = env_("AWS_WEB_IDENTITY_TOKEN_FILE"); file && !file->empty()) {
      const IniSection* profile = config_.profile("default");
      auto role = env_("AWS_ROLE_ARN");
      if (!role || role->empty()) role = sectionValue(profile, "role_arn");
      if (!role) return fail("AWS_WEB_IDENTITY_TOKEN_FILE is set but no role is named: set AWS_ROLE_ARN");
      auto session = env_("AWS_ROLE_SESSION_NAME");
      if (!session || session->empty()) session = sectionValue(profile, "role_session_name");
      return finish(webIdentity("environment", *file, *role, session, std::nullopt));
    }
    return finish(fromProfile("default", {}, true));
  }

 private:
  Result<CredentialsChain> finish(Result<Source> source) {
    if (!source) return fail(source.error());
    auto named = std::make_shared<NamedProvider>(source->provider, source->description);
    return CredentialsChain{named, source->description};
  }

  std::shared_ptr<http::Client> transport() {
    if (!transport_) transport_ = std::make_shared<http::Client>(http::withCaBundleFromEnvironment({}, env_));
    return transport_;
  }

  std::shared_ptr<CredentialsProvider> cached(CachingCredentialsProvider::Fetch fetch) {
    return std::make_shared<CachingCredentialsProvider>(std::move(fetch), options_.refreshMargin, now_);
  }

  std::string stsRegion() const {
    if (!options_.region.empty()) return options_.region;
    return resolveRegion(env_, config_, selectedProfileName(env_)).value_or("us-east-1");
  }

  EndpointResolver endpoints() const {
    return EndpointResolver(env_, configEndpoints(config_, selectedProfileName(env_)));
  }

  Result<Source> fromProfile(const std::string& name, std::set<std::string> visited, bool top) {
    const IniSection* profile = config_.profile(name);
    if (profile == nullptr && !top)
      return fail("source_profile {} is in neither the shared config nor the credentials file", quote(name));
    std::string label = "profile " + quoteName(name);
    visited.insert(name);

    auto id = sectionValue(profile, "aws_access_key_id");
    auto secret = sectionValue(profile, "aws_secret_access_key");
    if (id.has_value() != secret.has_value())
      return fail("{} sets only one of aws_access_key_id and aws_secret_access_key", label);
    std::optional<Source> keys;
    if (id) {
      keys =
          Source{staticCredentials({.accessKeyId = *id,
                                    .secretAccessKey = *secret,
                                    .sessionToken = sectionValue(profile, "aws_session_token").value_or(""),
                                    .expiration = std::nullopt}),
                 label};
    }

    if (auto role = sectionValue(profile, "role_arn")) {
      VORLIS_ASSIGN(std::optional<int> duration, parseDuration(profile, name));
      if (auto sourceName = sectionValue(profile, "source_profile")) {
        Source source;
        if (*sourceName == name) {
          if (!keys) return fail("{} names itself as source_profile but has no keys of its own", label);
          source = *keys;
        } else {
          if (visited.contains(*sourceName))
            return fail("{}: source_profile {} leads back to a profile already in the chain", label,
                        quote(*sourceName));
          VORLIS_ASSIGN(source, fromProfile(*sourceName, visited, false));
        }
        return assumeRole(name, profile, *role, duration, std::move(source));
      }
      if (auto credentialSource = sectionValue(profile, "credential_source")) {
        VORLIS_ASSIGN(Source source, fromCredentialSource(name, *credentialSource));
        return assumeRole(name, profile, *role, duration, std::move(source));
      }
      if (auto file = sectionValue(profile, "web_identity_token_file")) {
        return webIdentity(label, *file, *role, sectionValue(profile, "role_session_name"), duration);
      }
      return fail("{} sets role_arn without source_profile, credential_source or web_identity_token_file",
                  label);
    }
    if (keys) return *keys;
    if (sectionValue(profile, "web_identity_token_file"))
      return fail("{} sets web_identity_token_file without role_arn", label);
    if (sectionValue(profile, "sso_session") || sectionValue(profile, "sso_start_url"))
      return sso(name, profile);
    if (auto command = sectionValue(profile, "credential_process")) {
      std::string cmd = *command;
      return Source{cached([cmd, name](const Context& ctx) { return runCredentialProcess(ctx, cmd, name); }),
                    label + " (credential_process)"};
    }
    if (!top) return fail("{} has no credentials", label);
    return remoteFallback(name);
  }

  Result<Source> assumeRole(const std::string& name, const IniSection* profile, const std::string& roleArn,
                            std::optional<int> duration, Source source) {
    ClientDependencies deps{.credentials = source.provider,
                            .transport = transport(),
                            .endpoints = endpoints(),
                            .retry = options_.retry,
                            .sleeper = options_.sleeper,
                            .clock = now_};
    auto client = std::make_shared<sts::Client>(stsRegion(), std::move(deps));
    sts::AssumeRoleInput input{.RoleArn = roleArn,
                               .RoleSessionName = sectionValue(profile, "role_session_name").value_or(""),
                               .DurationSeconds = duration,
                               .ExternalId = sectionValue(profile, "external_id").value_or("")};
    Now now = now_;
    auto fetch = [client, input, now](const Context& ctx) -> Result<Credentials> {
      sts::AssumeRoleInput call = input;
      if (call.RoleSessionName.empty()) call.RoleSessionName = credential_sts::defaultRoleSessionName(now());
      VORLIS_ASSIGN(sts::AssumeRoleOutput out, client->AssumeRole(ctx, call));
      return out.Credentials;
    };
    return Source{cached(std::move(fetch)), fmt::format("profile {} (assume role {} with {})",
                                                        quoteName(name), roleArn, source.description)};
  }

  Result<Source> webIdentity(const std::string& label, const std::string& tokenFile,
                             const std::string& roleArn, std::optional<std::string> sessionName,
                             std::optional<int> duration) {
    VORLIS_ASSIGN(Endpoint endpoint, endpoints().resolve(Service::kSts, stsRegion()));
    auto transport = this->transport();
    std::string path = expandHome(tokenFile, env_).string();
    Now now = now_;
    auto fetch = [transport, endpoint, path, roleArn, sessionName, duration,
                  now](const Context& ctx) -> Result<Credentials> {
      VORLIS_ASSIGN(std::string token, readWebIdentityToken(path));
      credential_sts::WebIdentityRequest request{
          .roleArn = roleArn,
          .roleSessionName = sessionName.value_or(credential_sts::defaultRoleSessionName(now())),
          .webIdentityToken = std::move(token),
          .durationSeconds = duration};
      return credential_sts::assumeRoleWithWebIdentity(ctx, *transport, endpoint, request);
    };
    return Source{cached(std::move(fetch)), fmt::format("web identity of {} (role {})", label, roleArn)};
  }

  Result<Source> sso(const std::string& name, const IniSection* profile) {
    std::string label = "profile " + quoteName(name);
    SsoSettings settings;
    settings.profile = name;
    settings.cacheDirectory = homeDirectory(env_) / ".aws" / "sso" / "cache";
    if (auto session = sectionValue(profile, "sso_session")) {
      auto it = config_.ssoSessions.find(*session);
      if (it == config_.ssoSessions.end())
        return fail("{} names sso_session {}, which has no [sso-session] section", label, quote(*session));
      settings.cacheKey = *session;
      settings.region = sectionValue(&it->second, "sso_region").value_or("");
    } else {
      settings.cacheKey = *sectionValue(profile, "sso_start_url");
      settings.region = sectionValue(profile, "sso_region").value_or("");
    }
    settings.accountId = sectionValue(profile, "sso_account_id").value_or("");
    settings.roleName = sectionValue(profile, "sso_role_name").value_or("");
    if (settings.region.empty() || settings.accountId.empty() || settings.roleName.empty())
      return fail("{}: single sign-on needs sso_region, sso_account_id and sso_role_name", label);
    settings.portalUrl = ssoPortalUrl(env_, settings.region);
    auto transport = this->transport();
    Now now = now_;
    return Source{cached([transport, settings, now](const Context& ctx) {
                    return fetchSsoCredentials(ctx, *transport, settings, now);
                  }),
                  label + " (single sign-on)"};
  }

  Result<Source> fromCredentialSource(const std::string& name, const std::string& kind) {
    if (kind == "Environment") {
      auto id = env_("AWS_ACCESS_KEY_ID");
      auto secret = env_("AWS_SECRET_ACCESS_KEY");
      if (!id || !secret || id->empty() || secret->empty())
        return fail(
            "profile {}: credential_source Environment, but AWS_ACCESS_KEY_ID or AWS_SECRET_ACCESS_KEY is "
            "unset",
            quote(name));
      return Source{staticCredentials({.accessKeyId = *id,
                                       .secretAccessKey = *secret,
                                       .sessionToken = env_("AWS_SESSION_TOKEN").value_or(""),
                                       .expiration = std::nullopt}),
                    "environment"};
    }
    if (kind == "EcsContainer") {
      VORLIS_ASSIGN(auto container, containerSettingsFromEnvironment(env_, options_.containerBase));
      if (!container)
        return fail("profile {}: credential_source EcsContainer, but no container endpoint is set",
                    quote(name));
      return containerSource(*container);
    }
    if (kind == "Ec2InstanceMetadata") {
      auto imds = imdsSettingsFromEnvironment(env_);
      if (!imds)
        return fail("profile {}: credential_source Ec2InstanceMetadata, but AWS_EC2_METADATA_DISABLED is set",
                    quote(name));
      return imdsSource(*imds);
    }
    return fail(
        "profile {}: unknown credential_source {} (want Environment, EcsContainer or "
        "Ec2InstanceMetadata)",
        quote(name), quote(kind));
  }

  Source containerSource(const ContainerCredentialsSettings& settings) {
    auto transport = this->transport();
    return Source{cached([transport, settings](const Context& ctx) {
                    return fetchContainerCredentials(ctx, *transport, settings);
                  }),
                  "container credentials"};
  }

  Source imdsSource(ImdsSettings settings) {
    settings.timeout = options_.imdsTimeout;
    auto transport = this->transport();
    return Source{cached([transport, settings](const Context& ctx) {
                    return fetchImdsCredentials(ctx, *transport, settings);
                  }),
                  "instance metadata"};
  }

  Result<Source> remoteFallback(const std::string& name) {
    VORLIS_ASSIGN(auto container, containerSettingsFromEnvironment(env_, options_.containerBase));
    if (container) return containerSource(*container);
    if (auto imds = imdsSettingsFromEnvironment(env_)) return imdsSource(*imds);
    return fail(Error::wrapping(
        fmt::format("no AWS credentials found: AWS_ACCESS_KEY_ID is unset, profile {} has no credentials, "
                    "no container endpoint is set and AWS_EC2_METADATA_DISABLED turns off instance metadata",
                    quote(name)),
        {ErrNoCredentialSource}));
  }

  const CredentialsChainOptions& options_;
  EnvLookup env_;
  SharedConfig config_;
  Now now_;
  std::shared_ptr<http::Client> transport_;
};

}  // namespace

const Error ErrNoCredentialSource("no AWS credential source");

Result<CredentialsChain> buildCredentialsChain(const CredentialsChainOptions& options) {
  EnvLookup env = options.env ? options.env : processEnvironment();
  VORLIS_ASSIGN(SharedConfig config, loadSharedConfig(env));
  return ChainBuilder(options, std::move(env), std::move(config)).build();
}

}  // namespace vorlis::aws
