// CloudWatch GetMetricStatistics through the official AWS SDK for JavaScript v3 over seeded
// datapoints, as the product reads CloudFront request metrics.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CloudWatchClient, GetMetricStatisticsCommand } from '@aws-sdk/client-cloudwatch';
import { startEmulator, rejectsWith, failure } from './lib/emulator.js';

let emu;
before(async () => { emu = await startEmulator(); });
after(() => emu?.stop());

test('GetMetricStatistics answers the seeded datapoints of the requested statistic', async () => {
  const dimensions = [{ Name: 'DistributionId', Value: 'E2EXAMPLE' }, { Name: 'Region', Value: 'Global' }];
  await emu.control('POST', 'monitoring/seed', { namespace: 'AWS/CloudFront', metric: 'Requests', dimensions,
    datapoints: [{ seconds_ago: 7200, sum: 120 }, { seconds_ago: 3600, sum: 30 }] });
  await emu.control('POST', 'monitoring/seed', { namespace: 'AWS/CloudFront', metric: '5xxErrorRate', dimensions,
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

// The SDK speaks CloudWatch's JSON 1.0 form; errors the emulator answers before the service sees
// the request (signature checks, injected faults) must reach it in that form too, with their codes.
test('signature errors and injected faults reach a JSON 1.0 client with their Query codes', async () => {
  const query = {
    Namespace: 'AWS/CloudFront', MetricName: 'Requests', StartTime: new Date(Date.now() - 86400e3),
    EndTime: new Date(), Period: 86400, Statistics: ['Sum'],
  };
  const forged = new CloudWatchClient({ ...emu.config, credentials: { ...emu.config.credentials, secretAccessKey: 'not-the-secret' } });
  await rejectsWith(forged.send(new GetMetricStatisticsCommand(query)), 'SignatureDoesNotMatch', 403);

  const client = new CloudWatchClient(emu.config);
  await emu.control('POST', 'faults', { operation: 'GetMetricStatistics', kind: 'error', status: 403, code: 'AccessDenied', message: 'denied' });
  await rejectsWith(client.send(new GetMetricStatisticsCommand(query)), 'AccessDenied', 403);
  await emu.control('POST', 'faults', { operation: 'GetMetricStatistics', kind: 'throttle' });
  await rejectsWith(client.send(new GetMetricStatisticsCommand(query)), 'Throttling', 400);
  // A modelled error: the SDK names it by its shape and keeps the Query code beside it.
  await rejectsWith(client.send(new GetMetricStatisticsCommand({ ...query, Statistics: ['Median'] })), 'InvalidParameterValueException', 400);
  const invalid = await failure(client.send(new GetMetricStatisticsCommand({ ...query, Statistics: ['Median'] })));
  assert.equal(invalid.Error.Code, 'InvalidParameterValue');
});
