// CloudWatch GetMetricStatistics through the official AWS SDK for JavaScript v3 over seeded
// datapoints, as the product reads CloudFront request metrics.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { NodeHttpHandler } from '@smithy/node-http-handler';
import { CloudWatchClient, GetMetricStatisticsCommand } from '@aws-sdk/client-cloudwatch';

// Starts the awsemu binary (AWSEMU_BIN) on free ports, unless AWSEMU_INFO_FILE names a running one.
async function startEmulator() {
  let infoFile = process.env.AWSEMU_INFO_FILE;
  let child = null;
  if (!infoFile) {
    const dir = mkdtempSync(join(tmpdir(), 'awsemu-cloudwatch-'));
    infoFile = join(dir, 'info.json');
    child = spawn(process.env.AWSEMU_BIN ?? 'awsemu',
      ['--https-port', '0', '--http-port', '0', '--edge-port', '0', '--ca-file', join(dir, 'ca.pem'), '--info-file', infoFile],
      { stdio: 'ignore' });
    for (let i = 0; i < 400 && !existsSync(infoFile); i++) await sleep(25);
  }
  const info = JSON.parse(readFileSync(infoFile, 'utf8'));
  const config = {
    region: 'us-east-1',
    endpoint: info.https_endpoint,
    credentials: { accessKeyId: 'AKIAEMUADMIN00000001', secretAccessKey: 'emu-admin-secret-0000000000000000000000' },
    requestHandler: new NodeHttpHandler({ httpsAgent: new https.Agent({ ca: readFileSync(info.ca_file) }) }),
    maxAttempts: 1,
  };
  const control = async (path, body) => {
    const res = await fetch(`${info.http_endpoint}/_awsemu/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  return { info, config, control, stop: () => child?.kill() };
}

let emu;
before(async () => { emu = await startEmulator(); });
after(() => emu?.stop());

test('GetMetricStatistics answers the seeded datapoints of the requested statistic', async () => {
  const dimensions = [{ Name: 'DistributionId', Value: 'E2EXAMPLE' }, { Name: 'Region', Value: 'Global' }];
  await emu.control('monitoring/seed', { namespace: 'AWS/CloudFront', metric: 'Requests', dimensions,
    datapoints: [{ seconds_ago: 7200, sum: 120 }, { seconds_ago: 3600, sum: 30 }] });
  await emu.control('monitoring/seed', { namespace: 'AWS/CloudFront', metric: '5xxErrorRate', dimensions,
    datapoints: [{ seconds_ago: 7200, average: 0.5 }, { seconds_ago: 3600, average: 0.25 }] });
  const client = new CloudWatchClient(emu.config);
  const now = new Date();
  const query = (MetricName, stat) => client.send(new GetMetricStatisticsCommand({
    Namespace: 'AWS/CloudFront', MetricName, Dimensions: dimensions, StartTime: new Date(now - 86400e3),
    EndTime: now, Period: 86400, Statistics: [stat],
  }));
  const requests = await query('Requests', 'Sum');
  assert.deepEqual(requests.Datapoints.map((p) => p.Sum), [120, 30]);
  assert.ok(requests.Datapoints[0].Timestamp instanceof Date);
  const errors = await query('5xxErrorRate', 'Average');
  assert.equal(errors.Datapoints.at(-1).Average, 0.25);
  assert.equal((await query('4xxErrorRate', 'Average')).Datapoints.length, 0);
});
