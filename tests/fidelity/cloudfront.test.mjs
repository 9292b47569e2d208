// CloudFront through the official AWS SDK for JavaScript v3 against the emulator: every operation
// the product calls, with the statuses, error codes and members AWS documents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as cf from '@aws-sdk/client-cloudfront';
import { ACMClient, RequestCertificateCommand } from '@aws-sdk/client-acm';
import { startEmulator, rejectsWith } from './lib/emulator.js';

let emu;
let client;
let certificateArn;
const ns = 'vorlis-site-bucket';

before(async () => {
  emu = await startEmulator();
  client = new cf.CloudFrontClient(emu.config);
  const acm = new ACMClient(emu.config);
  ({ CertificateArn: certificateArn } = await acm.send(new RequestCertificateCommand({
    DomainName: 'www.example.org', SubjectAlternativeNames: ['example.org'], ValidationMethod: 'DNS',
  })));
  await emu.control('POST', 'acm/issue', { certificate_arn: certificateArn });
});
after(() => emu?.stop());

function distributionConfig({ callerReference, oacId, functionArn, originPath = '', enabled = true, aliases = ['www.example.org', 'example.org'] }) {
  return {
    CallerReference: callerReference,
    Aliases: { Quantity: aliases.length, Items: aliases },
    DefaultRootObject: 'index.html',
    Origins: { Quantity: 1, Items: [{
      Id: ns, DomainName: 'site-bucket.s3.us-east-1.amazonaws.com', OriginPath: originPath,
      S3OriginConfig: { OriginAccessIdentity: '' }, OriginAccessControlId: oacId,
    }] },
    DefaultCacheBehavior: {
      TargetOriginId: ns, ViewerProtocolPolicy: 'redirect-to-https',
      AllowedMethods: { Quantity: 3, Items: ['GET', 'HEAD', 'OPTIONS'], CachedMethods: { Quantity: 2, Items: ['GET', 'HEAD'] } },
      CachePolicyId: '658327ea-f89d-4fab-a63d-7e88639e58f6', Compress: true,
      ResponseHeadersPolicyId: '67f7725c-6f97-4210-82d7-5512b31e9d03',
      FunctionAssociations: functionArn
        ? { Quantity: 1, Items: [{ EventType: 'viewer-request', FunctionARN: functionArn }] }
        : { Quantity: 0 },
    },
    CustomErrorResponses: { Quantity: 1, Items: [{ ErrorCode: 403, ResponsePagePath: '/404.html', ResponseCode: '404', ErrorCachingMinTTL: 0 }] },
    Comment: 'Managed by plovik for www.example.org',
    PriceClass: 'PriceClass_100',
    Enabled: enabled,
    ViewerCertificate: { ACMCertificateArn: certificateArn, SSLSupportMethod: 'sni-only', MinimumProtocolVersion: 'TLSv1.2_2021' },
    HttpVersion: 'http2and3',
    IsIPV6Enabled: true,
  };
}

test('origin access controls: create, list, get, name conflict, delete with If-Match', async () => {
  const created = await client.send(new cf.CreateOriginAccessControlCommand({ OriginAccessControlConfig: {
    Name: 'vorlis-oac-a', Description: 'Managed by plovik for www.example.org', SigningProtocol: 'sigv4',
    SigningBehavior: 'always', OriginAccessControlOriginType: 's3',
  } }));
  assert.ok(created.OriginAccessControl.Id);
  assert.ok(created.ETag);
  await rejectsWith(client.send(new cf.CreateOriginAccessControlCommand({ OriginAccessControlConfig: {
    Name: 'vorlis-oac-a', SigningProtocol: 'sigv4', SigningBehavior: 'always', OriginAccessControlOriginType: 's3',
  } })), 'OriginAccessControlAlreadyExists', 409);
  const listed = await client.send(new cf.ListOriginAccessControlsCommand({ MaxItems: 1 }));
  assert.equal(listed.OriginAccessControlList.Items[0].Name, 'vorlis-oac-a');
  const got = await client.send(new cf.GetOriginAccessControlCommand({ Id: created.OriginAccessControl.Id }));
  assert.equal(got.OriginAccessControl.OriginAccessControlConfig.SigningBehavior, 'always');
  assert.equal(got.ETag, created.ETag);
  await rejectsWith(client.send(new cf.GetOriginAccessControlCommand({ Id: 'ENOSUCH' })), 'NoSuchOriginAccessControl', 404);
  await client.send(new cf.DeleteOriginAccessControlCommand({ Id: created.OriginAccessControl.Id, IfMatch: got.ETag }));
});

