#pragma once
// The round trip of a Query protocol operation (IAM, STS, CloudWatch) on a service client: the form
// POSTed to "/" with its Content-Type and Content-Length, and the answer's `<ActionResult>` read back
// as aws/protocol/query.hpp reads it.
//
//   query::Form form("GetUser", service.info().apiVersion);
//   form.add("UserName", name);
//   VORLIS_ASSIGN(query::Response answer, query::call(ctx, service, form));
//   std::string arn = xml::childText(xml::child(answer.result, "User"), "Arn").value_or("");

#include "aws/client.hpp"
#include "aws/protocol/query.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws::query {

// The request of the form's action.
OperationRequest request(const Form& form);
// Sends the form's request and parses the answer.
Result<Response> call(const Context& ctx, ServiceClient& service, const Form& form);

}  // namespace vorlis::aws::query
