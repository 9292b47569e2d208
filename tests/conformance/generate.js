// Prints, as JSON lines, the signed HTTP request the official AWS SDK for JavaScript builds for each
// case of cases/*.json, with the fixed credentials, time and endpoint of the case. Nothing is sent:
// a request handler records the request and ends the call. The C++ conformance test builds the same
// requests with vorlis's own AWS layer and compares them with these lines.
//
//   node generate.js > expected.jsonl
"use strict";

const fs = require("fs");
const path = require("path");

// Fixed values shared with the C++ side (tests/conformance/cpp/support/harness.hpp).
const DEFAULTS = {
  time: "2025-03-14T09:26:53Z",
  endpoint: "http://127.77.0.1:48077",
  credentials: { accessKeyId: "AKIDCONFORMANCE0001", secretAccessKey: "conformance/secret/key/0000000000000000000" },
};

// The SDK reads the time through Date; pin it so that signatures are reproducible.
function pinTime(iso) {
  const fixed = new Date(iso).getTime();
  const RealDate = Date;
  class FixedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(fixed);
      else super(...args);
    }
    static now() {
      return fixed;
    }
  }
  global.Date = FixedDate;
  return () => {
    global.Date = RealDate;
  };
}

// The services a case may name, and how to reach their SDK client and commands.
const SERVICES = {
  // S3 checksums: vorlis sends one where S3 requires it (configuration writes) or where the caller
  // gives it (content objects carry their SHA-256), so the SDK is set to do the same instead of adding
  // a CRC32 to every upload and checksum mode to every download.
  s3: {
    pkg: "@aws-sdk/client-s3",
    client: "S3Client",
    extra: { forcePathStyle: true, requestChecksumCalculation: "WHEN_REQUIRED", responseChecksumValidation: "WHEN_REQUIRED" },
  },
  sts: { pkg: "@aws-sdk/client-sts", client: "STSClient", extra: {} },
  cloudfront: { pkg: "@aws-sdk/client-cloudfront", client: "CloudFrontClient", extra: {} },
  acm: { pkg: "@aws-sdk/client-acm", client: "ACMClient", extra: {} },
  iam: { pkg: "@aws-sdk/client-iam", client: "IAMClient", extra: {} },
  // CloudWatch: vorlis speaks the Query protocol of the 2010-08-01 API (as AWS's model declares it);
  // this SDK release defaults to the JSON 1.0 form the service also accepts, so it is set to Query.
  cloudwatch: {
    pkg: "@aws-sdk/client-cloudwatch",
    client: "CloudWatchClient",
    extra: { protocol: require("@aws-sdk/core/protocols").AwsQueryProtocol },
  },
};

class Captured extends Error {}

// Headers the SDK adds about itself (user agent, invocation id, attempt counter). They say nothing
// about the operation, so they are removed before signing and both sides sign the same set.
const SDK_HEADERS = ["x-amz-user-agent", "amz-sdk-invocation-id", "amz-sdk-request", "user-agent"];

function bodyBytes(body) {
  if (body === undefined || body === null) return Buffer.alloc(0);
  if (typeof body === "string") return Buffer.from(body, "utf8");
  if (body instanceof Uint8Array) return Buffer.from(body);
  throw new Error(`unsupported body type ${typeof body}`);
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

async function capture(c) {
  const svc = SERVICES[c.service];
  if (!svc) throw new Error(`case ${c.id}: unknown service ${c.service}`);
  const mod = require(svc.pkg);
  const credentials = { ...DEFAULTS.credentials, ...(c.credentials || {}) };
  const restore = pinTime(c.time || DEFAULTS.time);
  let captured;
  try {
    const client = new mod[svc.client]({
      region: c.region,
      endpoint: c.endpoint || DEFAULTS.endpoint,
      credentials: { ...credentials },
      maxAttempts: 1,
      ...svc.extra,
      requestHandler: {
        handle: async (request) => {
          captured = request;
          throw new Captured("captured");
        },
      },
    });
    client.middlewareStack.addRelativeTo(
      (next) => async (args) => {
        for (const name of Object.keys(args.request.headers)) {
          if (SDK_HEADERS.includes(name.toLowerCase())) delete args.request.headers[name];
        }
        return next(args);
      },
      { relation: "before", toMiddleware: "httpSigningMiddleware", name: "dropSdkHeaders", override: true },
    );
    const Command = mod[`${c.operation}Command`];
    if (!Command) throw new Error(`case ${c.id}: unknown operation ${c.operation}`);
    try {
      await client.send(new Command(revive(c.input || {})));
    } catch (err) {
      if (!(err instanceof Captured) && !captured) throw err;
    }
  } finally {
    restore();
  }
  if (!captured) throw new Error(`case ${c.id}: no request was captured`);

  const headers = {};
  for (const [name, value] of Object.entries(captured.headers)) headers[name.toLowerCase()] = String(value);
  const auth = headers.authorization || "";
  const signed = /SignedHeaders=([^,]+)/.exec(auth);
  const signature = /Signature=([0-9a-f]+)/.exec(auth);
  const query = [];
  for (const [name, value] of Object.entries(captured.query || {})) {
    const values = Array.isArray(value) ? value : [value];
    for (const v of values) query.push([name, v === null || v === undefined ? "" : String(v)]);
  }
  query.sort((a, b) => (a[0] === b[0] ? (a[1] < b[1] ? -1 : 1) : a[0] < b[0] ? -1 : 1));
  const body = bodyBytes(captured.body);
  return {
    id: c.id,
    service: c.service,
    operation: c.operation,
    region: c.region,
    time: c.time || DEFAULTS.time,
    endpoint: c.endpoint || DEFAULTS.endpoint,
    credentials,
    input: c.input || {},
    vorlis: c.vorlis || {},
    request: {
      method: captured.method,
      host: captured.hostname + (captured.port ? `:${captured.port}` : ""),
      path: captured.path,
      query,
      headers,
      signedHeaders: signed ? signed[1].split(";") : [],
      bodyBase64: body.toString("base64"),
      signature: signature ? signature[1] : "",
    },
  };
}

async function main() {
  const dir = path.join(__dirname, "cases");
  const files = fs.readdirSync(dir).filter((f) => f.endsWith(".json")).sort();
  const ids = new Set();
  for (const file of files) {
    const cases = JSON.parse(fs.readFileSync(path.join(dir, file), "utf8"));
    for (const c of cases) {
      if (ids.has(c.id)) throw new Error(`duplicate case id ${c.id}`);
      ids.add(c.id);
      process.stdout.write(JSON.stringify(await capture(c)) + "\n");
    }
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
