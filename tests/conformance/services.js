// The services of the conformance tables and how the official AWS SDK for JavaScript is set up for
// each, shared by generate.js (requests), answers.js (answers) and capture-answers.js.
"use strict";

// S3 checksums: vorlis sends one where S3 requires it (configuration writes) or where the caller
// gives it (content objects carry their SHA-256), so the SDK is set to do the same instead of adding
// a CRC32 to every upload and checksum mode to every download.
const SERVICES = {
  s3: {
    pkg: "@aws-sdk/client-s3",
    client: "S3Client",
    extra: () => ({ forcePathStyle: true, requestChecksumCalculation: "WHEN_REQUIRED", responseChecksumValidation: "WHEN_REQUIRED" }),
  },
  sts: { pkg: "@aws-sdk/client-sts", client: "STSClient", extra: () => ({}) },
  cloudfront: { pkg: "@aws-sdk/client-cloudfront", client: "CloudFrontClient", extra: () => ({}) },
  acm: { pkg: "@aws-sdk/client-acm", client: "ACMClient", extra: () => ({}) },
  iam: { pkg: "@aws-sdk/client-iam", client: "IAMClient", extra: () => ({}) },
  // CloudWatch: vorlis speaks the Query protocol of the 2010-08-01 API (as AWS's model declares it);
  // this SDK release defaults to the JSON 1.0 form the service also accepts, so it is set to Query.
  cloudwatch: {
    pkg: "@aws-sdk/client-cloudwatch",
    client: "CloudWatchClient",
    extra: () => ({ protocol: require("@aws-sdk/core/protocols").AwsQueryProtocol }),
  },
};

// A client of `service` with the SDK's settings above and the given configuration.
function sdkClient(service, config) {
  const svc = SERVICES[service];
  if (!svc) throw new Error(`unknown service ${service}`);
  const mod = require(svc.pkg);
  return { client: new mod[svc.client]({ ...config, ...svc.extra() }), mod };
}

// The command of an operation.
function command(mod, operation, input) {
  const Command = mod[`${operation}Command`];
  if (!Command) throw new Error(`unknown operation ${operation}`);
  return new Command(input);
}

// Input values that JSON cannot carry: {"$date": "..."} becomes a Date, {"$utf8": "..."} the bytes
// of that text (blob members such as CloudFront function code).
function revive(value) {
  if (Array.isArray(value)) return value.map(revive);
  if (value && typeof value === "object") {
    if (Object.keys(value).length === 1 && "$date" in value) return new Date(value.$date);
    if (Object.keys(value).length === 1 && "$utf8" in value) return new Uint8Array(Buffer.from(value.$utf8, "utf8"));
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = revive(v);
    return out;
  }
  return value;
}

module.exports = { SERVICES, sdkClient, command, revive };
