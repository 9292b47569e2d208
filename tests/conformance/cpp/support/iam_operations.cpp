// The IAM operations of the conformance tables.
#include "aws/iam.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {
namespace {

using nlohmann::json;

// Wraps the case's shared IAM service client in the typed client. Each runner calls this anew with
// its own factory, so region, credentials and fixed time come from the case being run and nothing
// is kept between cases.
aws::iam::Client client(const ClientFactory& clients) {
  return aws::iam::Client(clients.client(aws::Service::kIam));
}

// Input shared by the runners of the user listings. The braces fill the struct by position, so
// UserName, Marker and MaxItems must stay in the order the struct declares them.
aws::iam::ListUserInput listInput(const json& in) {
  aws::iam::ListUserInput out{str(in, "UserName"), str(in, "Marker"), std::nullopt};
  // MaxItems is set only when the case names it, which keeps "absent" apart from a number: no
  // member gives nullopt, while "MaxItems": 0 gives an optional holding 0.
  if (in.contains("MaxItems")) out.MaxItems = in.at("MaxItems").get<int>();
  return out;
}

json tags(const std::vector<aws::iam::Tag>& tags) {
  return out::list(tags, [](const auto& t) { return json{{"Key", t.Key}, {"Value", t.Value}}; });
}

// Shared by GetUser and CreateUser, so both outputs describe a user with the same members.
json user(const aws::iam::User& u) {
  // Stays null when the user has no boundary, the form the comparison expects for an absent
  // optional member; an empty object would read as a boundary that is present.
  json boundary = nullptr;
  if (u.PermissionsBoundary)
    boundary = {{"PermissionsBoundaryType", u.PermissionsBoundary->PermissionsBoundaryType},
                {"PermissionsBoundaryArn", u.PermissionsBoundary->PermissionsBoundaryArn}};
  return json{{"Path", u.Path},
              {"UserName", u.UserName},
              {"UserId", u.UserId},
              {"Arn", u.Arn},
              {"CreateDate", out::time(u.CreateDate)},
              {"PermissionsBoundary", boundary},
              {"Tags", tags(u.Tags)}};
}

// The paging members of a listing's output.
template <class Output>
json page(const Output& o, json j) {
  // Takes the listing's own members by value and adds the paging ones to them, so {"Tags": [...]}
  // comes back as {"Tags": [...], "IsTruncated": ..., "Marker": ...}. The argument must be an
  // object, or null, for the string index to work.
  j["IsTruncated"] = o.IsTruncated;
  j["Marker"] = o.Marker;
  return j;
}

}  // namespace

