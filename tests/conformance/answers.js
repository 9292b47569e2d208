// Prints, as JSON lines, what the official AWS SDK for JavaScript decodes from every answer of the
// answer table: each recorded answer of answers/<service>.json and its variants (variants.js). The
// C++ answer conformance test decodes the same answers with vorlis's own AWS layer and compares the
// outputs member by member.
//
//   node answers.js > expected-answers.jsonl
//
// Outputs are written in one JSON form: the SDK's member names and shapes; timestamps as instants
// in ISO 8601 UTC with milliseconds; numbers as numbers; blobs and streamed bodies as
// {"$base64": ...}; $metadata dropped.
//
// To add an operation: give it a runner in cpp/support/<service>_operations.cpp (typed input from
// the table's JSON input, output in the SDK's JSON form); add a call with an id to
// capture-answers.js and run that against the emulator (or, for an operation the emulator does not
// serve, write the answer into answers/<service>.json by hand from AWS's documentation with
// "source": "documentation"); list in "optional" the members an answer may leave out; run run.sh
// and commit answers/ and expected-answers.jsonl. The C++ table test fails for an operation with a
// runner and no answer.
"use strict";

const fs = require("fs");
const path = require("path");
const { Readable } = require("stream");
const { sdkClient, command, revive } = require("./services");
const { variantsOf } = require("./variants");

const PROTOCOLS = { s3: "rest-xml", cloudfront: "rest-xml", iam: "query", sts: "query", cloudwatch: "query", acm: "json" };
// Operations whose body is the output member itself, not a document to decode.
const PAYLOADS = ["s3/GetObject", "s3/GetBucketPolicy", "cloudfront/GetFunction"];

async function normalise(value) {
  if (value instanceof Date) return value.toISOString();
  if (value instanceof Uint8Array) return { $base64: Buffer.from(value).toString("base64") };
  if (value && typeof value.transformToByteArray === "function") {
    return { $base64: Buffer.from(await value.transformToByteArray()).toString("base64") };
  }
  if (Array.isArray(value)) return Promise.all(value.map(normalise));
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      if (k === "$metadata" || v === undefined) continue;
      out[k] = await normalise(v);
    }
    return out;
  }
  return value;
}

// Decodes `response` as the answer to the case's operation.
async function decode(c, response) {
  const { client, mod } = sdkClient(c.service, {
    region: c.region,
    endpoint: "https://answers.conformance.example",
    credentials: { accessKeyId: "AKIDCONFORMANCE0001", secretAccessKey: "conformance/secret/key/0000000000000000000" },
    maxAttempts: 1,
    requestHandler: {
      // As Node's HTTP client delivers them: header names in lower case, and the body's length when
      // the answer gives none (the C++ side's loopback server sends the same).
      handle: async () => {
        const headers = {};
        for (const [k, v] of Object.entries(response.headers)) headers[k.toLowerCase()] = v;
        headers["content-length"] ??= String(Buffer.byteLength(response.body, "utf8"));
        return { response: { statusCode: response.status, headers, body: Readable.from([Buffer.from(response.body, "utf8")]) } };
      },
      updateHttpClientConfig() {},
      httpHandlerConfigs() { return {}; },
    },
  });
  try {
    return { output: await normalise(await client.send(command(mod, c.operation, revive(c.input || {})))) };
  } catch (err) {
    return { error: `${err.name}: ${err.message}` };
  }
}

async function main() {
  const dir = path.join(__dirname, "answers");
  const ids = new Set();
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith(".json")).sort()) {
    for (const recorded of JSON.parse(fs.readFileSync(path.join(dir, file), "utf8"))) {
      if (ids.has(recorded.id)) throw new Error(`duplicate answer id ${recorded.id}`);
      ids.add(recorded.id);
      const protocol = PROTOCOLS[recorded.service];
      const payload = PAYLOADS.includes(`${recorded.service}/${recorded.operation}`);
      const c = { ...recorded, protocol, bodyKind: payload ? "payload" : protocol === "json" ? "json" : "xml" };
      const base = await decode(c, c.response);
      for (const [variant, response] of variantsOf(c)) {
        const line = { id: `${c.id}/${variant}`, service: c.service, operation: c.operation, region: c.region,
          input: c.input, vorlis: c.vorlis || {}, variant, response };
        const decoded = variant === "as-recorded" ? base : await decode(c, response);
        if (variant === "prefixed" && JSON.stringify(decoded) !== JSON.stringify(base)) {
          // The JavaScript SDK matches element names with their prefix and so reads nothing of a
          // prefixed answer; botocore resolves prefixes (ElementTree names are {namespace}local) and
          // reads it as the unprefixed answer. vorlis reads local names as botocore does, so the
          // expected output is the SDK's output for the same answer without prefixes.
          line.sdkOutput = decoded.output ?? decoded.error;
          line.note = "expected: the SDK's output without prefixes, as botocore reads prefixed answers";
          Object.assign(line, base);
        } else {
          Object.assign(line, decoded);
        }
        process.stdout.write(`${JSON.stringify(line)}\n`);
      }
    }
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
