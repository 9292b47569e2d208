#pragma once
// One IAM request as the operation handlers see it, and the table that maps operation names to
// handlers (internal to the IAM service).

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "awsemu/services/iam/iam_service.hpp"
#include "awsemu/services/query.hpp"

namespace awsemu::iam {

struct Iam::Call {
  const Request& request;
  query::Params params;
  std::string account;
  std::string partition;
  Clock::TimePoint now;
  Runtime& runtime;
  // The service's users and settings; the service's lock is held while a handler runs.
  Directory& directory;
  // The user that an operation on a user names, found before its handler runs.
  User* user = nullptr;

  std::string param(std::string_view name) const { return query::param(params, name).value_or(""); }
  Response error(int status, std::string_view code, std::string_view message) const {
    return errorResponse({Protocol::kQuery, kXmlNamespace},
                         ApiFailure{status, std::string(code), std::string(message), {}}, request.requestId);
  }
  Response noSuchUser(std::string_view name) const {
    return error(404, "NoSuchEntity", fmt::format("The user with name {} cannot be found.", name));
  }
  // The user a request names, or the calling IAM user when it names none.
  std::string userName() const {
    std::string name = param("UserName");
    if (name.empty() &&
        (request.caller.kind == PrincipalKind::kUser || request.caller.kind == PrincipalKind::kAdministrator))
      name = request.caller.name;
    return name;
  }
};

// What must exist before an operation's handler runs; a missing one is answered 404 NoSuchEntity.
enum class Subject {
  kNone,
  kUser,           // the user the request names (Call::user)
  kUserAccessKey,  // that user, and the access key of AccessKeyId among the user's keys
};

struct Operation {
  std::string_view name;
  Subject subject;
  Response (*handler)(Iam::Call& call);
};

// The operation of that name, or nullptr when this IAM has none.
const Operation* findOperation(std::string_view name);

}  // namespace awsemu::iam