// Every runner here has the same three steps: build the typed input from the case, call the
// client, and let out::of turn the result into JSON. When the call fails, out::of returns the
// error before the mapping lambda runs, so the lambdas can read the output without checking it.
void addIamOperations(Registry& r) {
  r.add("iam", "GetUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).GetUser(ctx, {str(c.input, "UserName")}), [](const auto& o) {
      return json{{"User", user(o.User)}};
    });
  });
  r.add("iam", "CreateUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // Filled by position, with the tags left empty for the loop below. Members missing from the
    // case become "", so an absent Path and an empty one give the same input.
    aws::iam::CreateUserInput in{
        str(c.input, "Path"), str(c.input, "UserName"), str(c.input, "PermissionsBoundary"), {}};
    // The empty array default makes a case without "Tags" run the loop zero times; at() would
    // throw instead.
    for (const auto& t : c.input.value("Tags", json::array()))
      in.Tags.push_back({str(t, "Key"), str(t, "Value")});
    return out::of(client(f).CreateUser(ctx, in), [](const auto& o) {
      // Unlike GetUser, this output may come without a user, so it is tested before it is read.
      // Both branches must be json for the conditional to compile, hence json(nullptr) and not a
      // bare nullptr.
      return json{{"User", o.User ? user(*o.User) : json(nullptr)}};
    });
  });
  r.add("iam", "ListGroupsForUser", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListGroupsForUser(ctx, listInput(c.input)), [](const auto& o) {
      // The double braces matter: nlohmann reads a list of [string, value] pairs as an object, so
      // this is {"Groups": [...]}, to which page() can add its members.
      return page(
          o, {{"Groups", out::list(o.Groups, [](const auto& g) {
                 return json{
                     {"Path", g.Path}, {"GroupName", g.GroupName}, {"GroupId", g.GroupId}, {"Arn", g.Arn}};
               })}});
    });
  });
  r.add("iam", "ListAttachedUserPolicies", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListAttachedUserPolicies(ctx, listInput(c.input)), [](const auto& o) {
      return page(o, {{"AttachedPolicies", out::list(o.AttachedPolicies, [](const auto& p) {
                         return json{{"PolicyName", p.PolicyName}, {"PolicyArn", p.PolicyArn}};
                       })}});
    });
  });
  r.add("iam", "ListUserPolicies", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListUserPolicies(ctx, listInput(c.input)), [](const auto& o) {
      // The names need no mapping function, as nlohmann turns the container into a JSON array by
      // itself.
      return page(o, {{"PolicyNames", o.PolicyNames}});
    });
  });
  r.add("iam", "ListUserTags", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListUserTags(ctx, listInput(c.input)), [](const auto& o) {
      return page(o, {{"Tags", tags(o.Tags)}});
    });
  });
  r.add("iam", "ListAccessKeys", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).ListAccessKeys(ctx, listInput(c.input)), [](const auto& o) {
      return page(o, {{"AccessKeyMetadata", out::list(o.AccessKeyMetadata, [](const auto& k) {
                         return json{{"UserName", k.UserName},
                                     {"AccessKeyId", k.AccessKeyId},
                                     {"Status", k.Status},
                                     {"CreateDate", out::time(k.CreateDate)}};
                       })}});
    });
  });
  r.add("iam", "GetUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).GetUserPolicy(ctx, {str(c.input, "UserName"), str(c.input, "PolicyName")}),
                   [](const auto& o) {
                     // The policy document is written as the client gives it, as one string. It is
                     // not parsed or decoded here, so the comparison also sees differences in its
                     // spacing or escaping.
                     return json{{"UserName", o.UserName},
                                 {"PolicyName", o.PolicyName},
                                 {"PolicyDocument", o.PolicyDocument}};
                   });
  });
  r.add("iam", "PutUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    // A call without output uses the Status overload of out::of: success is the empty object {},
    // and a failure keeps its error.
    return out::of(client(f).PutUserPolicy(
        ctx, {str(c.input, "UserName"), str(c.input, "PolicyName"), str(c.input, "PolicyDocument")}));
  });
  r.add("iam", "DeleteUserPolicy", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).DeleteUserPolicy(ctx, {str(c.input, "UserName"), str(c.input, "PolicyName")}));
  });
  r.add("iam", "CreateAccessKey", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).CreateAccessKey(ctx, {str(c.input, "UserName")}), [](const auto& o) {
      const auto& k = o.AccessKey;
      // The key's members are nested under AccessKey, as the SDK returns them, and include the
      // secret, which is part of this operation's answer.
      return json{{"AccessKey",
                   {{"UserName", k.UserName},
                    {"AccessKeyId", k.AccessKeyId},
                    {"Status", k.Status},
                    {"SecretAccessKey", k.SecretAccessKey},
                    {"CreateDate", out::time(k.CreateDate)}}}};
    });
  });
  r.add("iam", "DeleteAccessKey", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    return out::of(client(f).DeleteAccessKey(ctx, {str(c.input, "UserName"), str(c.input, "AccessKeyId")}));
  });
  // No last argument is given here or below, so valueDiffers keeps its default of true: the
  // header's value or presence may differ, not just whether it is signed.
  r.knownDifference(
      "iam", "content-type",
      "Query bodies are declared \"application/x-www-form-urlencoded; charset=utf-8\" as botocore and "
      "awscli declare them; the JavaScript SDK leaves the charset out. IAM accepts both.");
  r.knownDifference(
      "iam", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. IAM does not need it.");
}

}  // namespace vorlis::conformance
