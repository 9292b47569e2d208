// Records the answers of the project's AWS emulator to every operation of the AWS layer, as data
// for the answer conformance table (answers/<service>.json). Run it once when an operation is added
// or the emulator's answers change, and commit the files; run.sh does not run it.
//
//   AWSEMU_BIN=build/dev/tools/awsemu/awsemu node tests/conformance/capture-answers.js
//
// The official SDK for JavaScript drives a short scenario against a freshly started emulator
// (--realism: CloudFront answers with the defaults AWS fills in) and a recording request handler
// keeps the status, headers and body of each answer. Secrets the emulator hands out are replaced
// by AWS's documented example values before they are written. Operations the emulator does not
// serve are written by hand in answers/ with "source": "documentation" (AWS's API reference
// examples) and are kept when this script rewrites a file.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const https = require("https");
const { spawn } = require("child_process");
const { Readable } = require("stream");
const { NodeHttpHandler } = require("@smithy/node-http-handler");
const { sdkClient, command, revive } = require("./services");

const root = path.resolve(__dirname, "../..");
const binary = process.env.AWSEMU_BIN || path.join(root, "build/dev/tools/awsemu/awsemu");
const outDir = path.join(__dirname, "answers");

const EXAMPLE_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
// Headers that say nothing about the operation's output.
const DROPPED_HEADERS = ["date", "connection", "keep-alive", "transfer-encoding", "server", "content-length"];

