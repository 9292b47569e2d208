/*
 * Plays the viewer-facing side of a distribution: the Host header selects the site, its
 * viewer-request function may answer or rewrite the request, and the resulting URI selects a cache
 * behavior and through it an S3 origin. The object is then read from the emulated bucket, and a
 * failed read goes through the configured error responses. Refusals and function answers return
 * early, while answers built from the origin read all pass the common header step at the end. The
 * configuration is parsed anew for each request, and the chosen behavior and origin point into
 * that local copy.
 */
#include "awsemu/services/edge/edge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/cloudfront/config_view.hpp"
#include "awsemu/services/iam_policy.hpp"
#include "core/text.hpp"

namespace awsemu::edge {
namespace {

// Decodes a percent sign only when two hex digits follow, so "a%20b" becomes "a b" while "%4" and
// "%zz" are copied unchanged. A plus sign stays a plus sign.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && vorlis::text::hexValue(text[i + 1]) >= 0 &&
        vorlis::text::hexValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(vorlis::text::hexValue(text[i + 1]) * 16 + vorlis::text::hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The host name without port and trailing dot.
std::string hostOf(const Request& request) {
  std::string host = vorlis::text::lowerAscii(request.header("Host"));
  // A bracketed IPv6 literal is returned whole, because its own colons would confuse the port
  // search below.
  if (!host.empty() && host.front() == '[') return host;
  // The port goes first, since a trailing dot stands before it: "Shop.Test.:8443" becomes
  // "shop.test." and then "shop.test".
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.erase(colon);
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  return host;
}

// The bucket of an S3 origin domain ("b.s3.us-east-1.amazonaws.com", "b.s3.amazonaws.com").
std::optional<std::string> bucketOf(std::string_view domain) {
  // Searching for the marker instead of the first dot keeps dotted bucket names whole:
  // "my.data.s3.amazonaws.com" gives "my.data". The second search covers the dash form, such as
  // "b.s3-eu-west-1.amazonaws.com". A domain without either marker gives nullopt, which serve
  // answers with 502.
  auto at = domain.find(".s3.");
  if (at == std::string_view::npos) at = domain.find(".s3-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::string(domain.substr(0, at));
}

// An answer made by CloudFront itself, as its Server header shows; s3ErrorBody is the counterpart
// for errors that come from the origin.
Response plain(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.body = std::string(text);
  r.headers["Content-Type"] = "text/html";
  r.headers["Server"] = "CloudFront";
  r.headers["X-Cache"] = "Error from cloudfront";
  return r;
}

// The code in the body follows the status passed in. A caller that changes r.status afterwards
// leaves the body as it is.
Response s3ErrorBody(int status) {
  Response r;
  r.status = status;
  std::string code = status == 404 ? "NoSuchKey" : "AccessDenied";
  std::string message = status == 404 ? "The specified key does not exist." : "Access Denied";
  r.body = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message></Error>", code,
      message);
  r.headers["Content-Type"] = "application/xml";
  r.headers["Server"] = "AmazonS3";
  r.headers["X-Cache"] = "Error from cloudfront";
  return r;
}

void addSecurityHeaders(Response& r) {
  r.headers["Strict-Transport-Security"] = "max-age=31536000";
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["X-Frame-Options"] = "SAMEORIGIN";
  r.headers["Referrer-Policy"] = "strict-origin-when-cross-origin";
  r.headers["X-XSS-Protection"] = "1; mode=block";
}

// The first matching behavior in configuration order wins, so a broad pattern hides narrower ones
// after it. The result refers into config, which must outlive it.
const cloudfront::BehaviorView& behaviorFor(const cloudfront::ConfigView& config, std::string_view uri) {
  for (const auto& b : config.behaviors) {
    std::string pattern =
        b.pathPattern.empty() || b.pathPattern.front() == '/' ? b.pathPattern : "/" + b.pathPattern;
    if (iam::wildcardMatch(pattern, uri, false)) return b;
  }
  return config.defaultBehavior;
}

}  // namespace

Edge::Edge(Runtime& runtime, std::shared_ptr<const cloudfront::CloudFront> cloudFront, js::Limits limits)
    : runtime_(runtime), cloudFront_(std::move(cloudFront)), limits_(limits) {}

Response Edge::serve(const Request& request) const {
  std::string host = hostOf(request);
  auto site = cloudFront_->siteForHost(host);
  if (!site) return plain(403, "ERROR: The request could not be satisfied. Bad request.");
  // Checked before the function runs, so a refused method never reaches it.
  if (request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS")
    return plain(403, "ERROR: This distribution is not configured to allow the HTTP request method.");
  cloudfront::ConfigView config = cloudfront::readConfigXml(site->configXml);

  std::vector<std::pair<std::string, std::string>> headers(request.headers.begin(), request.headers.end());
  // Viewers reach CloudFront on port 443, so the function sees the host name without a port.
  for (auto& [name, value] : headers) {
    // Header names are compared in lower case because their spelling is up to the client.
    if (vorlis::text::lowerAscii(name) == "host") value = host;
  }
  js::ViewerRequest viewer = js::viewerRequestFrom(request.method, request.target, headers);
  if (site->viewerRequestCode) {
    js::ViewerEvent event;
    event.context.distributionDomainName = site->domainName;
    event.context.distributionId = site->distributionId;
    event.context.requestId = request.requestId;
    event.viewerIp = request.remoteAddr.empty() ? "127.0.0.1" : request.remoteAddr;
    event.request = viewer;
    auto run = js::runViewerRequest(*site->viewerRequestCode, event, limits_, runtime_.functionRunner());
    // A failed function ends the request with 503; the origin is not asked.
    if (!run) {
      // The viewer sees CloudFront's answer either way; a runner that could not be started at all is
      // the emulator's own fault, so its operator hears of it.
      if (!js::isFunctionFailure(run.error())) fmt::print(stderr, "awsemu: edge: {}\n", run.error());
      return plain(503, "ERROR: The CloudFront function associated with the request failed.");
    }
    // The function returned a response instead of a request, so it is sent without any origin
    // read, default root object or error page.
    if (auto* answer = std::get_if<js::EdgeResponse>(&run->outcome)) {
      Response r;
      r.status = answer->statusCode;
      for (const auto& [name, values] : answer->headers) {
        if (!values.empty()) r.headers[name] = values.front();
      }
      for (const auto& [name, values] : answer->cookies) {
        if (!values.empty()) r.headers["Set-Cookie"] = name + "=" + values.front();
      }
      r.body = answer->body;
      r.headers["Server"] = "CloudFront";
      r.headers["X-Cache"] = "FunctionGeneratedResponse from cloudfront";
      return r;
    }
    // From here on the rewritten request counts: the default root object, the behavior and the
    // object key all follow the URI the function left.
    viewer = std::get<js::ViewerRequest>(run->outcome);
  }

  std::string uri = viewer.uri;
  // Applies to the bare root only: with "index.html" configured, "/" becomes "/index.html", but
  // "/docs/" stays as it is.
  if (uri == "/" && !config.defaultRootObject.empty()) uri = "/" + config.defaultRootObject;
  const cloudfront::BehaviorView& behavior = behaviorFor(config, uri);
  const cloudfront::OriginView* origin = nullptr;
  for (const auto& o : config.origins) {
    if (o.id == behavior.targetOriginId) origin = &o;
  }
  auto bucket = origin ? bucketOf(origin->domainName) : std::nullopt;
  const ObjectReader* objects = runtime_.objects();
  // Passing this check also means origin is not null, which the read lambda below relies on.
  if (!bucket || objects == nullptr)
    return plain(502, "ERROR: The request could not be satisfied. Bad gateway.");

  // The read CloudFront makes: signed as the service principal when the origin has an access
  // control, anonymous otherwise.
  auto read = [&](std::string_view path) {
    // Object keys have no leading slash and are stored undecoded, so origin path "/site" and
    // "/a%20b.html" give the key "site/a b.html".
    std::string key = percentDecode(origin->originPath + std::string(path));
    while (!key.empty() && key.front() == '/')
      key.erase(0, 1);
    Request internal;
    internal.tls = true;
    internal.caller.kind =
        origin->accessControlId.empty() ? PrincipalKind::kAnonymous : PrincipalKind::kService;
    internal.caller.servicePrincipal = "cloudfront.amazonaws.com";
    AccessRequest access = accessRequest(internal, "s3:GetObject", "", runtime_.partition());
    if (!origin->accessControlId.empty()) {
      // Only the signed read names its distribution and account, which lets a bucket policy
      // restrict the service principal to this one distribution.
      access.context["aws:SourceArn"] = site->arn;
      access.context["aws:SourceAccount"] = site->accountId;
    }
    ObjectRead object = objects->readObject(*bucket, key, access);
    // Without s3:ListBucket a missing key reads as 403, as S3 answers such a reader.
    if (object.status == 404) object.status = 403;
    return object;
  };

  ObjectRead object = read(uri);
  Response r;
  if (object.status == 200) {
    r.status = 200;
    r.body = std::move(object.body);
    if (!object.contentType.empty()) r.headers["Content-Type"] = object.contentType;
    if (!object.cacheControl.empty()) r.headers["Cache-Control"] = object.cacheControl;
    if (!object.etag.empty()) r.headers["ETag"] = object.etag;
    if (!object.lastModified.empty()) r.headers["Last-Modified"] = object.lastModified;
    r.headers["Server"] = "AmazonS3";
    r.headers["X-Cache"] = "Miss from cloudfront";
  } else {
    // Looked up with the status read returned, so a missing object matches an entry for 403, not
    // one for 404.
    auto custom = std::find_if(config.errorResponses.begin(), config.errorResponses.end(),
                               [&](const auto& e) { return e.errorCode == object.status; });
    if (custom != config.errorResponses.end() && !custom->responsePagePath.empty()) {
      // The error page comes from the same origin and under the same identity as the object; its
      // path does not select another behavior.
      ObjectRead page = read(custom->responsePagePath);
      if (page.status == 200) {
        // An empty response code keeps the origin's status. With code "200" and page
        // "/index.html", a 403 turns into a 200 carrying that page, the usual setup for
        // single-page applications.
        r.status = custom->responseCode.empty() ? object.status : std::atoi(custom->responseCode.c_str());
        r.body = std::move(page.body);
        if (!page.contentType.empty()) r.headers["Content-Type"] = page.contentType;
        r.headers["Server"] = "AmazonS3";
        r.headers["X-Cache"] = "Error from cloudfront";
      } else {
        // If the page can't be read either, the viewer gets the error of the original object, not
        // that of the page.
        r = s3ErrorBody(object.status);
      }
    } else {
      r = s3ErrorBody(object.status);
      // An entry without a page can still replace the status; the S3 error body stays.
      if (custom != config.errorResponses.end() && !custom->responseCode.empty())
        r.status = std::atoi(custom->responseCode.c_str());
    }
  }
  r.headers["Via"] = fmt::format("1.1 {} (CloudFront)", site->domainName);
  // Only the configured id is lowered, so the constant has to be in lower case to match. Error
  // answers from the origin get these headers as well.
  if (vorlis::text::lowerAscii(behavior.responseHeadersPolicyId) == kSecurityHeadersPolicyId)
    addSecurityHeaders(r);
  return r;
}

}  // namespace awsemu::edge
