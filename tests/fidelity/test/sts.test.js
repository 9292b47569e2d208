// STS GetCallerIdentity through the official SDK for root, IAM user and assumed-role callers, and
// the refusals of the signature layer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { GetCallerIdentityCommand } from '@aws-sdk/client-sts';
import { ListBucketsCommand } from '@aws-sdk/client-s3';
import { startEmulator, failure } from '../lib/emulator.js';

let emu;
before(async () => { emu = await startEmulator(); });
after(async () => emu.stop());

test('GetCallerIdentity names the administrator, the root user and an assumed role', async () => {
  const admin = await emu.sts().send(new GetCallerIdentityCommand({}));
  assert.equal(admin.Account, emu.accountId);
  assert.equal(admin.Arn, `arn:aws:iam::${emu.accountId}:user/awsemu-admin`);
  assert.match(admin.UserId, /^AIDA/);
  const root = await emu.sts({ credentials: emu.credentials.root }).send(new GetCallerIdentityCommand({}));
  assert.equal(root.Arn, `arn:aws:iam::${emu.accountId}:root`);
  const session = await emu.control('POST', 'sessions', { role_name: 'Deployer', session_name: 'ci' });
  const role = await emu.sts({
    credentials: { accessKeyId: session.access_key_id, secretAccessKey: session.secret_access_key, sessionToken: session.session_token },
  }).send(new GetCallerIdentityCommand({}));
  assert.equal(role.Arn, `arn:aws:sts::${emu.accountId}:assumed-role/Deployer/ci`);
  assert.match(role.UserId, /:ci$/);
});

test('the partition of ARNs is configurable', async () => {
  await emu.control('POST', 'settings', { partition: 'aws-cn' });
  try {
    const cn = await emu.sts().send(new GetCallerIdentityCommand({}));
    assert.equal(cn.Arn, `arn:aws-cn:iam::${emu.accountId}:user/awsemu-admin`);
  } finally {
    await emu.control('POST', 'settings', { partition: 'aws' });
  }
});

test('unknown keys and wrong secrets are refused with each protocol\'s codes', async () => {
  const unknown = { accessKeyId: 'AKIAUNKNOWNKEY000000', secretAccessKey: 'x' };
  const stsUnknown = await failure(emu.sts({ credentials: unknown }).send(new GetCallerIdentityCommand({})));
  assert.equal(stsUnknown.name, 'InvalidClientTokenId');
  assert.equal(stsUnknown.$metadata.httpStatusCode, 403);
  const wrong = { accessKeyId: emu.credentials.admin.accessKeyId, secretAccessKey: 'wrong' };
  const stsWrong = await failure(emu.sts({ credentials: wrong }).send(new GetCallerIdentityCommand({})));
  assert.equal(stsWrong.name, 'SignatureDoesNotMatch');
  const s3Unknown = await failure(emu.s3({ credentials: unknown }).send(new ListBucketsCommand({})));
  assert.equal(s3Unknown.name, 'InvalidAccessKeyId');
  assert.equal(s3Unknown.$metadata.httpStatusCode, 403);
  const s3Wrong = await failure(emu.s3({ credentials: wrong }).send(new ListBucketsCommand({})));
  assert.equal(s3Wrong.name, 'SignatureDoesNotMatch');
});
