// Prints, as JSON lines, the signed HTTP request the official AWS SDK for JavaScript builds for each
// case of cases/*.json, with the fixed credentials, time and endpoint of the case. Nothing is sent:
// a request handler records the request and ends the call. The C++ conformance test builds the same
// requests with vorlis's own AWS layer and compares them with these lines.
//
//   node generate.js > expected.jsonl
"use strict";

const fs = require("fs");
const path = require("path");
const { sdkClient, command, revive } = require("./services");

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

async function capture(c) {
  const credentials = { ...DEFAULTS.credentials, ...(c.credentials || {}) };
  const restore = pinTime(c.time || DEFAULTS.time);
  let captured;
  try {
    const { client, mod } = sdkClient(c.service, {
      region: c.region,
      endpoint: c.endpoint || DEFAULTS.endpoint,
      credentials: { ...credentials },
      maxAttempts: 1,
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
    try {
      await client.send(command(mod, c.operation, revive(c.input || {})));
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
