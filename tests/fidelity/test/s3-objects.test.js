// S3 object operations through the official SDK: versions and delete markers, conditional writes
// and deletes, ETags, SHA-256 checksums and checksum mode, metadata, CopyObject with versions and
// expected owners.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  CreateBucketCommand, PutBucketVersioningCommand, PutObjectCommand, GetObjectCommand, HeadObjectCommand,
  DeleteObjectCommand, CopyObjectCommand,
} from '@aws-sdk/client-s3';
import { startEmulator, failure, sha256Base64, md5Hex } from '../lib/emulator.js';

let emu;
let s3;
const Bucket = 'fid-objects';
const ExpectedBucketOwner = '123456789012';

before(async () => {
  emu = await startEmulator();
  s3 = emu.s3();
  await s3.send(new CreateBucketCommand({ Bucket }));
  await s3.send(new PutBucketVersioningCommand({ Bucket, VersioningConfiguration: { Status: 'Enabled' } }));
});
after(async () => emu.stop());

test('PutObject returns an MD5 ETag and a new VersionId for every write', async () => {
  const first = await s3.send(new PutObjectCommand({ Bucket, Key: 'v.txt', Body: 'one', ExpectedBucketOwner }));
  const second = await s3.send(new PutObjectCommand({ Bucket, Key: 'v.txt', Body: 'one' }));
  assert.equal(first.ETag, `"${md5Hex('one')}"`);
  assert.equal(second.ETag, first.ETag);
  assert.ok(first.VersionId && second.VersionId);
  assert.notEqual(first.VersionId, second.VersionId);
  const got = await s3.send(new GetObjectCommand({ Bucket, Key: 'v.txt', ExpectedBucketOwner }));
  assert.equal(await got.Body.transformToString(), 'one');
  assert.equal(got.VersionId, second.VersionId);
  assert.equal(got.ETag, first.ETag);
  assert.equal(got.ContentLength, 3);
  const old = await s3.send(new GetObjectCommand({ Bucket, Key: 'v.txt', VersionId: first.VersionId }));
  assert.equal(old.VersionId, first.VersionId);
});

test('a delete marker makes GET and HEAD answer 404; deleting a version is permanent', async () => {
  const put = await s3.send(new PutObjectCommand({ Bucket, Key: 'gone.txt', Body: 'x' }));
  const marker = await s3.send(new DeleteObjectCommand({ Bucket, Key: 'gone.txt' }));
  assert.equal(marker.DeleteMarker, true);
  assert.ok(marker.VersionId);
  const get = await failure(s3.send(new GetObjectCommand({ Bucket, Key: 'gone.txt' })));
  assert.equal(get.name, 'NoSuchKey');
  assert.equal(get.$metadata.httpStatusCode, 404);
  const head = await failure(s3.send(new HeadObjectCommand({ Bucket, Key: 'gone.txt' })));
  assert.equal(head.$metadata.httpStatusCode, 404);
  const removed = await s3.send(new DeleteObjectCommand({ Bucket, Key: 'gone.txt', VersionId: marker.VersionId }));
  assert.equal(removed.DeleteMarker, true);
  assert.equal(removed.VersionId, marker.VersionId);
  assert.equal((await s3.send(new HeadObjectCommand({ Bucket, Key: 'gone.txt' }))).VersionId, put.VersionId);
  await s3.send(new DeleteObjectCommand({ Bucket, Key: 'gone.txt', VersionId: put.VersionId }));
  const version = await failure(s3.send(new GetObjectCommand({ Bucket, Key: 'gone.txt', VersionId: put.VersionId })));
  assert.equal(version.name, 'NoSuchVersion');
});

test('If-None-Match: * creates only when no current object exists (a delete marker counts as absent)', async () => {
  const Key = '_vorlis/locks/release-mutation.json';
  const created = await s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"owner":"a"}', IfNoneMatch: '*' }));
  assert.ok(created.VersionId);
  const exists = await failure(s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"owner":"b"}', IfNoneMatch: '*' })));
  assert.equal(exists.name, 'PreconditionFailed');
  assert.equal(exists.$metadata.httpStatusCode, 412);
  await s3.send(new DeleteObjectCommand({ Bucket, Key }));
  const again = await s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"owner":"c"}', IfNoneMatch: '*' }));
  assert.ok(again.ETag);
});

test('If-Match on PUT: 412 on another ETag, 404 NoSuchKey when absent', async () => {
  const Key = 'lifecycle.json';
  const first = await s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"generation":1}' }));
  const stale = await failure(s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"generation":2}', IfMatch: '"0000"' })));
  assert.equal(stale.name, 'PreconditionFailed');
  assert.equal(stale.$metadata.httpStatusCode, 412);
  const next = await s3.send(new PutObjectCommand({ Bucket, Key, Body: '{"generation":2}', IfMatch: first.ETag }));
  assert.notEqual(next.ETag, first.ETag);
  const absent = await failure(s3.send(new PutObjectCommand({ Bucket, Key: 'never', Body: 'x', IfMatch: first.ETag })));
  assert.equal(absent.name, 'NoSuchKey');
  assert.equal(absent.$metadata.httpStatusCode, 404);
});

