#pragma once
// The text reports written again from the commands' JSON documents, as the text mode writes them
// from the same result values: a document carries what its text carries exactly when its
// rendering equals the text report. Values from outside print escaped (`visible`), as in the text.
// Also the checks every document must pass whatever the command.

#include <nlohmann/json.hpp>
#include <string>

#include "support/child_process.hpp"

namespace vorlis::e2e {

using Document = nlohmann::ordered_json;

// Standard output as exactly one JSON document, holding no byte a terminal would act on, whose
// envelope agrees with the run: version 1, the
// command words, ok and exit_status from the exit status, and an error, when there is one, whose
// message is the end of standard error and whose exit_status is the run's. Fails the test
// otherwise (and yields null).
Document documentOf(const ProcessOutcome& run, const std::string& command);

std::string planText(const Document& doc);
std::string statusText(const Document& doc);
std::string doctorText(const Document& doc);
// The check lines and the success sentence; nothing when verification failed with an error.
std::string verificationText(const Document& doc);
std::string releasesText(const Document& doc);
std::string prunedText(const Document& doc);
std::string destroyText(const Document& doc);
std::string dnsText(const Document& doc);
std::string syncText(const Document& doc);
std::string uploadText(const Document& doc);
std::string rollbackText(const Document& doc);
std::string unlockText(const Document& doc);
std::string configCheckText(const Document& doc);
// The deploy report with the success line of deploy and bootstrap-user --deploy, then the
// verification when there was one.
std::string deployText(const Document& doc);

}  // namespace vorlis::e2e