test('functions: create, describe, update with ETtag, publish, get LIVE code, list, delete', async () => {
  const code = new TextEncoder().encode('function handler(event) { return event.request; }');
  const created = await client.send(new cf.CreateFunctionCommand({
    Name: 'vorlis-route-fidelity', FunctionConfig: { Comment: 'c', Runtime: 'cloudfront-js-2.0' }, FunctionCode: code,
  }));
  assert.ok(created.ETag);
  assert.equal(created.FunctionSummary.FunctionMetadata.Stage, 'DEVELOPMENT');
  await rejectsWith(client.send(new cf.GetFunctionCommand({ Name: 'vorlis-route-fidelity', Stage: 'LIVE' })), 'NoSuchFunctionExists', 404);
  const described = await client.send(new cf.DescribeFunctionCommand({ Name: 'vorlis-route-fidelity', Stage: 'DEVELOPMENT' }));
  assert.equal(described.ETag, created.ETag);
  const updated = await client.send(new cf.UpdateFunctionCommand({
    Name: 'vorlis-route-fidelity', IfMatch: described.ETag,
    FunctionConfig: { Comment: 'c', Runtime: 'cloudfront-js-2.0' }, FunctionCode: code,
  }));
  assert.ok(updated.ETag, 'UpdateFunction returns the new ETag (from the ETtag header)');
  assert.notEqual(updated.ETag, created.ETag);
  await rejectsWith(client.send(new cf.PublishFunctionCommand({ Name: 'vorlis-route-fidelity', IfMatch: created.ETag })), 'PreconditionFailed', 412);
  const published = await client.send(new cf.PublishFunctionCommand({ Name: 'vorlis-route-fidelity', IfMatch: updated.ETag }));
  assert.equal(published.FunctionSummary.FunctionMetadata.FunctionARN, 'arn:aws:cloudfront::123456789012:function/vorlis-route-fidelity');
  const live = await client.send(new cf.GetFunctionCommand({ Name: 'vorlis-route-fidelity', Stage: 'LIVE' }));
  assert.deepEqual(Buffer.from(live.FunctionCode), Buffer.from(code));
  const list = await client.send(new cf.ListFunctionsCommand({ Stage: 'DEVELOPMENT' }));
  assert.ok(list.FunctionList.Items.some((f) => f.Name === 'vorlis-route-fidelity'));
  const again = await client.send(new cf.DescribeFunctionCommand({ Name: 'vorlis-route-fidelity' }));
  await client.send(new cf.DeleteFunctionCommand({ Name: 'vorlis-route-fidelity', IfMatch: again.ETag }));
  await rejectsWith(client.send(new cf.DescribeFunctionCommand({ Name: 'vorlis-route-fidelity' })), 'NoSuchFunctionExists', 404);
});

