// IAM and CloudWatch through the official AWS SDK for JavaScript v3 against the emulator, including
// requests signed with a new IAM user's key and evaluated against its inline policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as iam from '@aws-sdk/client-iam';
import { CloudFrontClient, ListDistributionsCommand, ListOriginAccessControlsCommand } from '@aws-sdk/client-cloudfront';
import { startEmulator, rejectsWith } from './lib/emulator.js';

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
  await emu.control('POST', 'iam/settings', { key_propagation_seconds: 10 });
  const { AccessKey: key } = await client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' }));
  assert.ok(key.AccessKeyId && key.SecretAccessKey);
  await client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' }));
  await rejectsWith(client.send(new iam.CreateAccessKeyCommand({ UserName: 'runtime' })), 'LimitExceededException', 409);
  const keys = await client.send(new iam.ListAccessKeysCommand({ UserName: 'runtime' }));
  assert.equal(keys.AccessKeyMetadata[0].AccessKeyId, key.AccessKeyId);

  const asUser = new CloudFrontClient({ ...emu.config, credentials: { accessKeyId: key.AccessKeyId, secretAccessKey: key.SecretAccessKey } });
  await assert.rejects(asUser.send(new ListDistributionsCommand({})), (err) => err.$metadata.httpStatusCode === 403);
  await emu.control('POST', 'clock/advance', { seconds: 11 });
  const listed = await asUser.send(new ListDistributionsCommand({ MaxItems: 1 }));
  assert.equal(listed.DistributionList.Quantity, 0);
  await rejectsWith(asUser.send(new ListOriginAccessControlsCommand({ MaxItems: 1 })), 'AccessDenied', 403);

  await client.send(new iam.DeleteAccessKeyCommand({ UserName: 'runtime', AccessKeyId: key.AccessKeyId }));
  await rejectsWith(client.send(new iam.DeleteAccessKeyCommand({ UserName: 'runtime', AccessKeyId: key.AccessKeyId })), 'NoSuchEntityException', 404);
  await assert.rejects(asUser.send(new ListDistributionsCommand({})), (err) => err.$metadata.httpStatusCode === 403);
});
