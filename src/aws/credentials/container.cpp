/*
 * Turns the container variables of the environment into settings, and the settings into
 * credentials with one GET. containerSettingsFromEnvironment picks the URL and lets a full URI
 * through only if containerUriAllowed accepts the scheme and host that schemeAndHost cuts out of
 * it. fetchContainerCredentials does not check the URL again, so settings built in another way
 * need that check beforehand.
 */
#include "aws/credentials/container.hpp"

#include <fstream>
#include <sstream>

#include "aws/credentials/remote.hpp"

namespace vorlis::aws {
namespace {

constexpr std::string_view kSource = "container credentials";

// The host of an absolute URL, without brackets or port; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  // For the authority "localhost:8080" the host is "localhost". Neither scheme nor host is
  // lowercased, so containerUriAllowed compares them as written.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information is refused because the cut at the first ':' would take the user name for the
  // host: "localhost:x@other" would give "localhost" although the request goes to "other".
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host;
  // An IPv6 address has colons of its own, so it is cut at its brackets and not at the first
  // colon: "[::1]:80" gives "::1".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::pair{scheme, std::string(host)};
}

// Requires four decimal parts of 0 to 255, because the prefix alone would also match a DNS name
// such as "127.example.com".
bool loopbackV4(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The length and digit tests must come before std::stoi, which throws on an empty or
    // non-numeric part.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

Result<std::string> readToken(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("{}: read the authorization token file {}", kSource, path.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  // Text files often end in a newline, which fetchContainerCredentials would refuse as a line
  // break in the token.
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
    token.pop_back();
  return token;
}

}  // namespace

bool containerUriAllowed(std::string_view url) {
  auto parts = schemeAndHost(url);
  if (!parts) return false;
  const auto& [scheme, host] = *parts;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return loopbackV4(host) || host == "::1" || host == "localhost" || host == "169.254.170.2" ||
         host == "169.254.170.23" || host == "fd00:ec2::23";
}

Result<std::optional<ContainerCredentialsSettings>> containerSettingsFromEnvironment(
    const EnvLookup& env, std::string_view relativeBase) {
  ContainerCredentialsSettings settings;
  auto relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  auto full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  // The relative URI wins when both are set, and it skips containerUriAllowed because its host
  // comes from the caller's base.
  if (relative && !relative->empty()) {
    // The two strings are joined directly, so without the slash the value would run on into the
    // host name.
    if (relative->front() != '/') return fail("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI must start with '/'");
    settings.url = std::string(relativeBase) + *relative;
  } else if (full && !full->empty()) {
    if (!containerUriAllowed(*full))
      return fail(
          "AWS_CONTAINER_CREDENTIALS_FULL_URI must use https, or http to a loopback address or the ECS or "
          "EKS container endpoint");
    settings.url = *full;
  } else {
    return std::optional<ContainerCredentialsSettings>();
  }
  // Just the path is stored here; the file is opened at fetch time, so a missing file shows up as
  // a fetch error.
  if (auto file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); file && !file->empty())
    settings.authorizationTokenFile = *file;
  else if (auto token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN"); token && !token->empty())
    settings.authorizationToken = *token;
  return std::optional<ContainerCredentialsSettings>(std::move(settings));
}

Result<Credentials> fetchContainerCredentials(const Context& ctx, http::Client& transport,
                                              const ContainerCredentialsSettings& settings) {
  http::Request request;
  request.method = "GET";
  request.url = settings.url;
  std::optional<std::string> token = settings.authorizationToken;
  if (settings.authorizationTokenFile) {
    VORLIS_ASSIGN(token, readToken(*settings.authorizationTokenFile));
  }
  if (token) {
    if (token->find_first_of("\r\n") != std::string::npos)
      return fail("{}: the authorization token contains a line break", kSource);
    request.headers.add("Authorization", *token);
  }
  auto response = transport.send(ctx, request, credentialReceiveOptions());
  if (!response) return fail(wrap(std::string(kSource) + ": request the endpoint", response.error()));
  VORLIS_TRY(requireSuccess(*response, kSource));
  return parseCredentialDocument(response->body, kSource);
}

}  // namespace vorlis::aws