test('distributions: create with tags, get, config round trip, If-Match, status, list, tags, invalidations, delete', async () => {
  const oac = await client.send(new cf.CreateOriginAccessControlCommand({ OriginAccessControlConfig: {
    Name: ns, Description: 'Managed by plovik for www.example.org', SigningProtocol: 'sigv4',
    SigningBehavior: 'always', OriginAccessControlOriginType: 's3',
  } }));
  const fn = await client.send(new cf.CreateFunctionCommand({
    Name: 'vorlis-route-site', FunctionConfig: { Comment: 'c', Runtime: 'cloudfront-js-2.0' },
    FunctionCode: new TextEncoder().encode('function handler(event) { return event.request; }'),
  }));
  const live = await client.send(new cf.PublishFunctionCommand({ Name: 'vorlis-route-site', IfMatch: fn.ETag }));
  const functionArn = live.FunctionSummary.FunctionMetadata.FunctionARN;
  await emu.control('POST', 'cloudfront/settings', { deploy_seconds: -1 });
  const config = distributionConfig({ callerReference: 'vorlis-fidelity-1', oacId: oac.OriginAccessControl.Id, functionArn });
  const created = await client.send(new cf.CreateDistributionWithTagsCommand({ DistributionConfigWithTags: {
    DistributionConfig: config,
    Tags: { Items: [{ Key: 'ManagedBy', Value: 'vorlis' }, { Key: 'Domain', Value: 'www.example.org' }, { Key: 'SiteId', Value: '0123456789abcdef' }] },
  } }));
  const id = created.Distribution.Id;
  assert.equal(created.Distribution.Status, 'InProgress');
  assert.match(created.Distribution.DomainName, /^d[a-z0-9]+\.cloudfront\.net$/);
  assert.ok(created.ETag);

  const same = await client.send(new cf.CreateDistributionWithTagsCommand({ DistributionConfigWithTags: {
    DistributionConfig: config, Tags: { Items: [{ Key: 'ManagedBy', Value: 'vorlis' }] },
  } }));
  assert.equal(same.Distribution.Id, id, 'the same caller reference and config answer the same distribution');
  await rejectsWith(client.send(new cf.CreateDistributionCommand({
    DistributionConfig: { ...config, Comment: 'another' },
  })), 'DistributionAlreadyExists', 409);

  const got = await client.send(new cf.GetDistributionConfigCommand({ Id: id }));
  assert.equal(got.ETag, created.ETag);
  assert.deepEqual(got.DistributionConfig.Aliases, config.Aliases);
  assert.equal(got.DistributionConfig.Origins.Items[0].OriginAccessControlId, oac.OriginAccessControl.Id);
  assert.equal(got.DistributionConfig.DefaultCacheBehavior.FunctionAssociations.Items[0].FunctionARN, functionArn);
  assert.equal(got.DistributionConfig.CustomErrorResponses.Items[0].ResponseCode, '404');

  await rejectsWith(client.send(new cf.UpdateDistributionCommand({
    Id: id, DistributionConfig: got.DistributionConfig, IfMatch: 'vorlis-intentionally-invalid-permission-probe',
  })), 'PreconditionFailed', 412);
  await rejectsWith(client.send(new cf.UpdateDistributionCommand({ Id: id, DistributionConfig: got.DistributionConfig })),
    'InvalidIfMatchVersion', 400);
  const next = structuredClone(got.DistributionConfig);
  next.Origins.Items[0].OriginPath = '/_vorlis/releases/0123456789abcdef0123456789abcdef';
  const updated = await client.send(new cf.UpdateDistributionCommand({ Id: id, DistributionConfig: next, IfMatch: got.ETag }));
  assert.notEqual(updated.ETag, got.ETag);
  assert.equal((await client.send(new cf.GetDistributionCommand({ Id: id }))).Distribution.Status, 'InProgress');
  await emu.control('POST', 'cloudfront/deploy', { distribution_id: id });
  assert.equal((await client.send(new cf.GetDistributionCommand({ Id: id }))).Distribution.Status, 'Deployed');

  const page = await client.send(new cf.ListDistributionsCommand({ MaxItems: 1 }));
  const summary = page.DistributionList.Items[0];
  assert.equal(summary.Id, id);
  assert.equal(summary.ARN, `arn:aws:cloudfront::123456789012:distribution/${id}`);
  assert.deepEqual(summary.Aliases.Items, ['www.example.org', 'example.org']);
  assert.equal(summary.DefaultCacheBehavior.FunctionAssociations.Items[0].EventType, 'viewer-request');

  const arn = summary.ARN;
  await client.send(new cf.TagResourceCommand({ Resource: arn, Tags: { Items: [{ Key: 'PlovikLegacyLogging', Value: 'abc' }] } }));
  let tags = await client.send(new cf.ListTagsForResourceCommand({ Resource: arn }));
  assert.deepEqual(tags.Tags.Items.map((t) => t.Key), ['ManagedBy', 'Domain', 'SiteId', 'PlovikLegacyLogging']);
  await client.send(new cf.UntagResourceCommand({ Resource: arn, TagKeys: { Items: ['PlovikLegacyLogging'] } }));
  tags = await client.send(new cf.ListTagsForResourceCommand({ Resource: arn }));
  assert.equal(tags.Tags.Items.length, 3);
  await rejectsWith(client.send(new cf.ListTagsForResourceCommand({ Resource: 'arn:aws:cloudfront::123456789012:distribution/ENOSUCH' })), 'NoSuchResource', 404);

  await emu.control('POST', 'cloudfront/settings', { invalidation_seconds: -1 });
  const batch = { Paths: { Quantity: 1, Items: ['/*'] }, CallerReference: 'vorlis-1' };
  const inv = await client.send(new cf.CreateInvalidationCommand({ DistributionId: id, InvalidationBatch: batch }));
  assert.equal(inv.Invalidation.Status, 'InProgress');
  const listed = await client.send(new cf.ListInvalidationsCommand({ DistributionId: id }));
  assert.equal(listed.InvalidationList.Items[0].Id, inv.Invalidation.Id);
  await emu.control('POST', 'cloudfront/complete-invalidations', { distribution_id: id });
  const done = await client.send(new cf.GetInvalidationCommand({ DistributionId: id, Id: inv.Invalidation.Id }));
  assert.equal(done.Invalidation.Status, 'Completed');

  const described = await client.send(new cf.DescribeFunctionCommand({ Name: 'vorlis-route-site', Stage: 'DEVELOPMENT' }));
  await rejectsWith(client.send(new cf.DeleteFunctionCommand({ Name: 'vorlis-route-site', IfMatch: described.ETag })), 'FunctionInUse', 409);

  const current = await client.send(new cf.GetDistributionConfigCommand({ Id: id }));
  await rejectsWith(client.send(new cf.DeleteDistributionCommand({ Id: id, IfMatch: current.ETag })), 'DistributionNotDisabled', 409);
  const disabled = await client.send(new cf.UpdateDistributionCommand({
    Id: id, IfMatch: current.ETag, DistributionConfig: { ...current.DistributionConfig, Enabled: false },
  }));
  await emu.control('POST', 'cloudfront/deploy', { distribution_id: id });
  await client.send(new cf.DeleteDistributionCommand({ Id: id, IfMatch: disabled.ETag }));
  await rejectsWith(client.send(new cf.GetDistributionCommand({ Id: id })), 'NoSuchDistribution', 404);
});