async function startEmulator() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "answers-capture-"));
  const infoFile = path.join(dir, "info.json");
  const child = spawn(binary, ["--https-port", "0", "--http-port", "0", "--edge-port", "0", "--info-file", infoFile,
    "--ca-file", path.join(dir, "ca.pem"), "--realism"], { stdio: ["ignore", "ignore", "inherit"] });
  for (let i = 0; i < 300 && !fs.existsSync(infoFile); i++) await new Promise((r) => setTimeout(r, 50));
  if (!fs.existsSync(infoFile)) throw new Error(`${binary} did not start`);
  const info = JSON.parse(fs.readFileSync(infoFile, "utf8"));
  return {
    info,
    stop: () => { child.kill("SIGTERM"); fs.rmSync(dir, { recursive: true, force: true }); },
    async control(method, route, body) {
      const response = await fetch(`${info.http_endpoint}/_awsemu/${route}`, {
        method, headers: body === undefined ? {} : { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`control ${route}: ${response.status}`);
      return response.json();
    },
  };
}

// A request handler that answers as NodeHttpHandler does and keeps the last answer.
class Recorder {
  constructor(agent) {
    this.inner = new NodeHttpHandler({ httpsAgent: agent });
    this.last = null;
  }
  async handle(request, options) {
    const { response } = await this.inner.handle(request, options);
    const chunks = [];
    for await (const chunk of response.body) chunks.push(Buffer.from(chunk));
    const body = Buffer.concat(chunks);
    this.last = { status: response.statusCode, headers: { ...response.headers }, body, method: request.method };
    response.body = Readable.from([body]);
    return { response };
  }
  updateHttpClientConfig() {}
  httpHandlerConfigs() { return {}; }
}

function answerOf(recorded) {
  const headers = {};
  for (const [name, value] of Object.entries(recorded.headers)) {
    const lower = name.toLowerCase();
    // A HEAD answer's Content-Length is the object's size, an output member.
    if (DROPPED_HEADERS.includes(lower) && !(lower === "content-length" && recorded.method === "HEAD")) continue;
    if (lower.startsWith("x-amz-request-id") || lower === "x-amz-id-2" || lower === "x-amzn-requestid") continue;
    headers[lower] = String(value);
  }
  return { status: recorded.status, headers, body: recorded.body.toString("utf8") };
}

async function main() {
  const emu = await startEmulator();
  try {
    await capture(emu);
  } finally {
    emu.stop();
  }
}

async function capture(emu) {
  const agent = new https.Agent({ ca: fs.readFileSync(emu.info.ca_file), keepAlive: false });
  const recorder = new Recorder(agent);
  const credentials = { accessKeyId: emu.info.admin.access_key_id, secretAccessKey: emu.info.admin.secret_access_key };
  const config = (region) => ({ region, endpoint: emu.info.https_endpoint, credentials, maxAttempts: 1, requestHandler: recorder });
  const regions = { s3: "eu-west-1", sts: "eu-west-1", cloudfront: "us-east-1", acm: "us-east-1", iam: "us-east-1", cloudwatch: "us-east-1" };
  const clients = {};
  for (const [service, region] of Object.entries(regions)) clients[service] = sdkClient(service, config(region));
  const captured = {};
  const secrets = [];

  // Sends an operation (its input in the tables' JSON form); with an id, the answer becomes a case.
  async function call(service, operation, input, id, extra = {}) {
    const { client, mod } = clients[service];
    const out = await client.send(command(mod, operation, revive(input)));
    if (id) {
      (captured[service] ||= []).push({ id, service, region: regions[service], operation, input, source: "emulator", ...extra,
        response: answerOf(recorder.last) });
    }
    return out;
  }

  // S3: a versioned bucket with objects under a prefix, and an empty bucket to delete.
  const bucket = "answers-site-bucket";
  const owner = emu.info.account_id;
  const b = { Bucket: bucket, ExpectedBucketOwner: owner };
  await call("s3", "CreateBucket", { Bucket: bucket, CreateBucketConfiguration: { LocationConstraint: "eu-west-1" } }, "s3-create-bucket");
  await call("s3", "HeadBucket", b, "s3-head-bucket");
  await call("s3", "GetBucketVersioning", b, "s3-get-bucket-versioning-never-set");
  await call("s3", "PutBucketVersioning", { ...b, VersioningConfiguration: { Status: "Enabled" } }, "s3-put-bucket-versioning");
  await call("s3", "GetBucketVersioning", b, "s3-get-bucket-versioning", { optional: ["Status", "MfaDelete"] });
  const tags = [{ Key: "ManagedBy", Value: "vorlis" }, { Key: "Domain", Value: "example.com" }, { Key: "OwnershipId", Value: "0f1e2d3c&<x>" }];
  await call("s3", "PutBucketTagging", { ...b, Tagging: { TagSet: tags } }, "s3-put-bucket-tagging");
  await call("s3", "GetBucketTagging", b, "s3-get-bucket-tagging", { optional: ["Value"] });
  const pab = { BlockPublicAcls: true, IgnorePublicAcls: true, BlockPublicPolicy: true, RestrictPublicBuckets: false };
  await call("s3", "PutPublicAccessBlock", { ...b, PublicAccessBlockConfiguration: pab }, "s3-put-public-access-block");
  await call("s3", "GetPublicAccessBlock", b, "s3-get-public-access-block", { optional: ["IgnorePublicAcls", "RestrictPublicBuckets"] });
  await call("s3", "PutBucketOwnershipControls", { ...b, OwnershipControls: { Rules: [{ ObjectOwnership: "BucketOwnerEnforced" }] } }, "s3-put-bucket-ownership-controls");
  await call("s3", "GetBucketOwnershipControls", b, "s3-get-bucket-ownership-controls", { optional: ["ObjectOwnership"] });
  const policy = JSON.stringify({ Version: "2012-10-17", Statement: [{ Sid: "AllowCloudFrontServicePrincipalReadOnly", Effect: "Allow",
    Principal: { Service: "cloudfront.amazonaws.com" }, Action: "s3:GetObject", Resource: `arn:aws:s3:::${bucket}/*` }] });
  await call("s3", "PutBucketPolicy", { ...b, Policy: policy }, "s3-put-bucket-policy");
  await call("s3", "GetBucketPolicy", b, "s3-get-bucket-policy");
  const page = "<!doctype html><title>Hello</title><p>Grüße aus Köln</p>\n";
  const sha = require("crypto").createHash("sha256").update(page).digest("base64");
  await call("s3", "PutObject", { ...b, Key: "_vorlis/releases/r-1/index.html", Body: page, ContentType: "text/html; charset=utf-8",
    CacheControl: "public, max-age=0, must-revalidate", ChecksumSHA256: sha, Metadata: { "vorlis-sha256": "ab59ca9a" } }, "s3-put-object");
  await call("s3", "GetObject", { ...b, Key: "_vorlis/releases/r-1/index.html" }, "s3-get-object");
  await call("s3", "HeadObject", { ...b, Key: "_vorlis/releases/r-1/index.html", ChecksumMode: "ENABLED" }, "s3-head-object");
  await call("s3", "CopyObject", { ...b, Key: "_vorlis/releases/r-2/index.html", CopySource: `${bucket}/_vorlis/releases/r-1/index.html`,
    ChecksumAlgorithm: "SHA256", ExpectedSourceBucketOwner: owner }, "s3-copy-object",
  { optional: ["ChecksumSHA256", "LastModified"], vorlis: { copySource: [bucket, "_vorlis/releases/r-1/index.html", ""] } });
  for (const key of ["_vorlis/releases/r-2/app.js", "_vorlis/ownership.json", "_vorlis/locks/release-mutation.json"])
    await call("s3", "PutObject", { ...b, Key: key, Body: "{}", ContentType: "application/json" });
  await call("s3", "ListObjectsV2", { ...b, Prefix: "_vorlis/", Delimiter: "/", MaxKeys: 1 }, "s3-list-objects-v2-delimiter",
    { optional: ["NextContinuationToken", "KeyCount", "ContinuationToken", "Delimiter"] });
  await call("s3", "ListObjectsV2", { ...b, Prefix: "_vorlis/releases/" }, "s3-list-objects-v2",
    { optional: ["ETag", "LastModified", "Size", "KeyCount", "StorageClass"] });
  await call("s3", "DeleteObject", { ...b, Key: "_vorlis/releases/r-2/app.js" }, "s3-delete-object");
  await call("s3", "ListObjectVersions", { ...b, Prefix: "_vorlis/releases/", MaxKeys: 3 }, "s3-list-object-versions",
    { optional: ["IsLatest", "NextKeyMarker", "NextVersionIdMarker", "Size", "ETag", "LastModified"] });
  const listed = await call("s3", "ListObjectVersions", { ...b, Prefix: "_vorlis/releases/r-2/app.js" });
  await call("s3", "DeleteObject", { ...b, Key: "_vorlis/releases/r-2/app.js", VersionId: listed.Versions[0].VersionId },
    "s3-delete-object-version");
  await call("s3", "CreateBucket", { Bucket: "answers-empty-bucket", CreateBucketConfiguration: { LocationConstraint: "eu-west-1" } });
  await call("s3", "DeleteBucket", { Bucket: "answers-empty-bucket", ExpectedBucketOwner: owner }, "s3-delete-bucket");

  // ACM: an issued certificate with its validation record, and another to delete.
  const requested = await call("acm", "RequestCertificate", { DomainName: "example.com", ValidationMethod: "DNS",
    SubjectAlternativeNames: ["www.example.com"], IdempotencyToken: "00112233445566778899aabbccddeeff",
    Tags: [{ Key: "ManagedBy", Value: "vorlis" }, { Key: "Domain", Value: "example.com" }] }, "acm-request-certificate");
  const arn = requested.CertificateArn;
  await call("acm", "DescribeCertificate", { CertificateArn: arn }, "acm-describe-certificate-pending",
    { optional: ["ResourceRecord", "ValidationDomain", "CreatedAt"] });
  await emu.control("POST", "acm/issue", { certificate_arn: arn });
  await call("acm", "DescribeCertificate", { CertificateArn: arn }, "acm-describe-certificate",
    { optional: ["IssuedAt", "NotAfter", "InUseBy", "FailureReason", "Type"] });
  await call("acm", "ListCertificates", { CertificateStatuses: ["ISSUED", "PENDING_VALIDATION"], MaxItems: 10 }, "acm-list-certificates",
    { optional: ["InUse", "Type", "NextToken"] });
  await call("acm", "ListTagsForCertificate", { CertificateArn: arn }, "acm-list-tags-for-certificate", { optional: ["Value"] });
  const spare = await call("acm", "RequestCertificate", { DomainName: "spare.example.com", ValidationMethod: "DNS" });
  await call("acm", "DeleteCertificate", { CertificateArn: spare.CertificateArn }, "acm-delete-certificate");

  // CloudFront: an origin access control, a published function and a distribution using both.
  const oacConfig = { Name: "vorlis-oac-example-com", Description: "Managed by vorlis for example.com", SigningProtocol: "sigv4",
    SigningBehavior: "always", OriginAccessControlOriginType: "s3" };
  const oac = await call("cloudfront", "CreateOriginAccessControl", { OriginAccessControlConfig: oacConfig },
    "cloudfront-create-origin-access-control", { optional: ["Description"] });
  await call("cloudfront", "GetOriginAccessControl", { Id: oac.OriginAccessControl.Id }, "cloudfront-get-origin-access-control",
    { optional: ["Description"] });
  await call("cloudfront", "ListOriginAccessControls", { MaxItems: 10 }, "cloudfront-list-origin-access-controls",
    { optional: ["Description", "NextMarker", "Marker", "Quantity"] });
  const code = "function handler(event) {\n  return event.request;\n}\n";
  const fnConfig = { Comment: "Managed by vorlis for example.com", Runtime: "cloudfront-js-2.0" };
  await call("cloudfront", "CreateFunction", { Name: "vorlis-routing-example-com", FunctionConfig: fnConfig,
    FunctionCode: { $utf8: code } }, "cloudfront-create-function", { optional: ["Comment", "CreatedTime"] });
  const described = await call("cloudfront", "DescribeFunction", { Name: "vorlis-routing-example-com" }, "cloudfront-describe-function",
    { optional: ["Comment", "LastModifiedTime", "Status"] });
  await call("cloudfront", "GetFunction", { Name: "vorlis-routing-example-com" }, "cloudfront-get-function");
  const updated = await call("cloudfront", "UpdateFunction", { Name: "vorlis-routing-example-com", IfMatch: described.ETag,
    FunctionConfig: fnConfig, FunctionCode: { $utf8: code + "// v2\n" } }, "cloudfront-update-function");
  const published = await call("cloudfront", "PublishFunction", { Name: "vorlis-routing-example-com", IfMatch: updated.ETag },
    "cloudfront-publish-function");
  await call("cloudfront", "ListFunctions", { Stage: "LIVE" }, "cloudfront-list-functions", { optional: ["NextMarker", "MaxItems", "Comment"] });
  const distributionConfig = {
    CallerReference: "vorlis-example-com-0001",
    Aliases: { Quantity: 2, Items: ["example.com", "www.example.com"] },
    DefaultRootObject: "index.html",
    Origins: { Quantity: 1, Items: [{ Id: "vorlis-site-bucket", DomainName: `${bucket}.s3.eu-west-1.amazonaws.com`,
      OriginPath: "/_vorlis/releases/r-1", S3OriginConfig: { OriginAccessIdentity: "" }, OriginAccessControlId: oac.OriginAccessControl.Id }] },
    DefaultCacheBehavior: {
      TargetOriginId: "vorlis-site-bucket", ViewerProtocolPolicy: "redirect-to-https",
      AllowedMethods: { Quantity: 2, Items: ["GET", "HEAD"], CachedMethods: { Quantity: 2, Items: ["GET", "HEAD"] } },
      Compress: true, CachePolicyId: "658327ea-f89d-4fab-a63d-7e88639e58f6",
      ResponseHeadersPolicyId: "67f7725c-6f97-4210-82d7-5512b31e9d03",
      FunctionAssociations: { Quantity: 1, Items: [{ FunctionARN: published.FunctionSummary.FunctionMetadata.FunctionARN, EventType: "viewer-request" }] },
    },
    CustomErrorResponses: { Quantity: 1, Items: [{ ErrorCode: 403, ResponsePagePath: "/404.html", ResponseCode: "404", ErrorCachingMinTTL: 10 }] },
    Comment: "Managed by vorlis for example.com",
    PriceClass: "PriceClass_100",
    Enabled: true,
    ViewerCertificate: { ACMCertificateArn: arn, SSLSupportMethod: "sni-only", MinimumProtocolVersion: "TLSv1.2_2021" },
    HttpVersion: "http2and3",
    IsIPV6Enabled: true,
  };
  const created = await call("cloudfront", "CreateDistributionWithTags", { DistributionConfigWithTags: { DistributionConfig: distributionConfig,
    Tags: { Items: [{ Key: "ManagedBy", Value: "vorlis" }, { Key: "Domain", Value: "example.com" }] } } },
  "cloudfront-create-distribution-with-tags", { optional: ["LastModifiedTime", "DefaultRootObject", "Logging", "WebACLId"] });
  const id = created.Distribution.Id;
  await call("cloudfront", "GetDistribution", { Id: id }, "cloudfront-get-distribution",
    { optional: ["InProgressInvalidationBatches", "OriginPath", "Compress", "ResponseHeadersPolicyId"] });
  const current = await call("cloudfront", "GetDistributionConfig", { Id: id }, "cloudfront-get-distribution-config",
    { optional: ["CallerReference", "PriceClass", "IsIPV6Enabled", "HttpVersion", "CustomErrorResponses"] });
  const disabled = { ...current.DistributionConfig, Enabled: false };
  const afterUpdate = await call("cloudfront", "UpdateDistribution", { Id: id, IfMatch: current.ETag, DistributionConfig: disabled },
    "cloudfront-update-distribution");
  await call("cloudfront", "ListDistributions", { MaxItems: 10 }, "cloudfront-list-distributions",
    { optional: ["NextMarker", "Comment", "Aliases", "CacheBehaviors"] });
  const resource = created.Distribution.ARN;
  await call("cloudfront", "TagResource", { Resource: resource, Tags: { Items: [{ Key: "OwnershipId", Value: "0f1e2d3c" }] } }, "cloudfront-tag-resource");
  await call("cloudfront", "ListTagsForResource", { Resource: resource }, "cloudfront-list-tags-for-resource", { optional: ["Value"] });
  await call("cloudfront", "UntagResource", { Resource: resource, TagKeys: { Items: ["OwnershipId"] } }, "cloudfront-untag-resource");
  const invalidation = await call("cloudfront", "CreateInvalidation", { DistributionId: id, InvalidationBatch: {
    Paths: { Quantity: 2, Items: ["/index.html", "/docs/*"] }, CallerReference: "vorlis-r-2" } }, "cloudfront-create-invalidation",
  { optional: ["CreateTime"] });
  await call("cloudfront", "GetInvalidation", { DistributionId: id, Id: invalidation.Invalidation.Id }, "cloudfront-get-invalidation",
    { optional: ["CreateTime", "Items"] });
  await call("cloudfront", "ListInvalidations", { DistributionId: id }, "cloudfront-list-invalidations", { optional: ["CreateTime", "NextMarker"] });
  await call("cloudfront", "DeleteDistribution", { Id: id, IfMatch: afterUpdate.ETag }, "cloudfront-delete-distribution");
  const live = await call("cloudfront", "DescribeFunction", { Name: "vorlis-routing-example-com" });
  await call("cloudfront", "DeleteFunction", { Name: "vorlis-routing-example-com", IfMatch: live.ETag }, "cloudfront-delete-function");
  const oacNow = await call("cloudfront", "GetOriginAccessControl", { Id: oac.OriginAccessControl.Id });
  await call("cloudfront", "DeleteOriginAccessControl", { Id: oac.OriginAccessControl.Id, IfMatch: oacNow.ETag },
    "cloudfront-delete-origin-access-control");

  // IAM: the runtime user with tags, a group, an attached and an inline policy, and access keys.
  const user = "vorlis-example-com-0f1e2d3c";
  await call("iam", "CreateUser", { UserName: user, Path: "/vorlis/", Tags: [{ Key: "ManagedBy", Value: "vorlis" }] }, "iam-create-user",
    { optional: ["Path", "Tags", "CreateDate"] });
  await emu.control("POST", "iam/user-shape", { user_name: user, groups: ["deployers"],
    attached_policies: ["arn:aws:iam::aws:policy/ReadOnlyAccess"], permissions_boundary: `arn:aws:iam::${owner}:policy/vorlis-boundary` });
  await call("iam", "GetUser", { UserName: user }, "iam-get-user", { optional: ["PermissionsBoundary", "Tags", "Path"] });
  await call("iam", "ListGroupsForUser", { UserName: user }, "iam-list-groups-for-user", { optional: ["Marker", "IsTruncated"] });
  await call("iam", "ListAttachedUserPolicies", { UserName: user }, "iam-list-attached-user-policies", { optional: ["PolicyArn"] });
  await call("iam", "ListUserTags", { UserName: user }, "iam-list-user-tags", { optional: ["IsTruncated"] });
  const document = JSON.stringify({ Version: "2012-10-17", Statement: [{ Effect: "Allow", Action: ["s3:GetObject", "s3:PutObject"],
    Resource: `arn:aws:s3:::${bucket}/*` }] });
  await call("iam", "PutUserPolicy", { UserName: user, PolicyName: "vorlis-site-access", PolicyDocument: document }, "iam-put-user-policy");
  await call("iam", "GetUserPolicy", { UserName: user, PolicyName: "vorlis-site-access" }, "iam-get-user-policy", { optional: ["UserName"] });
  await call("iam", "ListUserPolicies", { UserName: user, MaxItems: 1 }, "iam-list-user-policies", { optional: ["Marker"] });
  const key = await call("iam", "CreateAccessKey", { UserName: user }, "iam-create-access-key", { optional: ["CreateDate", "UserName"] });
  secrets.push(key.AccessKey.SecretAccessKey);
  await call("iam", "ListAccessKeys", { UserName: user }, "iam-list-access-keys", { optional: ["CreateDate", "Status"] });
  await call("iam", "DeleteAccessKey", { UserName: user, AccessKeyId: key.AccessKey.AccessKeyId }, "iam-delete-access-key");
  await call("iam", "DeleteUserPolicy", { UserName: user, PolicyName: "vorlis-site-access" }, "iam-delete-user-policy");

  // STS and CloudWatch.
  await call("sts", "GetCallerIdentity", {}, "sts-get-caller-identity", { optional: ["UserId"] });
  const dimensions = [{ Name: "DistributionId", Value: id }, { Name: "Region", Value: "Global" }];
  const end = new Date(Math.floor(Date.now() / 60000) * 60000);
  await emu.control("POST", "monitoring/seed", { namespace: "AWS/CloudFront", metric: "Requests", dimensions,
    datapoints: [{ seconds_ago: 120, sum: 42, sample_count: 42, unit: "None" }, { seconds_ago: 60, sum: 7.5, sample_count: 3, unit: "None" }] });
  await call("cloudwatch", "GetMetricStatistics", { Namespace: "AWS/CloudFront", MetricName: "Requests", Dimensions: dimensions,
    StartTime: { $date: new Date(end.getTime() - 600000).toISOString() }, EndTime: { $date: end.toISOString() }, Period: 60, Statistics: ["Sum", "SampleCount"] },
  "cloudwatch-get-metric-statistics", { optional: ["Unit", "SampleCount", "Label"] });

  agent.destroy();

  fs.mkdirSync(outDir, { recursive: true });
  for (const [service, cases] of Object.entries(captured)) {
    const file = path.join(outDir, `${service}.json`);
    const kept = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")).filter((c) => c.source !== "emulator") : [];
    const all = [...cases, ...kept];
    for (const c of all) for (const s of secrets) c.response.body = c.response.body.split(s).join(EXAMPLE_SECRET);
    fs.writeFileSync(file, `[\n${all.map((c) => `  ${JSON.stringify(c)}`).join(",\n")}\n]\n`);
    process.stdout.write(`${file}: ${all.length} answers\n`);
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