test('conditional GET and DELETE', async () => {
  const Key = 'cond.txt';
  const put = await s3.send(new PutObjectCommand({ Bucket, Key, Body: 'c' }));
  const get = await failure(s3.send(new GetObjectCommand({ Bucket, Key, IfMatch: '"ffff"' })));
  assert.equal(get.$metadata.httpStatusCode, 412);
  const del = await failure(s3.send(new DeleteObjectCommand({ Bucket, Key, IfMatch: '"ffff"' })));
  assert.equal(del.$metadata.httpStatusCode, 412);
  const ok = await s3.send(new DeleteObjectCommand({ Bucket, Key, IfMatch: put.ETag }));
  assert.equal(ok.DeleteMarker, true);
  const absent = await failure(s3.send(new DeleteObjectCommand({ Bucket, Key, IfMatch: put.ETag })));
  assert.equal(absent.$metadata.httpStatusCode, 404);
});

test('a SHA-256 checksum is verified and returned with checksum mode only', async () => {
  const Key = '_vorlis/releases/r1/index.html';
  const Body = '<h1>release</h1>';
  const put = await s3.send(new PutObjectCommand({
    Bucket, Key, Body, ChecksumSHA256: sha256Base64(Body), ContentType: 'text/html', CacheControl: 'max-age=300',
    Metadata: { 'vorlis-sha256': 'f00d' }, ExpectedBucketOwner,
  }));
  assert.equal(put.ChecksumSHA256, sha256Base64(Body));
  const plain = await s3.send(new HeadObjectCommand({ Bucket, Key }));
  assert.equal(plain.ChecksumSHA256, undefined);
  const head = await s3.send(new HeadObjectCommand({ Bucket, Key, ChecksumMode: 'ENABLED' }));
  assert.equal(head.ChecksumSHA256, sha256Base64(Body));
  assert.equal(head.ChecksumType, 'FULL_OBJECT');
  assert.equal(head.ContentLength, Body.length);
  assert.equal(head.ContentType, 'text/html');
  assert.equal(head.CacheControl, 'max-age=300');
  assert.deepEqual(head.Metadata, { 'vorlis-sha256': 'f00d' });
  const bad = await failure(s3.send(new PutObjectCommand({ Bucket, Key, Body, ChecksumSHA256: sha256Base64('other') })));
  assert.equal(bad.$metadata.httpStatusCode, 400);
  assert.equal(bad.name, 'BadDigest');
});

test('objects seeded without or with composite checksums read back as AWS shows them', async () => {
  for (const [checksum, type] of [['none', undefined], ['composite', 'COMPOSITE'], ['legacy-composite', undefined]]) {
    const Key = `legacy/${checksum}.css`;
    await emu.control('POST', 's3/objects', { bucket: Bucket, key: Key, body: 'a{}', content_type: 'text/css', checksum });
    const head = await s3.send(new HeadObjectCommand({ Bucket, Key, ChecksumMode: 'ENABLED' }));
    assert.equal(head.ChecksumType, type, checksum);
    if (checksum === 'none') assert.equal(head.ChecksumSHA256, undefined);
    else assert.ok(head.ChecksumSHA256, checksum);
    if (checksum === 'legacy-composite') assert.match(head.ChecksumSHA256, /-\d+$/);
  }
});

test('CopyObject copies a chosen version with its metadata and stores a SHA-256', async () => {
  const v1 = await s3.send(new PutObjectCommand({
    Bucket, Key: 'src/app.js', Body: 'first', ContentType: 'text/javascript', CacheControl: 'no-store',
    Metadata: { 'vorlis-sha256': 'aaa' },
  }));
  await s3.send(new PutObjectCommand({ Bucket, Key: 'src/app.js', Body: 'second' }));
  const CopySource = `${encodeURIComponent(`${Bucket}/src/app.js`)}?versionId=${encodeURIComponent(v1.VersionId)}`;
  const copy = await s3.send(new CopyObjectCommand({
    Bucket, Key: 'dst/app.js', CopySource, ChecksumAlgorithm: 'SHA256', ExpectedBucketOwner,
    ExpectedSourceBucketOwner: ExpectedBucketOwner,
  }));
  assert.equal(copy.CopySourceVersionId, v1.VersionId);
  assert.equal(copy.CopyObjectResult.ChecksumSHA256, sha256Base64('first'));
  assert.ok(copy.VersionId);
  const got = await s3.send(new GetObjectCommand({ Bucket, Key: 'dst/app.js', ChecksumMode: 'ENABLED' }));
  assert.equal(await got.Body.transformToString(), 'first');
  assert.equal(got.ContentType, 'text/javascript');
  assert.equal(got.CacheControl, 'no-store');
  assert.deepEqual(got.Metadata, { 'vorlis-sha256': 'aaa' });
  assert.equal(got.ChecksumSHA256, sha256Base64('first'));

  const foreign = await failure(s3.send(new CopyObjectCommand({
    Bucket, Key: 'dst/x.js', CopySource: `${Bucket}/src/app.js`, ExpectedSourceBucketOwner: '210987654321',
  })));
  assert.equal(foreign.name, 'AccessDenied');
  assert.equal(foreign.$metadata.httpStatusCode, 403);
  const missing = await failure(s3.send(new CopyObjectCommand({ Bucket, Key: 'dst/y.js', CopySource: `${Bucket}/nope` })));
  assert.equal(missing.name, 'NoSuchKey');
});