// The emulator's realism switch (awsemu --realism): configurations come back as CloudFront writes
// them, with the members it fills in and its own list order, and the SDK reads and resends them.
test('realism: returned configurations carry service defaults and survive a read-modify-write', async () => {
  await emu.control('POST', 'cloudfront/settings', { service_defaults: true });
  try {
    const config = distributionConfig({ callerReference: 'vorlis-fidelity-realism' });
    const created = await client.send(new cf.CreateDistributionCommand({ DistributionConfig: config }));
    const id = created.Distribution.Id;
    const got = await client.send(new cf.GetDistributionConfigCommand({ Id: id }));
    const c = got.DistributionConfig;
    assert.deepEqual(c.Aliases.Items, ['example.org', 'www.example.org']);
    assert.deepEqual(c.DefaultCacheBehavior.AllowedMethods.Items, ['HEAD', 'GET', 'OPTIONS']);
    assert.deepEqual(c.DefaultCacheBehavior.AllowedMethods.CachedMethods.Items, ['HEAD', 'GET']);
    assert.equal(c.ViewerCertificate.CloudFrontDefaultCertificate, false);
    assert.equal(c.ViewerCertificate.Certificate, certificateArn);
    assert.equal(c.ViewerCertificate.CertificateSource, 'acm');
    assert.equal(c.Origins.Items[0].ConnectionAttempts, 3);
    assert.equal(c.Origins.Items[0].OriginShield.Enabled, false);
    assert.equal(c.Logging.Enabled, false);
    assert.equal(c.Restrictions.GeoRestriction.RestrictionType, 'none');
    assert.equal(c.CacheBehaviors.Quantity, 0);
    assert.equal(c.DefaultCacheBehavior.TrustedSigners.Enabled, false);

    const updated = await client.send(new cf.UpdateDistributionCommand({ Id: id, DistributionConfig: { ...c, Enabled: false }, IfMatch: got.ETag }));
    assert.equal(updated.Distribution.DistributionConfig.Enabled, false);
    await emu.control('POST', 'cloudfront/deploy', { distribution_id: id });
    await client.send(new cf.DeleteDistributionCommand({ Id: id, IfMatch: updated.ETag }));
  } finally {
    await emu.control('POST', 'cloudfront/settings', { service_defaults: false });
  }
});
