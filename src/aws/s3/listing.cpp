// The S3 listings and their pages.
#include "aws/s3/client.hpp"
#include "aws/s3/wire.hpp"

namespace vorlis::aws::s3 {
namespace {

// Leaves out parameters with an empty value. This is what lets a first page go out without a
// continuation token or markers, as the page classes start from the caller's input.
void addQuery(OperationRequest& req, std::string name, std::string_view value) {
  if (!value.empty()) req.query.push_back({std::move(name), std::string(value)});
}

// Shared by both listings, whose answers carry CommonPrefixes elements directly under the root. S3
// sends them when a delimiter groups keys: with "/", the keys "a/1" and "a/2" come back as the one
// prefix "a/".
std::vector<CommonPrefix> commonPrefixes(const pugi::xml_node& root) {
  std::vector<CommonPrefix> out;
  for (const auto& p : xml::children(root, "CommonPrefixes"))
    out.push_back({xml::childText(p, "Prefix").value_or("")});
  return out;
}

}  // namespace

// Fetches a single page; ListObjectsV2Pages::next calls this repeatedly to walk a whole listing.
Result<ListObjectsV2Output> Client::ListObjectsV2(const Context& ctx, const ListObjectsV2Input& input) {
  auto req = wire::bucketRequest("ListObjectsV2", "GET", input.Bucket, {}, input.ExpectedBucketOwner);
  // Selects version 2 of the listing; without it S3 answers in the older format, which pages by
  // marker and not by continuation token.
  req.query.push_back({"list-type", "2"});
  addQuery(req, "continuation-token", input.ContinuationToken);
  addQuery(req, "delimiter", input.Delimiter);
  // Tests presence, not value, so an explicit 0 is sent and an unset limit leaves the page size to
  // the service.
  if (input.MaxKeys) req.query.push_back({"max-keys", std::to_string(*input.MaxKeys)});
  addQuery(req, "prefix", input.Prefix);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  pugi::xml_node root = doc.root();
  ListObjectsV2Output out;
  for (const auto& c : xml::children(root, "Contents")) {
    out.Contents.push_back({.Key = xml::childText(c, "Key").value_or(""),
                            .Size = wire::xmlInt(xml::childText(c, "Size").value_or("0")),
                            .ETag = xml::childText(c, "ETag").value_or(""),
                            .LastModified = wire::xmlTime(c, "LastModified")});
  }
  out.CommonPrefixes = commonPrefixes(root);
  // An absent IsTruncated reads as false, which the page class takes as the end of the listing.
  out.IsTruncated = wire::xmlBool(xml::childText(root, "IsTruncated").value_or("false"));
  out.NextContinuationToken = xml::childText(root, "NextContinuationToken").value_or("");
  out.KeyCount = static_cast<int>(wire::xmlInt(xml::childText(root, "KeyCount").value_or("0")));
  return out;
}

// Versions and delete markers go into two separate lists, so their relative order in the answer is
// not kept; a caller who needs the newest entry of a key must look at IsLatest in both.
Result<ListObjectVersionsOutput> Client::ListObjectVersions(const Context& ctx,
                                                            const ListObjectVersionsInput& input) {
  auto req =
      wire::bucketRequest("ListObjectVersions", "GET", input.Bucket, "versions", input.ExpectedBucketOwner);
  addQuery(req, "delimiter", input.Delimiter);
  addQuery(req, "key-marker", input.KeyMarker);
  if (input.MaxKeys) req.query.push_back({"max-keys", std::to_string(*input.MaxKeys)});
  addQuery(req, "prefix", input.Prefix);
  // S3 accepts a version marker just together with a key marker, so the two must be set as a pair.
  addQuery(req, "version-id-marker", input.VersionIdMarker);
  VORLIS_ASSIGN(http::Response resp, service_->call(ctx, req));
  VORLIS_ASSIGN(xml::Document doc, wire::parseBody(req.operation, resp.body));
  pugi::xml_node root = doc.root();
  ListObjectVersionsOutput out;
  for (const auto& v : xml::children(root, "Version")) {
    out.Versions.push_back({.Key = xml::childText(v, "Key").value_or(""),
                            .VersionId = xml::childText(v, "VersionId").value_or(""),
                            .IsLatest = wire::xmlBool(xml::childText(v, "IsLatest").value_or("false")),
                            .Size = wire::xmlInt(xml::childText(v, "Size").value_or("0")),
                            .ETag = xml::childText(v, "ETag").value_or(""),
                            .LastModified = wire::xmlTime(v, "LastModified")});
  }
  // A delete marker has no content, hence no Size or ETag here.
  for (const auto& m : xml::children(root, "DeleteMarker")) {
    out.DeleteMarkers.push_back({.Key = xml::childText(m, "Key").value_or(""),
                                 .VersionId = xml::childText(m, "VersionId").value_or(""),
                                 .IsLatest = wire::xmlBool(xml::childText(m, "IsLatest").value_or("false")),
                                 .LastModified = wire::xmlTime(m, "LastModified")});
  }
  out.CommonPrefixes = commonPrefixes(root);
  out.IsTruncated = wire::xmlBool(xml::childText(root, "IsTruncated").value_or("false"));
  out.NextKeyMarker = xml::childText(root, "NextKeyMarker").value_or("");
  out.NextVersionIdMarker = xml::childText(root, "NextVersionIdMarker").value_or("");
  return out;
}

// input_ doubles as the cursor: its token is overwritten after each good page. An error returns
// before done_ or the token changes, so calling again asks for the same page. For two pages, the
// first call stores token T and leaves done_ false; the second sends T, gets IsTruncated false and
// sets done_.
Result<ListObjectsV2Output> ListObjectsV2Pages::next(const Context& ctx) {
  if (done_) return fail("S3 ListObjectsV2: no further page");
  VORLIS_ASSIGN(ListObjectsV2Output page, client_.ListObjectsV2(ctx, input_));
  // A truncated page without a token cannot be continued; treating it as the last page would
  // silently drop the rest of the listing.
  if (page.IsTruncated && page.NextContinuationToken.empty())
    return fail("S3 ListObjectsV2: truncated page without a continuation token");
  // The same token would fetch the same page again, and a caller looping until done() would never
  // finish.
  if (page.IsTruncated && page.NextContinuationToken == input_.ContinuationToken)
    return fail("S3 ListObjectsV2: the continuation token did not advance");
  done_ = !page.IsTruncated;
  // Copied, not moved, because the page still goes to the caller with its token.
  input_.ContinuationToken = page.NextContinuationToken;
  return page;
}

// Works like ListObjectsV2Pages::next, but the position is a pair of markers. One of them may be
// empty on a truncated page; both empty would restart the listing from the beginning.
Result<ListObjectVersionsOutput> ListObjectVersionsPages::next(const Context& ctx) {
  if (done_) return fail("S3 ListObjectVersions: no further page");
  VORLIS_ASSIGN(ListObjectVersionsOutput page, client_.ListObjectVersions(ctx, input_));
  if (page.IsTruncated && page.NextKeyMarker.empty() && page.NextVersionIdMarker.empty())
    return fail("S3 ListObjectVersions: truncated page without markers");
  // Both must be unchanged to count as stuck. A key with many versions can span pages, so the same
  // key marker with a new version marker is progress.
  if (page.IsTruncated && page.NextKeyMarker == input_.KeyMarker &&
      page.NextVersionIdMarker == input_.VersionIdMarker)
    return fail("S3 ListObjectVersions: the markers did not advance");
  done_ = !page.IsTruncated;
  // Both markers are replaced, even by an empty value, so an old version marker is never paired
  // with a new key marker.
  input_.KeyMarker = page.NextKeyMarker;
  input_.VersionIdMarker = page.NextVersionIdMarker;
  return page;
}

}  // namespace vorlis::aws::s3
