// S3 bucket operations through the official SDK: CreateBucket and its LocationConstraint rule,
// HeadBucket, the configuration subresources and their "not configured" errors, bucket policy,
// expected bucket owner, DeleteBucket.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  CreateBucketCommand, HeadBucketCommand, DeleteBucketCommand, GetBucketTaggingCommand, PutBucketTaggingCommand,
  GetPublicAccessBlockCommand, PutPublicAccessBlockCommand, GetBucketOwnershipControlsCommand,
  PutBucketOwnershipControlsCommand, GetBucketVersioningCommand, PutBucketVersioningCommand, GetBucketPolicyCommand,
  PutBucketPolicyCommand, PutObjectCommand, DeleteObjectCommand, waitUntilBucketExists,
} from '@aws-sdk/client-s3';
import { startEmulator, failure } from '../lib/emulator.js';

let emu;
let s3;
before(async () => {
  emu = await startEmulator();
  s3 = emu.s3();
});
after(async () => emu.stop());

test('CreateBucket in us-east-1 takes no configuration and the exists waiter sees it', async () => {
  await s3.send(new CreateBucketCommand({ Bucket: 'fid-east' }));
  const waited = await waitUntilBucketExists({ client: s3, maxWaitTime: 10 }, { Bucket: 'fid-east' });
  assert.equal(waited.state, 'SUCCESS');
  const err = await failure(s3.send(new CreateBucketCommand({
    Bucket: 'fid-east-named', CreateBucketConfiguration: { LocationConstraint: 'us-east-1' },
  })));
  assert.equal(err.name, 'InvalidLocationConstraint');
  assert.equal(err.$metadata.httpStatusCode, 400);
});

test('CreateBucket outside us-east-1 needs the endpoint region as LocationConstraint', async () => {
  const west = emu.s3({ region: 'eu-west-1' });
  await west.send(new CreateBucketCommand({ Bucket: 'fid-west', CreateBucketConfiguration: { LocationConstraint: 'eu-west-1' } }));
  const head = await west.send(new HeadBucketCommand({ Bucket: 'fid-west' }));
  assert.equal(head.BucketRegion, 'eu-west-1');
  const wrong = await failure(west.send(new CreateBucketCommand({
    Bucket: 'fid-west-2', CreateBucketConfiguration: { LocationConstraint: 'eu-central-1' },
  })));
  assert.equal(wrong.name, 'IllegalLocationConstraintException');
  assert.equal(wrong.$metadata.httpStatusCode, 400);
});

test('HeadBucket: 404 when absent, 403 from another account, BucketAlreadyExists across accounts', async () => {
  const absent = await failure(s3.send(new HeadBucketCommand({ Bucket: 'fid-nothing-here' })));
  assert.equal(absent.$metadata.httpStatusCode, 404);
  assert.equal(absent.name, 'NotFound');
  await s3.send(new CreateBucketCommand({ Bucket: 'fid-owned' }));
  const other = emu.s3({ credentials: emu.credentials.otherAdmin });
  const foreign = await failure(other.send(new HeadBucketCommand({ Bucket: 'fid-owned' })));
  assert.equal(foreign.$metadata.httpStatusCode, 403);
  const taken = await failure(other.send(new CreateBucketCommand({ Bucket: 'fid-owned' })));
  assert.equal(taken.name, 'BucketAlreadyExists');
  assert.equal(taken.$metadata.httpStatusCode, 409);
});

test('ExpectedBucketOwner that is not the owner is AccessDenied', async () => {
  await s3.send(new CreateBucketCommand({ Bucket: 'fid-ebo' }));
  await s3.send(new HeadBucketCommand({ Bucket: 'fid-ebo', ExpectedBucketOwner: emu.accountId }));
  const denied = await failure(s3.send(new HeadBucketCommand({ Bucket: 'fid-ebo', ExpectedBucketOwner: emu.otherAccountId })));
  assert.equal(denied.$metadata.httpStatusCode, 403);
  const deniedGet = await failure(s3.send(new GetBucketVersioningCommand({ Bucket: 'fid-ebo', ExpectedBucketOwner: emu.otherAccountId })));
  assert.equal(deniedGet.name, 'AccessDenied');
});

test('unconfigured subresources answer 404 with their own codes', async () => {
  await s3.send(new CreateBucketCommand({ Bucket: 'fid-bare' }));
  const cases = [
    [new GetBucketTaggingCommand({ Bucket: 'fid-bare' }), 'NoSuchTagSet'],
    [new GetBucketPolicyCommand({ Bucket: 'fid-bare' }), 'NoSuchBucketPolicy'],
    [new GetPublicAccessBlockCommand({ Bucket: 'fid-bare' }), 'NoSuchPublicAccessBlockConfiguration'],
    [new GetBucketOwnershipControlsCommand({ Bucket: 'fid-bare' }), 'OwnershipControlsNotFoundError'],
  ];
  for (const [command, code] of cases) {
    const err = await failure(s3.send(command));
    assert.equal(err.name, code);
    assert.equal(err.$metadata.httpStatusCode, 404);
  }
  const versioning = await s3.send(new GetBucketVersioningCommand({ Bucket: 'fid-bare' }));
  assert.equal(versioning.Status, undefined);
});

