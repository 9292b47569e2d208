// ACM through the official AWS SDK for JavaScript v3 against the emulator.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as acm from '@aws-sdk/client-acm';
import { startEmulator, rejectsWith } from './lib/emulator.js';

let emu;
let client;
before(async () => {
  emu = await startEmulator();
  client = new acm.ACMClient(emu.config);
});
after(() => emu?.stop());

test('RequestCertificate is idempotent by token; records appear after the delay; issue on command', async () => {
  await emu.control('POST', 'acm/settings', { record_delay_seconds: 30 });
  const input = {
    DomainName: 'www.example.org', SubjectAlternativeNames: ['example.org'], ValidationMethod: 'DNS',
    IdempotencyToken: '0123456789abcdef0123456789abcdef',
    Tags: [{ Key: 'ManagedBy', Value: 'vorlis' }, { Key: 'Domain', Value: 'www.example.org' }],
  };
  const { CertificateArn: arn } = await client.send(new acm.RequestCertificateCommand(input));
  assert.match(arn, /^arn:aws:acm:us-east-1:123456789012:certificate\//);
  assert.equal((await client.send(new acm.RequestCertificateCommand(input))).CertificateArn, arn);
  let { Certificate: c } = await client.send(new acm.DescribeCertificateCommand({ CertificateArn: arn }));
  assert.equal(c.CertificateArn, arn);
  assert.deepEqual(c.SubjectAlternativeNames, ['www.example.org', 'example.org']);
  assert.equal(c.Status, 'PENDING_VALIDATION');
  assert.equal(c.DomainValidationOptions[0].ResourceRecord, undefined);
  await emu.control('POST', 'clock/advance', { seconds: 31 });
  ({ Certificate: c } = await client.send(new acm.DescribeCertificateCommand({ CertificateArn: arn })));
  const record = c.DomainValidationOptions[0].ResourceRecord;
  assert.equal(record.Type, 'CNAME');
  assert.match(record.Name, /^_[0-9a-f]+\.www\.example\.org\.$/);
  assert.match(record.Value, /\.acm-validations\.aws\.$/);
  await emu.control('POST', 'acm/issue', { certificate_arn: arn });
  ({ Certificate: c } = await client.send(new acm.DescribeCertificateCommand({ CertificateArn: arn })));
  assert.equal(c.Status, 'ISSUED');
  assert.deepEqual(c.InUseBy, []);
  const tags = await client.send(new acm.ListTagsForCertificateCommand({ CertificateArn: arn }));
  assert.deepEqual(tags.Tags.map((t) => t.Key), ['ManagedBy', 'Domain']);
});

test('ListCertificates filters by status and pages with NextToken', async () => {
  const arns = [];
  for (const name of ['a.example.net', 'b.example.net', 'c.example.net']) {
    arns.push((await client.send(new acm.RequestCertificateCommand({ DomainName: name, ValidationMethod: 'DNS' }))).CertificateArn);
  }
  await emu.control('POST', 'acm/fail', { certificate_arn: arns[2], status: 'FAILED' });
  const seen = [];
  let NextToken;
  do {
    const page = await client.send(new acm.ListCertificatesCommand({ CertificateStatuses: ['PENDING_VALIDATION'], MaxItems: 1, NextToken }));
    seen.push(...page.CertificateSummaryList.map((s) => s.CertificateArn));
    page.CertificateSummaryList.forEach((s) => assert.equal(s.Status, 'PENDING_VALIDATION'));
    NextToken = page.NextToken;
  } while (NextToken);
  assert.deepEqual(seen, arns.slice(0, 2));
});

test('unknown certificates answer ResourceNotFoundException; deletion removes them', async () => {
  const { CertificateArn: arn } = await client.send(new acm.RequestCertificateCommand({ DomainName: 'gone.example.net', ValidationMethod: 'DNS' }));
  await client.send(new acm.DeleteCertificateCommand({ CertificateArn: arn }));
  await rejectsWith(client.send(new acm.DescribeCertificateCommand({ CertificateArn: arn })), 'ResourceNotFoundException', 400);
  await rejectsWith(client.send(new acm.DeleteCertificateCommand({ CertificateArn: arn })), 'ResourceNotFoundException', 400);
});
