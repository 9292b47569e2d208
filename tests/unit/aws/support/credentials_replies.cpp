/*
 * Builds the replies and bodies that fake credential endpoints hand back, and reads fields from
 * the form bodies sent to them. Arguments go into the JSON and XML unescaped, so they must hold no
 * quotes or markup characters.
 */
#include "support/credentials_replies.hpp"

#include <fmt/format.h>

#include "aws/sigv4.hpp"
#include "core/time_text.hpp"

namespace vorlis::testing {

Reply credentialReply(int status, std::string body, std::string_view contentType) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::string(contentType));
  reply.body = std::move(body);
  return reply;
}

std::string credentialDocument(std::string_view id, std::string_view secret, std::string_view expiration) {
  // Doubled braces are fmt's escape for a literal brace, so just the three {} take arguments.
  return fmt::format(
      R"({{"Code":"Success","AccessKeyId":"{}","SecretAccessKey":"{}","Token":"session-token","Expiration":"{}"}})",
      id, secret, expiration);
}

std::string stsCredentialsXml(std::string_view action, std::string_view id, std::string_view secret,
                              std::string_view expiration) {
  // Argument 0 names both wrapper elements: AssumeRole gives AssumeRoleResponse around
  // AssumeRoleResult.
  return fmt::format(
      R"(<{0}Response xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><{0}Result><Credentials>)"
      R"(<AccessKeyId>{1}</AccessKeyId><SecretAccessKey>{2}</SecretAccessKey><SessionToken>tok</SessionToken>)"
      R"(<Expiration>{3}</Expiration></Credentials><AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn>)"
      R"(<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></{0}Result>)"
      R"(<ResponseMetadata><RequestId>req-1</RequestId></ResponseMetadata></{0}Response>)",
      action, id, secret, expiration);
}

std::string rfc3339(Time t) {
  return formatRFC3339(t);
}

std::string formValue(std::string_view body, std::string_view name) {
  // The first parameter with the name wins, and an empty value looks the same as an absent one.
  for (const auto& param : aws::sigv4::parseQuery(body)) {
    if (param.name == name) return param.value;
  }
  return "";
}

}  // namespace vorlis::testing