test('tagging, public access block, ownership controls and versioning round-trip', async () => {
  const Bucket = 'fid-config';
  await s3.send(new CreateBucketCommand({ Bucket }));
  const TagSet = [
    { Key: 'ManagedBy', Value: 'vorlis' }, { Key: 'Domain', Value: 'example.org' },
    { Key: 'AccountId', Value: emu.accountId }, { Key: 'OwnershipId', Value: 'abc' },
  ];
  await s3.send(new PutBucketTaggingCommand({ Bucket, ExpectedBucketOwner: emu.accountId, Tagging: { TagSet } }));
  assert.deepEqual((await s3.send(new GetBucketTaggingCommand({ Bucket }))).TagSet, TagSet);

  const flags = { BlockPublicAcls: true, IgnorePublicAcls: true, BlockPublicPolicy: true, RestrictPublicBuckets: true };
  await s3.send(new PutPublicAccessBlockCommand({ Bucket, PublicAccessBlockConfiguration: flags }));
  assert.deepEqual((await s3.send(new GetPublicAccessBlockCommand({ Bucket }))).PublicAccessBlockConfiguration, flags);

  await s3.send(new PutBucketOwnershipControlsCommand({
    Bucket, OwnershipControls: { Rules: [{ ObjectOwnership: 'BucketOwnerEnforced' }] },
  }));
  const ownership = await s3.send(new GetBucketOwnershipControlsCommand({ Bucket }));
  assert.deepEqual(ownership.OwnershipControls.Rules, [{ ObjectOwnership: 'BucketOwnerEnforced' }]);

  await s3.send(new PutBucketVersioningCommand({ Bucket, VersioningConfiguration: { Status: 'Enabled' } }));
  assert.equal((await s3.send(new GetBucketVersioningCommand({ Bucket }))).Status, 'Enabled');
});

test('bucket policy is returned exactly as written', async () => {
  const Bucket = 'fid-policy';
  await s3.send(new CreateBucketCommand({ Bucket }));
  const Policy = '{"Version":"2012-10-17","Statement":[{"Sid":"AllowCloudFrontRead","Effect":"Allow",' +
    '"Principal":{"Service":"cloudfront.amazonaws.com"},"Action":"s3:GetObject","Resource":"arn:aws:s3:::fid-policy/*",' +
    '"Condition":{"StringEquals":{"AWS:SourceArn":"arn:aws:cloudfront::123456789012:distribution/E1"}}}]}';
  await s3.send(new PutBucketPolicyCommand({ Bucket, Policy, ExpectedBucketOwner: emu.accountId }));
  assert.equal((await s3.send(new GetBucketPolicyCommand({ Bucket }))).Policy, Policy);
  const bad = await failure(s3.send(new PutBucketPolicyCommand({ Bucket, Policy: 'not json' })));
  assert.equal(bad.name, 'MalformedPolicy');
  assert.equal(bad.$metadata.httpStatusCode, 400);
});

test('DeleteBucket answers BucketNotEmpty while a version or delete marker remains', async () => {
  const Bucket = 'fid-delete';
  await s3.send(new CreateBucketCommand({ Bucket }));
  await s3.send(new PutBucketVersioningCommand({ Bucket, VersioningConfiguration: { Status: 'Enabled' } }));
  const put = await s3.send(new PutObjectCommand({ Bucket, Key: 'k', Body: 'v' }));
  const marker = await s3.send(new DeleteObjectCommand({ Bucket, Key: 'k' }));
  let err = await failure(s3.send(new DeleteBucketCommand({ Bucket })));
  assert.equal(err.name, 'BucketNotEmpty');
  assert.equal(err.$metadata.httpStatusCode, 409);
  await s3.send(new DeleteObjectCommand({ Bucket, Key: 'k', VersionId: put.VersionId }));
  err = await failure(s3.send(new DeleteBucketCommand({ Bucket })));
  assert.equal(err.name, 'BucketNotEmpty');  // the marker still counts
  await s3.send(new DeleteObjectCommand({ Bucket, Key: 'k', VersionId: marker.VersionId }));
  await s3.send(new DeleteBucketCommand({ Bucket, ExpectedBucketOwner: emu.accountId }));
  const gone = await failure(s3.send(new HeadBucketCommand({ Bucket })));
  assert.equal(gone.$metadata.httpStatusCode, 404);
});
