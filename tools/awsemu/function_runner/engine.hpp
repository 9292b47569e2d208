#pragma once
// The function runner's engine: one CloudFront Function on a fresh duktape heap whose allocations
// are counted against the request's heap limit, so that code which allocates without end fails
// with a memory error instead of growing the process.

#include "awsemu/function_runner/protocol.hpp"

namespace awsemu::js::runner {

// Compiles the request's code, checks that it defines `handler`, and for a run calls
// handler(event); writes the answer (protocol.hpp) to `answerFd`. Returns the exit status for the
// runner: 0 when the answer is ok. An engine failure that duktape cannot recover from writes its
// answer and ends the process at once.
int runRequest(const Request& request, int answerFd);

}  // namespace awsemu::js::runner
