// S3 listings through the official SDK and its paginators: ListObjectsV2 with delimiter and
// continuation, ListObjectVersions with key and version-id markers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  CreateBucketCommand, PutBucketVersioningCommand, PutObjectCommand, DeleteObjectCommand, ListObjectsV2Command,
  ListObjectVersionsCommand, paginateListObjectsV2,
} from '@aws-sdk/client-s3';
import { startEmulator } from '../lib/emulator.js';

let emu;
let s3;
const Bucket = 'fid-listing';
const keys = ['_vorlis/releases/r1/a.html', '_vorlis/releases/r1/b.html', '_vorlis/releases/r2/a.html',
  '_vorlis/releases/r3/a.html', 'index.html', 'notes/2024 plan+ideas.txt'];

before(async () => {
  emu = await startEmulator();
  s3 = emu.s3();
  await s3.send(new CreateBucketCommand({ Bucket }));
  await s3.send(new PutBucketVersioningCommand({ Bucket, VersioningConfiguration: { Status: 'Enabled' } }));
  for (const Key of keys) await s3.send(new PutObjectCommand({ Bucket, Key, Body: Key }));
});
after(async () => emu.stop());

test('ListObjectsV2 pages with MaxKeys and returns Size and LastModified', async () => {
  const seen = [];
  let pages = 0;
  for await (const page of paginateListObjectsV2({ client: s3, pageSize: 2 }, { Bucket, ExpectedBucketOwner: emu.accountId })) {
    pages++;
    for (const o of page.Contents ?? []) {
      seen.push(o.Key);
      assert.equal(o.Size, o.Key.length);
      assert.ok(o.LastModified instanceof Date);
    }
  }
  assert.deepEqual(seen, [...keys].sort());
  assert.equal(pages, 3);
});

test('ListObjectsV2 with Delimiter groups releases into CommonPrefixes across pages', async () => {
  const prefixes = [];
  let ContinuationToken;
  do {
    const page = await s3.send(new ListObjectsV2Command({
      Bucket, Prefix: '_vorlis/releases/', Delimiter: '/', MaxKeys: 1, ContinuationToken,
    }));
    for (const p of page.CommonPrefixes ?? []) prefixes.push(p.Prefix);
    assert.equal(page.Contents, undefined);
    ContinuationToken = page.IsTruncated ? page.NextContinuationToken : undefined;
  } while (ContinuationToken);
  assert.deepEqual(prefixes, ['_vorlis/releases/r1/', '_vorlis/releases/r2/', '_vorlis/releases/r3/']);
});

test('ListObjectVersions lists versions newest first, delete markers apart, and pages with markers', async () => {
  const Key = 'index.html';
  const second = await s3.send(new PutObjectCommand({ Bucket, Key, Body: 'v2' }));
  const marker = await s3.send(new DeleteObjectCommand({ Bucket, Key }));
  const versions = [];
  const markers = [];
  let KeyMarker;
  let VersionIdMarker;
  let pages = 0;
  do {
    const page = await s3.send(new ListObjectVersionsCommand({ Bucket, Prefix: 'index', MaxKeys: 1, KeyMarker, VersionIdMarker }));
    pages++;
    for (const v of page.Versions ?? []) versions.push(v);
    for (const m of page.DeleteMarkers ?? []) markers.push(m);
    KeyMarker = page.IsTruncated ? page.NextKeyMarker : undefined;
    VersionIdMarker = page.IsTruncated ? page.NextVersionIdMarker : undefined;
  } while (KeyMarker);
  assert.equal(pages, 3);
  assert.deepEqual(markers.map((m) => [m.Key, m.VersionId, m.IsLatest]), [[Key, marker.VersionId, true]]);
  assert.equal(versions.length, 2);
  assert.equal(versions[0].VersionId, second.VersionId);
  assert.equal(versions[0].IsLatest, false);
  assert.ok(versions.every((v) => v.ETag && v.Size >= 0));
});

test('ListObjectVersions with MaxKeys 10 on one key is a single page', async () => {
  const page = await s3.send(new ListObjectVersionsCommand({ Bucket, Prefix: '_vorlis/releases/r2/a.html', MaxKeys: 10 }));
  assert.equal(page.IsTruncated, false);
  assert.equal(page.Versions.length, 1);
  assert.equal(page.Versions[0].Key, '_vorlis/releases/r2/a.html');
});
