// STS GetCallerIdentity through the official SDK for root, IAM user and assumed-role callers, and
// the refusals of the signature layer; AssumeRoleWithWebIdentity as the SDK sends it, with the
// members and error codes it decodes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { AssumeRoleWithWebIdentityCommand, GetCallerIdentityCommand } from '@aws-sdk/client-sts';
import { ListBucketsCommand } from '@aws-sdk/client-s3';
import { startEmulator, failure, rejectsWith } from '../lib/emulator.js';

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

test('AssumeRoleWithWebIdentity exchanges a trusted ID token for a session of the role', async () => {
  const issuer = 'https://token.fidelity.example';
  await emu.control('POST', 'sts/oidc-provider', { url: issuer, client_ids: ['sts.amazonaws.com'] });
  const { role_arn: roleArn } = await emu.control('POST', 'sts/web-identity-role', {
    role_name: 'ci-deploy', provider: issuer, subject: 'repo:example/site:*',
  });
  const token = async (subject, audience = 'sts.amazonaws.com') =>
    (await emu.control('POST', 'sts/web-identity-token', { issuer, audience, subject })).token;
  // No credentials at all: the SDK sends this operation unsigned.
  const sts = emu.sts({ credentials: async () => { throw new Error('no credentials needed'); } });

  const out = await sts.send(new AssumeRoleWithWebIdentityCommand({
    RoleArn: roleArn, RoleSessionName: 'run-1', WebIdentityToken: await token('repo:example/site:ref:refs/heads/main'),
    DurationSeconds: 900,
  }));
  assert.equal(out.AssumedRoleUser.Arn, `arn:aws:sts::${emu.accountId}:assumed-role/ci-deploy/run-1`);
  assert.match(out.AssumedRoleUser.AssumedRoleId, /^AROA[A-Z0-9]+:run-1$/);
  assert.equal(out.SubjectFromWebIdentityToken, 'repo:example/site:ref:refs/heads/main');
  assert.equal(out.Audience, 'sts.amazonaws.com');
  assert.equal(out.Provider, issuer);
  assert.match(out.Credentials.AccessKeyId, /^ASIA/);
  assert.ok(out.Credentials.SessionToken);
  assert.ok(out.Credentials.Expiration instanceof Date);
  const lasts = out.Credentials.Expiration.getTime() - Date.now();
  assert.ok(lasts > 800_000 && lasts <= 901_000, `the session lasts the requested 900 s, not ${lasts} ms`);

  const role = await emu.sts({
    credentials: {
      accessKeyId: out.Credentials.AccessKeyId, secretAccessKey: out.Credentials.SecretAccessKey,
      sessionToken: out.Credentials.SessionToken,
    },
  }).send(new GetCallerIdentityCommand({}));
  assert.equal(role.Arn, out.AssumedRoleUser.Arn);

  const good = await token('repo:example/site:ref:refs/heads/main');
  await rejectsWith(sts.send(new AssumeRoleWithWebIdentityCommand({
    RoleArn: roleArn, RoleSessionName: 'run-2', WebIdentityToken: await token('repo:example/site:x', 'api://other'),
  })), 'InvalidIdentityTokenException', 400);
  await rejectsWith(sts.send(new AssumeRoleWithWebIdentityCommand({
    RoleArn: roleArn, RoleSessionName: 'run-2', WebIdentityToken: await token('repo:example/other:x'),
  })), 'AccessDenied', 403);
  await rejectsWith(sts.send(new AssumeRoleWithWebIdentityCommand({
    RoleArn: roleArn, RoleSessionName: 'run 2', WebIdentityToken: good,
  })), 'ValidationError', 400);
  await emu.control('POST', 'clock/advance', { seconds: 301 });
  await rejectsWith(sts.send(new AssumeRoleWithWebIdentityCommand({
    RoleArn: roleArn, RoleSessionName: 'run-2', WebIdentityToken: good,
  })), 'ExpiredTokenException', 400);
});
