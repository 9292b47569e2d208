#pragma once
// Makes the system refuse new threads to the calling thread, as it does when a process has reached
// its thread limit: a thread started from it (or from a thread it starts) fails with EAGAIN, and
// std::thread throws std::system_error. Other threads, and processes started with fork or spawn,
// are not affected. The refusal cannot be lifted: call it on a thread made for the purpose.
//
//   std::thread([&] {
//     ASSERT_TRUE(refuseNewThreadsHere());
//     ... the code under test, on this thread ...
//   }).join();

#include "core/error.hpp"

namespace vorlis::site::testing {

// Installs the refusal (a seccomp filter of this thread); fails where the system has no seccomp.
Status refuseNewThreadsHere();

}  // namespace vorlis::site::testing
