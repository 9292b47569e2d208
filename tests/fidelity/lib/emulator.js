// Starts the awsemu binary on ephemeral loopback ports (or attaches to a running one) and builds AWS
// SDK client configurations that trust its test CA. AWSEMU_BIN names the binary (default: the emu
// build directory of this checkout); AWSEMU_INFO_FILE names the info file of an emulator that is
// already running, which is then used and left running.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Agent } from 'node:https';
import { setTimeout as sleep } from 'node:timers/promises';
import { createHash } from 'node:crypto';
import assert from 'node:assert/strict';
import { S3Client } from '@aws-sdk/client-s3';
import { STSClient } from '@aws-sdk/client-sts';

const here = dirname(fileURLToPath(import.meta.url));
export const defaultBinary = resolve(here, '../../../build/dev/tools/awsemu/awsemu');

// Starts an emulator of its own and answers its info file, the directory to remove and the process.
async function launch(extraArgs) {
  const binary = process.env.AWSEMU_BIN || defaultBinary;
  if (!existsSync(binary)) throw new Error(`awsemu binary not found at ${binary}; set AWSEMU_BIN`);
  const dir = mkdtempSync(join(tmpdir(), 'awsemu-fidelity-'));
  const infoFile = join(dir, 'info.json');
  const child = spawn(binary, ['--https-port', '0', '--http-port', '0', '--edge-port', '0', '--info-file', infoFile,
    '--ca-file', join(dir, 'ca.pem'), ...extraArgs], { stdio: ['ignore', 'ignore', 'inherit'] });
  let exited = null;
  child.on('exit', (code) => { exited = code; });
  for (let i = 0; i < 300 && !existsSync(infoFile); i++) {
    if (exited !== null) throw new Error(`awsemu exited with ${exited}`);
    await sleep(50);
  }
  if (!existsSync(infoFile)) throw new Error('awsemu did not start');
  const stop = async () => {
    if (exited === null) {
      const done = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await done;
    }
    rmSync(dir, { recursive: true, force: true });
  };
  return { infoFile, stop };
}

// `options.args`: extra command-line arguments of a freshly started emulator ("--realism").
export async function startEmulator(options = {}) {
  const running = process.env.AWSEMU_INFO_FILE;
  const started = running ? { infoFile: running, stop: async () => {} } : await launch(options.args ?? []);
  const info = JSON.parse(readFileSync(started.infoFile, 'utf8'));
  const agent = new Agent({ ca: readFileSync(info.ca_file), keepAlive: true });

  const credentialsOf = (key) => ({ accessKeyId: key.access_key_id, secretAccessKey: key.secret_access_key });
  // The configuration of any SDK client: the HTTPS endpoint, the administrator, no retries.
  const config = {
    region: 'us-east-1',
    endpoint: info.https_endpoint,
    credentials: credentialsOf(info.admin),
    requestHandler: { httpsAgent: agent },
    maxAttempts: 1,
  };
  const emu = {
    info,
    config,
    accountId: info.account_id,
    otherAccountId: info.other_account_id,
    s3(options = {}) {
      return new S3Client({
        ...config,
        region: options.region || 'us-east-1',
        endpoint: options.tls === false ? info.http_endpoint : info.https_endpoint,
        forcePathStyle: true,
        credentials: options.credentials || config.credentials,
        maxAttempts: options.maxAttempts || 1,
      });
    },
    sts(options = {}) {
      return new STSClient({ ...config, region: options.region || 'us-east-1', credentials: options.credentials || config.credentials });
    },
    credentials: {
      admin: credentialsOf(info.admin),
      root: credentialsOf(info.root),
      otherAdmin: credentialsOf(info.other_admin),
    },
    // The control API: control('POST', 'acm/issue', {...}), control('GET', 'counters').
    async control(method, path, body) {
      const response = await fetch(`${info.http_endpoint}/_awsemu/${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return response.json();
    },
    async stop() {
      agent.destroy();
      await started.stop();
    },
  };
  return emu;
}

// The rejection of `promise` (fails when it resolves), for asserting AWS errors.
export async function failure(promise) {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  throw new Error('expected the request to fail');
}

// Asserts that `promise` fails with the AWS error `name` and HTTP status `status`.
export async function rejectsWith(promise, name, status) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.name, name);
    assert.equal(err.$metadata.httpStatusCode, status);
    return true;
  });
}

export function sha256Base64(text) {
  return createHash('sha256').update(text).digest('base64');
}

export function md5Hex(text) {
  return createHash('md5').update(text).digest('hex');
}
