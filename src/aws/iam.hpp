#pragma once
// The IAM client (Query protocol, version 2010-05-08, global, signed for us-east-1): users, user
// tags, inline user policies and access keys, as the runtime-user bootstrap needs them. Shapes are
// named as in AWS's model, with the members the product uses; strings left empty are not sent.
// Policy documents are given and returned as JSON text: IAM answers them URL-encoded, and the
// client decodes them as a query component. An AccessKey's secret is never formatted or logged.
// Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::iam {

struct Tag {
  std::string Key{};
  std::string Value{};
  bool operator==(const Tag&) const = default;
};

struct AttachedPermissionsBoundary {
  std::string PermissionsBoundaryType{};
  std::string PermissionsBoundaryArn{};
};

struct User {
  std::string Path{};
  std::string UserName{};
  std::string UserId{};
  std::string Arn{};
  std::optional<Time> CreateDate{};
  std::optional<iam::AttachedPermissionsBoundary> PermissionsBoundary{};
  std::vector<Tag> Tags{};
};

struct Group {
  std::string Path{};
  std::string GroupName{};
  std::string GroupId{};
  std::string Arn{};
};

struct AttachedPolicy {
  std::string PolicyName{};
  std::string PolicyArn{};
};

struct AccessKey {
  std::string UserName{};
  std::string AccessKeyId{};
  std::string Status{};
  std::string SecretAccessKey{};  // secret: never print it
  std::optional<Time> CreateDate{};
};

struct AccessKeyMetadata {
  std::string UserName{};
  std::string AccessKeyId{};
  std::string Status{};
  std::optional<Time> CreateDate{};
};

struct GetUserInput {
  std::string UserName{};
};
struct GetUserOutput {
  iam::User User{};
};

struct CreateUserInput {
  std::string Path{};
  std::string UserName{};
  std::string PermissionsBoundary{};
  std::vector<Tag> Tags{};
};
struct CreateUserOutput {
  std::optional<iam::User> User{};
};

// The paging members of every IAM listing.
struct ListUserInput {
  std::string UserName{};
  std::string Marker{};
  std::optional<int> MaxItems{};
};
using ListGroupsForUserInput = ListUserInput;
using ListAttachedUserPoliciesInput = ListUserInput;
using ListUserPoliciesInput = ListUserInput;
using ListUserTagsInput = ListUserInput;
using ListAccessKeysInput = ListUserInput;

struct ListGroupsForUserOutput {
  std::vector<Group> Groups{};
  bool IsTruncated = false;
  std::string Marker{};
};
struct ListAttachedUserPoliciesOutput {
  std::vector<AttachedPolicy> AttachedPolicies{};
  bool IsTruncated = false;
  std::string Marker{};
};
struct ListUserPoliciesOutput {
  std::vector<std::string> PolicyNames{};
  bool IsTruncated = false;
  std::string Marker{};
};
struct ListUserTagsOutput {
  std::vector<Tag> Tags{};
  bool IsTruncated = false;
  std::string Marker{};
};
struct ListAccessKeysOutput {
  std::vector<iam::AccessKeyMetadata> AccessKeyMetadata{};
  bool IsTruncated = false;
  std::string Marker{};
};

struct GetUserPolicyInput {
  std::string UserName{};
  std::string PolicyName{};
};
struct GetUserPolicyOutput {
  std::string UserName{};
  std::string PolicyName{};
  std::string PolicyDocument{};  // decoded JSON text
};

struct PutUserPolicyInput {
  std::string UserName{};
  std::string PolicyName{};
  std::string PolicyDocument{};
};

struct DeleteUserPolicyInput {
  std::string UserName{};
  std::string PolicyName{};
};

struct CreateAccessKeyInput {
  std::string UserName{};
};
struct CreateAccessKeyOutput {
  iam::AccessKey AccessKey{};
};

struct DeleteAccessKeyInput {
  std::string UserName{};
  std::string AccessKeyId{};
};

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  // An IAM client with the given dependencies (IAM is global).
  explicit Client(ClientDependencies deps);

  Result<GetUserOutput> GetUser(const Context& ctx, const GetUserInput& input);
  Result<CreateUserOutput> CreateUser(const Context& ctx, const CreateUserInput& input);

  // One page each; the ListAll variants follow Marker while IsTruncated.
  Result<ListGroupsForUserOutput> ListGroupsForUser(const Context& ctx, const ListGroupsForUserInput& input);
  Result<std::vector<Group>> ListAllGroupsForUser(const Context& ctx, std::string_view userName);
  Result<ListAttachedUserPoliciesOutput> ListAttachedUserPolicies(const Context& ctx,
                                                                  const ListAttachedUserPoliciesInput& input);
  Result<std::vector<AttachedPolicy>> ListAllAttachedUserPolicies(const Context& ctx,
                                                                  std::string_view userName);
  Result<ListUserPoliciesOutput> ListUserPolicies(const Context& ctx, const ListUserPoliciesInput& input);
  Result<std::vector<std::string>> ListAllUserPolicies(const Context& ctx, std::string_view userName);
  Result<ListUserTagsOutput> ListUserTags(const Context& ctx, const ListUserTagsInput& input);
  Result<std::vector<Tag>> ListAllUserTags(const Context& ctx, std::string_view userName);
  Result<ListAccessKeysOutput> ListAccessKeys(const Context& ctx, const ListAccessKeysInput& input);
  Result<std::vector<AccessKeyMetadata>> ListAllAccessKeys(const Context& ctx, std::string_view userName);

  Result<GetUserPolicyOutput> GetUserPolicy(const Context& ctx, const GetUserPolicyInput& input);
  Status PutUserPolicy(const Context& ctx, const PutUserPolicyInput& input);
  Status DeleteUserPolicy(const Context& ctx, const DeleteUserPolicyInput& input);

  Result<CreateAccessKeyOutput> CreateAccessKey(const Context& ctx, const CreateAccessKeyInput& input);
  Status DeleteAccessKey(const Context& ctx, const DeleteAccessKeyInput& input);

 private:
  struct Page;
  Result<Page> listPage(const Context& ctx, std::string_view action, const ListUserInput& input);

  std::shared_ptr<ServiceClient> service_;
};

}  // namespace vorlis::aws::iam
