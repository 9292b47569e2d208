// IAM and CloudWatch through the official AWS SDK for JavaScript v3 against the emulator, including
// requests signed with a new IAM user's key and evaluated against its inline policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { NodeHttpHandler } from '@smithy/node-http-handler';
import * as iam from '@aws-sdk/client-iam';
import { CloudFrontClient, ListDistributionsCommand, ListOriginAccessControlsCommand } from '@aws-sdk/client-cloudfront';

// Starts the awsemu binary (AWSEMU_BIN) on free ports, unless AWSEMU_INFO_FILE names a running one.
async function startEmulator() {
  let infoFile = process.env.AWSEMU_INFO_FILE;
  let child = null;
  if (!infoFile) {
    const dir = mkdtempSync(join(tmpdir(), 'awsemu-iam-'));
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

async function rejectsWith(promise, name, status) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.name, name);
    assert.equal(err.$metadata.httpStatusCode, status);
    return true;
  });
}

let emu;
let client;
before(async () => {
  emu = await startEmulator();
  client = new iam.IAMClient(emu.config);
});
after(() => emu?.stop());

const policy = JSON.stringify({
  Version: '2012-10-17',
  Statement: [{ Effect: 'Allow', Action: ['cloudfront:ListDistributions', 'sts:GetCallerIdentity'], Resource: '*' }],
});

test('users, tags, inline policies (URL-encoded on read) and the empty authorization shape', async () => {
  const created = await client.send(new iam.CreateUserCommand({
    UserName: 'vorlis-www-example-org-0123abcd', Path: '/vorlis/',
    Tags: [{ Key: 'ManagedBy', Value: 'vorlis' }, { Key: 'Domain', Value: 'www.example.org' }],
  }));
  assert.equal(created.User.Arn, 'arn:aws:iam::123456789012:user/vorlis/vorlis-www-example-org-0123abcd');
  const user = await client.send(new iam.GetUserCommand({ UserName: 'vorlis-www-example-org-0123abcd' }));
  assert.equal(user.User.Path, '/vorlis/');
  assert.match(user.User.UserId, /^AIDA/);
  assert.equal(user.User.PermissionsBoundary, undefined);
  await rejectsWith(client.send(new iam.GetUserCommand({ UserName: 'nobody' })), 'NoSuchEntityException', 404);
  await rejectsWith(client.send(new iam.CreateUserCommand({ UserName: 'vorlis-www-example-org-0123abcd' })), 'EntityAlreadyExistsException', 409);
  assert.deepEqual((await client.send(new iam.ListUserTagsCommand({ UserName: 'vorlis-www-example-org-0123abcd' }))).Tags.map((t) => t.Key), ['ManagedBy', 'Domain']);
  assert.equal((await client.send(new iam.ListGroupsForUserCommand({ UserName: 'vorlis-www-example-org-0123abcd' }))).Groups.length, 0);
  assert.equal((await client.send(new iam.ListAttachedUserPoliciesCommand({ UserName: 'vorlis-www-example-org-0123abcd' }))).AttachedPolicies.length, 0);

  await client.send(new iam.PutUserPolicyCommand({ UserName: 'vorlis-www-example-org-0123abcd', PolicyName: 'vorlis-site-access', PolicyDocument: policy }));
  const got = await client.send(new iam.GetUserPolicyCommand({ UserName: 'vorlis-www-example-org-0123abcd', PolicyName: 'vorlis-site-access' }));
  assert.equal(decodeURIComponent(got.PolicyDocument), policy);
  assert.notEqual(got.PolicyDocument, policy);
  assert.deepEqual((await client.send(new iam.ListUserPoliciesCommand({ UserName: 'vorlis-www-example-org-0123abcd' }))).PolicyNames, ['vorlis-site-access']);
  await rejectsWith(client.send(new iam.PutUserPolicyCommand({ UserName: 'vorlis-www-example-org-0123abcd', PolicyName: 'bad', PolicyDocument: '{' })), 'MalformedPolicyDocumentException', 400);
  await client.send(new iam.DeleteUserPolicyCommand({ UserName: 'vorlis-www-example-org-0123abcd', PolicyName: 'vorlis-site-access' }));
  await rejectsWith(client.send(new iam.DeleteUserPolicyCommand({ UserName: 'vorlis-www-example-org-0123abcd', PolicyName: 'vorlis-site-access' })), 'NoSuchEntityException', 404);
});

test('access keys: two per user, propagation delay, evaluation against the inline policy', async () => {
  await client.send(new iam.CreateUserCommand({ UserName: 'runtime', Path: '/vorlis/' }));
  await client.send(new iam.PutUserPolicyCommand({ UserName: 'runtime', PolicyName: 'vorlis-site-access', PolicyDocument: policy }));
  await emu.control('iam/settings', { key_propagation_seconds: 10 });
  const { AccessKey: key } = await client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' }));
  assert.ok(key.AccessKeyId && key.SecretAccessKey);
  await client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' }));
  await rejectsWith(client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' })), 'LimitExceededException', 409);
  const keys = await client.send(new iam.ListAccessKeysCommand({ UserName: 'runtime' }));
  assert.equal(keys.AccessKeyMetadata[0].AccessKeyId, key.AccessKeyId);

  const asUser = new CloudFrontClient({ ...emu.config, credentials: { accessKeyId: key.AccessKeyId, secretAccessKey: key.SecretAccessKey } });
  await assert.rejects(asUser.send(new ListDistributionsCommand({})), (err) => err.$metadata.httpStatusCode === 403);
  await emu.control('clock/advance', { seconds: 11 });
  const listed = await asUser.send(new ListDistributionsCommand({ MaxItems: 1 }));
  assert.equal(listed.DistributionList.Quantity, 0);
  await rejectsWith(asUser.send(new ListOriginAccessControlsCommand({ MaxItems: 1 })), 'AccessDenied', 403);

  await client.send(new iam.DeleteAccessKeyCommand({ UserName: 'runtime', AccessKeyId: key.AccessKeyId }));
  await rejectsWith(client.send(new iam.DeleteAccessKeyCommand({ UserName: 'runtime', AccessKeyId: key.AccessKeyId })), 'NoSuchEntityException', 404);
  await assert.rejects(asUser.send(new ListDistributionsCommand({})), (err) => err.$metadata.httpStatusCode === 403);
});
